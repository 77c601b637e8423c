// Runs a program as a child process with piped standard streams, for the
// end-to-end tests: feed it standard input, collect its standard output and
// standard error, and see whether it exits, all under a deadline so that a
// program that hangs fails the test instead of hanging the test run.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

struct program_options {
    std::vector<std::string> arguments;
    // Set in the child's environment on top of the parent's. Two OpenMP threads
    // by default: the tests share the machine with other work.
    std::vector<std::pair<std::string, std::string>> environment{{"OMP_NUM_THREADS", "2"}};
    // How long finish() and run_program() let the program run before killing it.
    std::chrono::milliseconds timeout{std::chrono::seconds(60)};
};

struct program_result {
    std::string standard_output;
    std::string standard_error;
    bool exited = false;     // ended through exit or return from main
    int exit_status = -1;    // meaningful when exited
    int signal = 0;          // the terminating signal, when killed
    bool timed_out = false;  // killed by finish() after the timeout
};

// A started child process. Its output is collected only while one of the
// waiting members runs (they pump all three pipes), so a chatty child never
// blocks on a full pipe while the test waits.
class running_program {
public:
    explicit running_program(const std::string& path, program_options options = {});
    ~running_program();  // kills and reaps a child that is still running

    running_program(const running_program&) = delete;
    running_program& operator=(const running_program&) = delete;

    // Queued and written while waiting; bytes the child never reads are dropped.
    void write_input(std::string_view bytes);
    // The child sees the end of input once the queued bytes are written.
    void close_input();

    // Pumps until the child has exited and its output is drained, or until
    // duration has passed; true if it exited.
    bool wait_for_exit(std::chrono::milliseconds duration);
    // Pumps until done(standard output so far) holds, or until the child has
    // exited, or until duration has passed; returns the last value of done.
    bool wait_for_output(const std::function<bool(const std::string&)>& done,
                         std::chrono::milliseconds duration);

    bool has_exited() const { return reaped_; }
    const std::string& standard_output() const { return result_.standard_output; }
    const std::string& standard_error() const { return result_.standard_error; }

    // Closes the input, waits up to the timeout of the options (killing the
    // child when it is exceeded) and returns everything collected.
    program_result finish();

private:
    void pump(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done);
    void try_reap(int flags);
    void close_fd(int& fd);

    program_options options_;
    pid_t pid_ = -1;
    int input_fd_ = -1;
    int output_fd_ = -1;
    int error_fd_ = -1;
    std::string pending_input_;
    bool close_requested_ = false;
    bool reaped_ = false;
    program_result result_;
};

// Runs path with the given bytes as its whole standard input (closed after
// them) and returns once it has exited or the timeout has killed it.
program_result run_program(const std::string& path, std::string_view input,
                           program_options options = {});

}  // namespace test_support
