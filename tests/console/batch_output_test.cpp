// Where batch mode writes, through the program: every kind of output target
// and what is left on disk, the checks made before any work, all or nothing
// across the result and the plot, one file per factor, bounds that printed
// short stay above the computed ones, and the record of the run.
#include "batch_testing.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace batch_testing;

// Its singular values are 3 and 1: A^T A = [[5, 4], [4, 5]] has the eigenvalues 9 and 1. At three
// digits they print as 3.00e+00 and 1.00e+00.
const std::string matrix = "2 1\n1 2\n";
// Names no input and no target: each test appends its own options and then "-", which makes the
// program read the matrix from standard input.
const std::vector<std::string> short_result{"--values-only", "--digits", "3", "--quiet"};

// Takes arguments by value, so short_result itself never changes. Calls nest in order:
// with(with(short_result, c.arguments), {"-"}) still ends in "-".
std::vector<std::string> with(std::vector<std::string> arguments, const std::vector<std::string>& more)
{
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The result of short_result on standard output, which each file target must hold.
const std::string& expected_result()
{
    // The program runs once, at the first call, and the text is kept for later comparisons. It
    // comes from the program itself, so these tests judge where the result lands, not its numbers.
    static const std::string text = run_svd(with(short_result, {"-"}), matrix).standard_output;
    return text;
}

struct stat status_of(const std::string& path)
{
    // Zeroed first, so that after a failed lstat the type checks on the returned mode fail too
    // instead of reading garbage.
    struct stat st {};
    // lstat, not stat: it describes a symlink itself. With stat, a link replaced by a regular file
    // could not be told from one left in place.
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

mode_t current_umask()
{
    // umask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
    // the whole process: a file made by another thread in between would escape the mask.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A device node in the test's own folder, never one under /dev: a faulty
// build would replace it. 1,3 is null, 1,7 is full (every write fails).
bool made_device(const std::string& path, unsigned minor)
{
    // Making a device node usually needs privileges. False tells the caller to skip its device
    // checks rather than fail them.
    if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0)
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY);  // a nodev mount refuses it
    if (fd >= 0)
        ::close(fd);
    // The descriptor is closed by now; its number still tells whether the open succeeded.
    return fd >= 0;
}

// Reads a FIFO to its end on a thread of its own. The test holds a writing
// end of its own until finish(), so the reader never waits for a writer, and
// it ends even when the program wrote elsewhere (or replaced the FIFO).
class fifo_reader {
public:
    // The order of the opens matters. The thread keeps a pointer to this object, so the object
    // must stay where it was built until finish() returns.
    explicit fifo_reader(std::string path) : path_(std::move(path))
    {
        EXPECT_EQ(::mkfifo(path_.c_str(), 0644), 0);
        // On Linux, opening a FIFO with O_RDWR does not wait for another end, while O_WRONLY would
        // block until a reader came. With this end open, the O_RDONLY open below returns at once
        // as well.
        held_ = ::open(path_.c_str(), O_RDWR);
        const int fd = ::open(path_.c_str(), O_RDONLY);
        // Reading alongside the program keeps the pipe from filling up, which would block a
        // program with more to write than the pipe holds.
        thread_ = std::thread([this, fd] {
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                text_.append(buffer, static_cast<std::size_t>(n));
            ::close(fd);
        });
    }
    // Call it exactly once, after the program has ended: closing held_ then removes the last
    // writer, read returns 0 and the loop stops. Without the call thread_ would be destroyed while
    // joinable, which terminates the process.
    std::string finish()
    {
        ::close(held_);
        // The join must come before text_ is read, since until then the thread may still be
        // appending to it.
        thread_.join();
        return text_;
    }

private:
    std::string path_;
    int held_ = -1;
    // Belongs to the thread until the join, and to finish() after it.
    std::string text_;
    std::thread thread_;
};

std::vector<std::string> names(std::initializer_list<const char*> list)
{
    // Pointers into the list do not convert to std::string, so the braces select the constructor
    // from two iterators, and each C string becomes one element.
    return {list.begin(), list.end()};
}

TEST(BatchOutputTest, EachKindOfTargetIsWrittenAsItIs)
{
    // The mode an ordinary new file gets: with a umask of 022, 0666 becomes 0644. The program
    // inherits the umask, so a result left with the tighter mode of a private temporary file would
    // show.
    const mode_t new_file_mode = 0666 & ~current_umask();
    struct target_case {
        const char* name;
        // Makes the target in the folder, returns the --output argument.
        std::function<std::string(const scratch_directory&)> prepare;
        // Runs after the program has ended, with the same folder that prepare filled.
        std::function<void(const scratch_directory&, const test_support::program_result&)> check;
    };
    const target_case cases[] = {
        {"a new file", [](const scratch_directory& d) { return d.file("new.txt"); },
         [&](const scratch_directory& d, const test_support::program_result&) {
             EXPECT_EQ(contents(d.file("new.txt")), expected_result());
             // 07777 drops the file type bits and keeps the permissions along with the set-id and
             // sticky bits.
             EXPECT_EQ(status_of(d.file("new.txt")).st_mode & 07777, new_file_mode);
             EXPECT_EQ(d.names(), names({"new.txt"})) << "a temporary file was left";
         }},
        {"an existing file of mode 0640",
         [](const scratch_directory& d) {
             ::chmod(d.write("old.txt", "old\n").c_str(), 0640);
             return d.file("old.txt");
         },
         [](const scratch_directory& d, const test_support::program_result&) {
             EXPECT_EQ(contents(d.file("old.txt")), expected_result());
             // Under a umask of 022 a freshly made file would have 0644, so 0640 shows that the
             // old file's mode was carried over.
             EXPECT_EQ(status_of(d.file("old.txt")).st_mode & 07777, 0640u);
             EXPECT_EQ(d.names(), names({"old.txt"}));
         }},
        {"a symlink: its target replaced beside it",
         [](const scratch_directory& d) {
             ::mkdir(d.file("real").c_str(), 0755);
             d.write("real/result.txt", "old\n");
             // The link's text is relative and resolves from the folder that holds the link, not
             // from the working directory of the program.
             EXPECT_EQ(::symlink("real/result.txt", d.file("link.txt").c_str()), 0);
             return d.file("link.txt");
         },
         [](const scratch_directory& d, const test_support::program_result&) {
             EXPECT_TRUE(S_ISLNK(status_of(d.file("link.txt")).st_mode));
             EXPECT_EQ(contents(d.file("real/result.txt")), expected_result());
             EXPECT_EQ(d.names(), names({"link.txt", "real"}));
             EXPECT_EQ(std::filesystem::directory_iterator(d.file("real"))->path().filename(), "result.txt");
         }},
        {"a symlink to a file not yet there",
         [](const scratch_directory& d) {
             // A dangling link: made.txt must come into being at the link's target while the link
             // stays a link.
             EXPECT_EQ(::symlink("made.txt", d.file("link.txt").c_str()), 0);
             return d.file("link.txt");
         },
         [](const scratch_directory& d, const test_support::program_result&) {
             EXPECT_TRUE(S_ISLNK(status_of(d.file("link.txt")).st_mode));
             EXPECT_EQ(contents(d.file("made.txt")), expected_result());
         }},
        {"a link to /proc/self/fd/1: the program's own standard output",
         [](const scratch_directory& d) {
             // /proc/self is resolved by the process that opens it, so the link leads to
             // descriptor 1 of the program, which the test captures, and not to that of the test.
             EXPECT_EQ(::symlink("/proc/self/fd/1", d.file("out").c_str()), 0);
             return d.file("out");
         },
         [](const scratch_directory& d, const test_support::program_result& r) {
             EXPECT_EQ(r.standard_output, expected_result());
             EXPECT_TRUE(S_ISLNK(status_of(d.file("out")).st_mode));
             EXPECT_EQ(d.names(), names({"out"}));
         }},
        {"standard output for -", [](const scratch_directory&) { return std::string("-"); },
         [](const scratch_directory& d, const test_support::program_result& r) {
             EXPECT_EQ(r.standard_output, expected_result());
             EXPECT_TRUE(d.names().empty());
         }},
    };
    for (const target_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each case, so that the checks can compare its whole listing.
        const scratch_directory dir;
        const auto r = run_svd(with(short_result, {"--output", c.prepare(dir), "-"}), matrix);
        EXPECT_EQ(r.exit_status, 0) << r.standard_error;
        c.check(dir, r);
    }
}

TEST(BatchOutputTest, FifosAndDevicesAreWrittenThroughNotReplaced)
{
    const scratch_directory dir;
    // The reader must exist before the program starts, because opening a FIFO for writing blocks
    // until there is a reader.
    fifo_reader reader(dir.file("fifo"));
    const auto fifo = run_svd(with(short_result, {"--output", dir.file("fifo"), "-"}), matrix);
    EXPECT_EQ(fifo.exit_status, 0) << fifo.standard_error;
    EXPECT_EQ(reader.finish(), expected_result());
    EXPECT_TRUE(S_ISFIFO(status_of(dir.file("fifo")).st_mode));

    // The FIFO checks have already run at this point; a skip leaves out just the device part.
    if (!made_device(dir.file("null"), 3))
        GTEST_SKIP() << "no device nodes here";
    const auto device = run_svd(with(short_result, {"--output", dir.file("null"), "--plot", dir.file("null"), "-"}),
                                matrix);
    EXPECT_EQ(device.exit_status, 0) << "one device twice is no clash: " << device.standard_error;
    const struct stat st = status_of(dir.file("null"));
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The type alone would accept some other character device; the device number pins it to the
    // node made above.
    EXPECT_EQ(st.st_rdev, makedev(1, 3));
    EXPECT_EQ(dir.names(), names({"fifo", "null"}));
}

TEST(BatchOutputTest, RefusesWhatCannotBeWrittenBeforeAnyWork)
{
    const scratch_directory dir;
    dir.write("file.txt", "kept\n");
    ::mkdir(dir.file("sub").c_str(), 0755);
    const std::string nowhere = dir.file("no/out.txt");
    // file.txt is a regular file used here as if it were a folder, which the system reports as
    // "Not a directory" rather than as a missing path.
    const std::string under_file = dir.file("file.txt/out.txt");
    const std::string alias = dir.file("alias.txt");
    EXPECT_EQ(::symlink("file.txt", alias.c_str()), 0);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string message;
        // In the table 74 goes with a target that cannot be written, 64 with options that
        // contradict each other. same.txt does not exist, so that clash has to be found from the
        // path alone, with no file to compare.
        int status;
    } cases[] = {
        {"a missing directory", {"--output", nowhere}, nowhere + ": cannot write: No such file or directory", 74},
        {"below a regular file", {"--output", under_file}, under_file + ": cannot write: Not a directory", 74},
        {"a directory", {"--output", dir.file("sub")}, dir.file("sub") + ": cannot write: Is a directory", 74},
        {"the plot into a missing directory", {"--output", dir.file("out.txt"), "--plot", nowhere},
         nowhere + ": cannot write: No such file or directory", 74},
        {"the plot over the result by another path",
         {"--output", dir.file("same.txt"), "--plot", dir.file("sub/../same.txt")},
         "--plot " + dir.file("sub/../same.txt") + ": the same file as --output " + dir.file("same.txt"), 64},
        {"the plot over the result through a symlink", {"--output", dir.file("file.txt"), "--plot", alias},
         "--plot " + alias + ": the same file as --output " + dir.file("file.txt"), 64},
        {"the plot on standard output with the result", {"--plot", "-"},
         "--plot -: the same file as the result on standard output", 64},
        {"both on -", {"--output", "-", "--plot", "-"}, "--plot -: the same file as --output -", 64},
        {"one file per factor in text", {"--output", dir.file("sub") + "/"},
         "--output DIR/: one file per factor is for --format csv or mm", 64},
        {"a prefix in json", {"--format", "json", "--output-prefix", dir.file("p")},
         "--output-prefix: one file per factor is for --format csv or mm", 64},
    };
    for (const auto& c : cases) {
        // The matrix file is missing and --random 100 runs for minutes: only a
        // refusal before the reading and the run ends within the timeout.
        for (const auto& input : {std::vector<std::string>{dir.file("missing.txt")},
                                  std::vector<std::string>{"--random", "100"}}) {
            test_support::program_options options;
            options.arguments = with(with({"--quiet"}, c.arguments), input);
            options.timeout = std::chrono::seconds(10);
            const auto r = test_support::run_program(SVD_PROGRAM, "", options);
            EXPECT_EQ(r.exit_status, c.status) << c.name;
            // Just the first line is compared, so further lines may follow it. Without a newline,
            // find gives npos and substr takes the whole text.
            EXPECT_EQ(r.standard_error.substr(0, r.standard_error.find('\n')), "svd: " + c.message) << c.name;
            EXPECT_EQ(r.standard_output, "") << c.name;
        }
    }
    // One listing after all the cases: no out.txt, same.txt or temporary file may have appeared in
    // the folder.
    EXPECT_EQ(dir.names(), names({"alias.txt", "file.txt", "sub"}));
    EXPECT_EQ(contents(dir.file("file.txt")), "kept\n");
}

TEST(BatchOutputTest, NothingAppearsWhenOneOutputCannotBeWritten)
{
    const scratch_directory dir;
    // The full device can be opened, and fails at the write. The program therefore gets past the
    // checks made before the work and fails when its outputs are being written.
    if (!made_device(dir.file("full"), 7))
        GTEST_SKIP() << "no device nodes here";
    const std::string full = dir.file("full");
    dir.write("old.txt", "old\n");
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"the plot fails: the result keeps its old file", {"--output", dir.file("old.txt"), "--plot", full}},
        {"the result fails: no plot", {"--output", full, "--plot", dir.file("values.svg")}},
        {"the plot fails: nothing on standard output", {"--plot", full}},
        {"the plot fails: no file per factor", {"--format", "mm", "--output-prefix", dir.file("p"), "--plot", full}},
    };
    // The cases share one folder, so each must leave it as it found it; a leftover would fail the
    // cases after it too.
    for (const auto& c : cases) {
        const auto r = run_svd(with(with(short_result, c.arguments), {"-"}), matrix);
        EXPECT_EQ(r.exit_status, 74) << c.name;
        EXPECT_EQ(r.standard_error, "svd: " + full + ": cannot write: No space left on device\n") << c.name;
        EXPECT_EQ(r.standard_output, "") << c.name;
        // An exact listing catches values.svg, a file per factor under the prefix p and any
        // temporary file alike.
        EXPECT_EQ(dir.names(), names({"full", "old.txt"})) << c.name;
        EXPECT_EQ(contents(dir.file("old.txt")), "old\n") << c.name;
    }
}

TEST(BatchOutputTest, PlotGoesToStandardOutputForDash)
{
    const scratch_directory dir;
    // The result goes to a file here, which leaves standard output to the plot; with both on
    // standard output the program refuses to run.
    const auto r = run_svd(with(short_result, {"--output", dir.file("out.txt"), "--plot", "-", "-"}), matrix);
    EXPECT_EQ(r.exit_status, 0) << r.standard_error;
    // rfind with position 0 looks for a match at the very start only, so 0 means that nothing
    // precedes the XML declaration.
    EXPECT_EQ(r.standard_output.rfind("<?xml", 0), 0u) << r.standard_output.substr(0, 40);
    EXPECT_EQ(contents(dir.file("out.txt")), expected_result());
}

} // namespace
