// checked_outputs, write_outputs -- every output checked first, then written all or nothing
#include "file_output.hpp"

#include "batch_failure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The error number is a parameter because a cleanup call such as close or unlink may overwrite
// errno before the throw; callers with cleanup to do save it first. Gives for example "out.csv:
// cannot write: Permission denied".
[[noreturn]] void cannot(int status, const std::string& path, const char* what, int error)
{
    throw batch_failure(status, path + ": cannot " + what + ": " + std::strerror(error));
}

// Every byte of text to fd; false with errno set when a write fails.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            // Interrupted before any byte was taken, so the same text is tried again.
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may take less than asked, as on a pipe: 100 of 250 bytes taken leaves 150 for
        // the next turn.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}


// Bounds the walk in followed_symlinks, so that a loop such as a -> b -> a ends with ELOOP.
constexpr int most_symlink_hops = 40;

std::string directory_of(const std::string& path)
{
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare "out.csv" has an empty parent, which the system calls would refuse; "." names the
    // same directory.
    return parent.empty() ? "." : parent;
}

// Whether path's directory lies in /proc, after the links on its way
// (/dev/fd is one), where links name open descriptors rather than paths.
bool inside_proc(const std::string& path)
{
    // Given a null buffer, realpath allocates the result, which is copied and then freed here.
    char* directory = ::realpath(directory_of(path).c_str(), nullptr);
    if (directory == nullptr)
        return false;
    const std::string real = directory;
    std::free(directory);
    // The slash in the prefix keeps a directory such as "/process" from matching.
    return real == "/proc" || real.rfind("/proc/", 0) == 0;
}

// path with its symlinks followed to the file they name (which need not
// exist); through_proc, with name itself, when a link lies in /proc.
std::string followed_symlinks(const std::string& name, bool& through_proc)
{
    std::string path = name;
    through_proc = false;
    for (int hop = 0; hop < most_symlink_hops; ++hop) {
        struct stat st {};
        // A path that does not exist also ends the walk here; checked_output decides whether it
        // can be created.
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        // Tested before readlink, since a link in /proc may read as "pipe:[123]", which is no path
        // to follow.
        if (inside_proc(path)) {
            through_proc = true;
            return name;
        }
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path.c_str(), target.data(), PATH_MAX);
        if (n < 0)
            cannot(EX_IOERR, name, "write", errno);
        // readlink writes no terminating zero, so the length must come from n.
        const std::string link(target.data(), static_cast<std::size_t>(n));
        // A relative target counts from the link's own directory, not the working directory:
        // /data/out -> v2/out becomes /data/v2/out.
        path = link.front() == '/' ? link : directory_of(path) + "/" + link;
    }
    cannot(EX_IOERR, name, "write", ELOOP);
}

// path may be the directory or the end of a symlink, but the message names the output as the user
// gave it.
void require_access(const output_target& t, const std::string& path, int how)
{
    if (::access(path.c_str(), how) != 0)
        cannot(EX_IOERR, t.name, "write", errno);
}

// The real directory of path and its last name: equal for two names of one file.
std::string canonical_name(const output_target& t, const std::string& path)
{
    // Only the directory is resolved, because the file itself may not exist yet and realpath would
    // fail on it. From /w, both "a.txt" and "./a.txt" give "/w/a.txt".
    char* directory = ::realpath(directory_of(path).c_str(), nullptr);
    if (directory == nullptr)
        cannot(EX_IOERR, t.name, "write", errno);
    std::string canonical = directory;
    std::free(directory);
    return canonical + "/" + std::filesystem::path(path).filename().string();
}

// A file to be made: its directory exists and takes new files.
void check_new_file(output_target& t)
{
    t.how = output_target::kind::replaced_file;
    struct stat directory {};
    if (::stat(directory_of(t.path).c_str(), &directory) != 0)
        cannot(EX_IOERR, t.name, "write", errno);
    if (!S_ISDIR(directory.st_mode))
        cannot(EX_IOERR, t.name, "write", ENOTDIR);
    // Making the temporary file and renaming it both change the directory, so it needs write and
    // search permission.
    require_access(t, directory_of(t.path), W_OK | X_OK);
    t.canonical = canonical_name(t, t.path);
}

output_target checked_output(const output_request& request)
{
    output_target t;
    t.option = request.option;
    t.name = request.name;
    struct stat st {};
    if (request.name == "-") {
        // If fstat fails, exists stays false and same_file skips the inode comparison; how keeps
        // its default, standard_output.
        if (::fstat(STDOUT_FILENO, &st) == 0)
            t.exists = true, t.mode = st.st_mode, t.device = st.st_dev, t.inode = st.st_ino;
        return t;
    }
    bool through_proc = false;
    t.path = followed_symlinks(request.name, through_proc);
    if (::stat(t.path.c_str(), &st) != 0) {
        // Only a missing file outside /proc can be created; a missing descriptor there is an
        // error.
        if (errno != ENOENT || through_proc)
            cannot(EX_IOERR, t.name, "write", errno);
        check_new_file(t);
        return t;
    }
    t.exists = true, t.mode = st.st_mode, t.owner = st.st_uid, t.group = st.st_gid;
    t.device = st.st_dev, t.inode = st.st_ino;
    if (S_ISDIR(st.st_mode))
        cannot(EX_IOERR, t.name, "write", EISDIR);
    // A rename needs rights on the directory alone, so without this test a read-only file would be
    // replaced.
    require_access(t, t.path, W_OK);
    struct stat out {};
    // Comparing device and inode also recognises other names of the descriptor, such as /dev/fd/1.
    if (through_proc && ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino) {
        // /dev/stdout: the descriptor itself, so that a file opened for appending is appended to.
        t.how = output_target::kind::standard_output;
    } else if (S_ISREG(st.st_mode) && !through_proc) {
        t.how = output_target::kind::replaced_file;
        require_access(t, directory_of(t.path), W_OK | X_OK);
        t.canonical = canonical_name(t, t.path);
    } else {
        // canonical stays empty, so same_file compares such a target by device and inode only.
        t.how = output_target::kind::written_through;
    }
    return t;
}

// Two outputs into one character device (/dev/null twice) overwrite nothing.
bool same_file(const output_target& a, const output_target& b)
{
    using kind = output_target::kind;
    // Decided by kind, as the last test would let two results through when standard output is a
    // terminal, a character device.
    if (a.how == kind::standard_output && b.how == kind::standard_output)
        return true;
    // Catches two names of a file not yet made, which has no inode to compare.
    if (!a.canonical.empty() && a.canonical == b.canonical)
        return true;
    // Catches hard links, whose names differ while the inode is the same.
    return a.exists && b.exists && a.device == b.device && a.inode == b.inode && !S_ISCHR(a.mode);
}

std::string described(const output_target& t)
{
    return t.option.empty() ? "the result on standard output" : t.option + " " + t.name;
}

// A temporary file beside a replaced target, unlinked unless released.
class staged_file {
public:
    staged_file(const output_target& target, std::string_view text) : target_(target)
    {
        // The same directory means the same file system, where rename replaces the target in one
        // step. mkostemp fills in the X's in place.
        temporary_ = target.path + ".XXXXXX";
        const int fd = ::mkostemp(temporary_.data(), O_CLOEXEC);
        if (fd < 0)
            cannot(EX_IOERR, target.name, "write", errno);
        // mkostemp makes the file private; the result takes the replaced
        // file's mode, or the usual one of a new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (target.exists && ::fchown(fd, target.owner, target.group) != 0) {
            // Another user's file: it becomes ours, with its mode kept.
        }
        // Set after fchown, which can clear the set-user-ID and set-group-ID bits. A new file
        // under umask 022 gets 0666 & ~022 = 0644.
        const mode_t mode = target.exists ? (target.mode & 07777) : (0666 & ~mask);
        // Stops at the first failure, leaving its errno for the next line. The fsync puts the data
        // on disk before rename gives it the final name.
        bool written = ::fchmod(fd, mode) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
        int error = errno;
        if (::close(fd) != 0 && written)
            written = false, error = errno;
        // A constructor that throws gets no destructor call, so the temporary file is removed
        // here.
        if (!written) {
            ::unlink(temporary_.c_str());
            cannot(EX_IOERR, target.name, "write", error);
        }
    }
    ~staged_file()
    {
        if (!temporary_.empty())
            ::unlink(temporary_.c_str());
    }
    // A copy would unlink the same temporary file a second time.
    staged_file(const staged_file&) = delete;
    staged_file& operator=(const staged_file&) = delete;

    void rename_into_place()
    {
        if (::rename(temporary_.c_str(), target_.path.c_str()) != 0)
            cannot(EX_IOERR, target_.name, "write", errno);
        // An empty name tells the destructor that nothing is left to unlink; after a failed rename
        // it stays set and the file is removed.
        temporary_.clear();
    }

private:
    // A reference, so the targets must outlive this object; write_outputs holds both for the whole
    // call.
    const output_target& target_;
    std::string temporary_;
};

void write_through(const output_target& target, std::string_view text)
{
    // A regular file reached through /proc/self/fd is another descriptor's
    // file: appended to, as that descriptor was opened empty or for appending.
    const int append = S_ISREG(target.mode) ? O_APPEND : 0;
    // Without O_CREAT or O_TRUNC the target is used as it stands; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | append);
    if (fd < 0)
        cannot(EX_IOERR, target.name, "write", errno);
    const bool written = write_all(fd, text);
    const int error = errno;
    if (::close(fd) != 0 && written)
        cannot(EX_IOERR, target.name, "write", errno);
    if (!written)
        cannot(EX_IOERR, target.name, "write", error);
}

} // namespace

std::string read_whole_input(const std::string& path)
{
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "<stdin>" : path;
    const int fd = standard_input ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        cannot(EX_NOINPUT, name, "open", errno);
    std::string text;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            if (!standard_input)
                ::close(fd);
            cannot(EX_NOINPUT, name, "read", error);
        }
        if (n == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    // Descriptor 0 was not opened here, so it is left open.
    if (!standard_input)
        ::close(fd);
    return text;
}

std::vector<output_target> checked_outputs(const std::vector<output_request>& requests)
{
    std::vector<output_target> targets;
    for (const output_request& request : requests) {
        output_target t = checked_output(request);
        for (const output_target& earlier : targets)
            if (same_file(earlier, t))
                throw batch_failure(EX_USAGE, described(t) + ": the same file as " + described(earlier));
        targets.push_back(std::move(t));
    }
    return targets;
}

void write_outputs(const std::vector<output_target>& targets, const std::vector<std::string>& texts)
{
    using kind = output_target::kind;
    // Checked before any target is touched, since the loops below index both vectors with one i.
    if (texts.size() != targets.size())
        throw std::logic_error("write_outputs: " + std::to_string(texts.size()) + " texts for " +
                               std::to_string(targets.size()) + " targets");
    // Held by pointer because a staged_file can be neither copied nor moved. When a later step
    // throws, the vector's destruction unlinks each temporary file not yet renamed.
    std::vector<std::unique_ptr<staged_file>> staged;
    // All files are staged before the first rename: if the disk fills up on the second of three,
    // the three old files are still in place.
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].how == kind::replaced_file)
            staged.push_back(std::make_unique<staged_file>(targets[i], texts[i]));
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].how == kind::written_through)
            write_through(targets[i], texts[i]);
    for (const auto& file : staged)
        file->rename_into_place();
    for (std::size_t i = 0; i < targets.size(); ++i)
        if (targets[i].how == kind::standard_output)
            write_standard_output(texts[i]);
}

void write_standard_output(std::string_view text)
{
    if (!write_all(STDOUT_FILENO, text))
        cannot(EX_IOERR, "standard output", "write", errno);
}
