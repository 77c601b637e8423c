// write_whole_file -- a temporary file, then rename; and whole-file reading
#include "file_output.hpp"

#include "batch_failure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// The error number is a parameter because errno may be changed by calls made between the failure
// and the message.
[[noreturn]] void cannot(int status, const std::string& path, const char* what, int error)
{
    throw batch_failure(status, path + ": cannot " + what + ": " + std::strerror(error));
}

// Every byte of text to fd; false with errno set when a write fails.
bool write_all(int fd, std::string_view text)
{
    // write may accept only part of the text: if 60 of 100 bytes go out, the loop goes on with the
    // remaining 40. Empty text succeeds without a call.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string read_whole_input(const std::string& path)
{
    const bool standard_input = path == "-";
    const std::string name = standard_input ? "<stdin>" : path;
    // Standard input is already open and belongs to the process, so it is never closed below.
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
            // Saved before close, which could overwrite it.
            const int error = errno;
            if (!standard_input)
                ::close(fd);
            cannot(EX_NOINPUT, name, "read", error);
        }
        // Only a read of zero bytes ends the input; a short read, usual with pipes, does not.
        if (n == 0)
            break;
        text.append(buffer.data(), static_cast<std::size_t>(n));
    }
    if (!standard_input)
        ::close(fd);
    return text;
}

void write_whole_file(const std::string& path, std::string_view text)
{
    // mkostemp replaces the six X in place, so the string must be modifiable.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        cannot(EX_IOERR, path, "write", errno);
    // mkostemp makes the file private; a result file gets the usual permissions.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a mask of 022 the mode becomes 0644. The chain stops at the first failure, leaving its
    // errno for the next line. Syncing before the rename keeps a crash from leaving path with
    // incomplete contents.
    bool written = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    // close can report a delayed write error. An earlier error takes precedence, being the cause.
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlink(temporary.c_str());
        // Uses the saved number, since unlink may have changed errno.
        cannot(EX_IOERR, path, "write", error);
    }
}

// Unlike a file, standard output may already hold part of the text when this fails.
void write_standard_output(std::string_view text)
{
    if (!write_all(STDOUT_FILENO, text))
        cannot(EX_IOERR, "standard output", "write", errno);
}
