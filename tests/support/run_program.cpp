// running_program -- fork/exec with three non-blocking pipes, pumped by poll
#include "run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <stdexcept>

// Starts a child with its standard streams on three pipes and drives everything from one thread.
// The constructor forks and keeps the parent's ends; write_input and close_input only record what
// is wanted, and pump does the transfer. Both waiting members and finish go through pump, which
// reaps the child, writes queued input and collects output until a condition holds or the deadline
// passes. The descriptors, the queued input, the reaped flag and the result are the shared state,
// and a descriptor of -1 means closed.
extern char** environ;

namespace test_support {

namespace {

// Reads errno, so it must directly follow the failing call.
[[noreturn]] void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// fds[0] becomes the read end, fds[1] the write end. Close-on-exec keeps these descriptors out of
// other programs the test starts: an inherited write end of an input pipe would keep its reader
// from seeing the end of input.
void make_pipe(int fds[2])
{
    if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
}

void set_non_blocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail("fcntl");
}

std::vector<std::string> child_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        const bool overridden = std::any_of(overrides.begin(), overrides.end(),
                                            [&](const auto& o) { return o.first == name; });
        // An inherited entry gives way to an override of the same name, so the name is not listed
        // twice: OMP_NUM_THREADS=8 in the parent is dropped and OMP_NUM_THREADS=2 appended below.
        if (!overridden) entries.emplace_back(entry);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// The null-terminated array that execve expects. The pointers refer into the strings, which must
// outlive them and stay unmodified.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

running_program::running_program(const std::string& path, program_options options)
    : options_(std::move(options))
{
    // A child that exits without reading its input must not kill the test
    // with SIGPIPE; the write then fails with EPIPE instead.
    static std::once_flag ignore_sigpipe;
    std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

    // Everything the child needs is prepared before fork: between fork and exec
    // only async-signal-safe calls are allowed.
    std::vector<std::string> arguments{path};
    arguments.insert(arguments.end(), options_.arguments.begin(), options_.arguments.end());
    std::vector<std::string> environment = child_environment(options_.environment);
    std::vector<char*> argv = pointers_to(arguments);
    std::vector<char*> envp = pointers_to(environment);

    int input[2];
    int output[2];
    int error[2];
    make_pipe(input);
    make_pipe(output);
    make_pipe(error);

    // A failure after the fork cannot throw in the parent; it shows up as an ordinary exit status,
    // 126 when a stream could not be redirected and 127 when execve failed.
    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // The ignored SIGPIPE would survive exec; the child gets the default.
        struct sigaction default_action {};
        default_action.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &default_action, nullptr);
        // The copies made by dup2 do not carry close-on-exec, so the standard streams survive
        // execve while the original pipe ends close.
        if (::dup2(input[0], STDIN_FILENO) < 0 || ::dup2(output[1], STDOUT_FILENO) < 0 ||
            ::dup2(error[1], STDERR_FILENO) < 0) {
            ::_exit(126);
        }
        ::execve(path.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }

    ::close(input[0]);
    ::close(output[1]);
    ::close(error[1]);
    input_fd_ = input[1];
    output_fd_ = output[0];
    error_fd_ = error[0];
    // Only the parent's ends change mode; the child's ends are separate open files and keep
    // blocking as a program expects.
    set_non_blocking(input_fd_);
    set_non_blocking(output_fd_);
    set_non_blocking(error_fd_);
}

running_program::~running_program()
{
    if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        // Flags of 0 block until the killed child is collected, so no zombie stays behind.
        try_reap(0);
    }
    close_fd(input_fd_);
    close_fd(output_fd_);
    close_fd(error_fd_);
}

void running_program::write_input(std::string_view bytes)
{
    pending_input_.append(bytes);
}

void running_program::close_input()
{
    close_requested_ = true;
    if (pending_input_.empty()) close_fd(input_fd_);
}

bool running_program::wait_for_exit(std::chrono::milliseconds duration)
{
    // Exit alone is not enough: the last output may still sit in the pipes after the child is
    // gone.
    pump(std::chrono::steady_clock::now() + duration,
         [this] { return reaped_ && output_fd_ < 0 && error_fd_ < 0; });
    // True even if a descendant still holds an output pipe open at the deadline.
    return reaped_;
}

bool running_program::wait_for_output(const std::function<bool(const std::string&)>& done,
                                      std::chrono::milliseconds duration)
{
    pump(std::chrono::steady_clock::now() + duration,
         [&] { return done(result_.standard_output); });
    return done(result_.standard_output);
}

program_result running_program::finish()
{
    close_input();
    if (!wait_for_exit(options_.timeout)) {
        ::kill(pid_, SIGKILL);
        result_.timed_out = true;
        // The pipes may be held open by descendants of the child: give the
        // drain a short grace period only.
        wait_for_exit(std::chrono::seconds(5));
    }
    return result_;
}

void running_program::close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void running_program::try_reap(int flags)
{
    // A reaped pid may be given to another process, so it is not waited for again.
    if (reaped_) return;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, flags);
    } while (r < 0 && errno == EINTR);
    // With WNOHANG, 0 means the child is still running; an error likewise leaves the state
    // unchanged.
    if (r != pid_) return;
    reaped_ = true;
    if (WIFEXITED(status)) {
        result_.exited = true;
        result_.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
}

void running_program::pump(std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& done)
{
    using namespace std::chrono;
    char buffer[65536];
    for (;;) {
        // Reaping comes before done so that the condition sees an exit at once, and done comes
        // before the deadline so that a condition already met counts even with a duration of zero.
        try_reap(WNOHANG);
        if (done()) return;
        // Once the child is gone and its output is drained nothing can change.
        if (reaped_ && output_fd_ < 0 && error_fd_ < 0) return;
        const auto now = steady_clock::now();
        if (now >= deadline) return;

        pollfd fds[3];
        nfds_t count = 0;
        // Input is polled only while bytes are queued; an idle writable pipe would make every poll
        // return immediately.
        if (input_fd_ >= 0 && !pending_input_.empty()) fds[count++] = {input_fd_, POLLOUT, 0};
        if (output_fd_ >= 0) fds[count++] = {output_fd_, POLLIN, 0};
        if (error_fd_ >= 0) fds[count++] = {error_fd_, POLLIN, 0};
        // Short slices: exit is noticed by waitpid, not by poll.
        const auto slice = std::min<milliseconds>(duration_cast<milliseconds>(deadline - now) +
                                                      milliseconds(1),
                                                  milliseconds(20));
        // With no descriptors left, poll just sleeps for the slice. The extra millisecond keeps a
        // remainder of 0.4 ms from truncating to a zero timeout and spinning. After EINTR the
        // revents are still 0, so the loop below skips them.
        if (::poll(fds, count, static_cast<int>(slice.count())) < 0 && errno != EINTR) {
            fail("poll");
        }

        for (nfds_t k = 0; k < count; ++k) {
            if (fds[k].revents == 0) continue;
            if (fds[k].fd == input_fd_) {
                const ssize_t n = ::write(input_fd_, pending_input_.data(), pending_input_.size());
                if (n > 0) {
                    // A pipe may take only part of the queue: of 100000 bytes with 65536 written,
                    // 34464 wait for the next round.
                    pending_input_.erase(0, static_cast<std::size_t>(n));
                } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                    pending_input_.clear();  // EPIPE: the child closed its input
                    close_fd(input_fd_);
                }
                if (input_fd_ >= 0 && close_requested_ && pending_input_.empty()) {
                    close_fd(input_fd_);
                }
            } else {
                int& fd = fds[k].fd == output_fd_ ? output_fd_ : error_fd_;
                std::string& sink =
                    &fd == &output_fd_ ? result_.standard_output : result_.standard_error;
                // Reads until the pipe is empty (EAGAIN) or ended; EINTR simply tries again.
                for (;;) {
                    const ssize_t n = ::read(fd, buffer, sizeof buffer);
                    if (n > 0) {
                        sink.append(buffer, static_cast<std::size_t>(n));
                    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                        close_fd(fd);
                        break;
                    } else if (errno == EAGAIN) {
                        break;
                    }
                }
            }
        }
    }
}

program_result run_program(const std::string& path, std::string_view input,
                           program_options options)
{
    running_program program(path, std::move(options));
    program.write_input(input);
    return program.finish();
}

}  // namespace test_support
