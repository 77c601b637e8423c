// Batch mode on what only the decomposition of every m x n matrix provides:
// rectangular shapes, error bounds and quality measures that say something,
// and progress reports.
#include "batch_testing.hpp"

#include "decomposition.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using namespace batch_testing;

// Whether text, read by MPFR, is a positive value (or zero, when allowed)
// below 2^exponent; such values lie far outside the range of a double.
bool small(const std::string& text, long exponent, bool zero_allowed)
{
    mpfr_t v;
    mpfr_init2(v, 4096);
    const bool parsed = mpfr_set_str(v, text.c_str(), 10, MPFR_RNDN) == 0;
    const bool result = parsed && ((zero_allowed && mpfr_zero_p(v)) ||
                                   (mpfr_sgn(v) > 0 && mpfr_get_exp(v) < exponent));
    mpfr_clear(v);
    return result;
}

hp_matrix rectangular(std::uint64_t m, std::uint64_t n, std::uint64_t seed)
{
    hp_matrix a = random_matrix(std::max(m, n), seed);
    a.resize(m);
    for (auto& row : a)
        row.resize(n);
    return a;
}

TEST(BatchGeneralSvdTest, WritesThinFactorsOfRectangularMatrices)
{
    const struct {
        std::uint64_t m, n;
    } shapes[] = {{3, 2}, {2, 3}, {1, 4}, {5, 1}};
    for (const auto [m, n] : shapes) {
        const hp_matrix a = rectangular(m, n, 40 + m);
        const scratch_directory dir;
        const std::string file = dir.write("a.txt", exact_matrix_file(a));
        // The default: the refinement.
        svd_options options;
        options.method = svd_method::refinement;
        hp_matrix s, u, v;
        svd_quality quality;
        compute_svd(a, s, u, v, quality, [](const svd_progress&) {}, options);

        const auto r = run_svd({"--format", "json", file});
        ASSERT_EQ(r.exit_status, 0) << r.standard_error;
        const json_value json = parsed_json(r.standard_output);
        const std::uint64_t k = std::min(m, n);
        EXPECT_EQ(json["m"].text, std::to_string(m));
        EXPECT_EQ(json["n"].text, std::to_string(n));
        EXPECT_EQ(json["singular_values"].items.size(), k);
        EXPECT_TRUE(rows_read_back_as(json["U"], u)) << m << " x " << n;
        EXPECT_TRUE(rows_read_back_as(json["V"], v)) << m << " x " << n;
        EXPECT_EQ(u.size(), m);
        EXPECT_EQ(v.size(), n);
        EXPECT_TRUE(values_read_back_as(json["error_bounds"], quality.error_bounds));
    }
}

TEST(BatchGeneralSvdTest, BoundsAndQualityMeasuresAreSmallAndPositive)
{
    const hp_matrix a = random_matrix(5, 77);
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(a));
    const auto r = run_svd({"--format", "json", "--digits", "20", file});
    ASSERT_EQ(r.exit_status, 0) << r.standard_error;
    const json_value json = parsed_json(r.standard_output);
    // Rounding errors of 4096-bit arithmetic: far below 2^-3000, yet not zero
    // for a bound, which covers them.
    for (const json_value& bound : json["error_bounds"].items)
        EXPECT_TRUE(small(bound.text, -3000, false)) << bound.text;
    for (const char* measure : {"residual", "orthogonality_u", "orthogonality_v"})
        EXPECT_TRUE(small(json[measure].text, -3000, true)) << measure << " " << json[measure].text;

    // In text the bounds follow the factors with --bounds.
    const auto text = run_svd({"--bounds", "--values-only", file});
    EXPECT_NE(text.standard_output.find("\nerror bounds = \n"), std::string::npos);
    EXPECT_NE(text.standard_output.find("\nresidual = "), std::string::npos);
}

// The program writes what the library gives by the method asked for (the
// refinement without --method), exactly, and names the method.
TEST(BatchGeneralSvdTest, WritesTheLibrarysResultOfEitherMethodAndNamesIt)
{
    const hp_matrix a = rectangular(4, 3, 91);
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(a));
    const struct {
        std::vector<std::string> method;
        svd_method library;
        const char* name;
        long exponent;  // of the quality measures
    } cases[] = {{{}, svd_method::refinement, "refinement", -4000},
                 {{"--method=refinement"}, svd_method::refinement, "refinement", -4000},
                 {{"--method", "power"}, svd_method::power, "power", -3000}};
    for (const auto& c : cases) {
        svd_options options;
        options.method = c.library;
        hp_matrix s, u, v;
        svd_quality quality;
        compute_svd(a, s, u, v, quality, [](const svd_progress&) {}, options);
        EXPECT_EQ(quality.method, c.library);
        EXPECT_EQ(quality.fallback, svd_fallback::none);

        std::vector<std::string> arguments = c.method;
        arguments.insert(arguments.end(), {"--format", "json", file});
        const auto r = run_svd(arguments);
        ASSERT_EQ(r.exit_status, 0) << r.standard_error;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(json["method"].text, c.name);
        EXPECT_TRUE(rows_read_back_as(json["U"], u)) << c.name;
        EXPECT_TRUE(rows_read_back_as(json["V"], v)) << c.name;
        EXPECT_TRUE(values_read_back_as(json["error_bounds"], quality.error_bounds)) << c.name;
        for (const char* measure : {"residual", "orthogonality_u", "orthogonality_v"})
            EXPECT_TRUE(small(json[measure].text, c.exponent, true)) << measure << " " << json[measure].text;

        arguments = c.method;
        arguments.insert(arguments.end(), {"--values-only", "--quiet", file});
        const auto text = run_svd(arguments);
        ASSERT_EQ(text.exit_status, 0) << text.standard_error;
        EXPECT_NE(text.standard_output.find(std::string("# method: ") + c.name + "\n"), std::string::npos)
            << text.standard_output;
        EXPECT_EQ(text.standard_error, "");
    }
}

TEST(BatchGeneralSvdTest, ReportsProgressOfALongRunOnStandardErrorOnly)
{
    // Progress shows only in runs longer than a second: the order grows until
    // a run on one thread lasts that long on this machine. The power method
    // reports its levels; the refinement only its start and end, which show
    // nothing.
    std::string order;
    test_support::program_result r;
    for (const char* n : {"30", "45", "60"}) {
        order = n;
        r = run_svd({"--random", order, "--seed", "3", "--threads", "1", "--method", "power", "--values-only"});
        ASSERT_EQ(r.exit_status, 0);
        if (!r.standard_error.empty())
            break;
    }
    EXPECT_EQ(r.standard_output.rfind("# seed: 3\n", 0), 0u);
    EXPECT_NE(r.standard_output.find("\nsingular values = \n"), std::string::npos);
    // Not a terminal: a line per level shown, "level k of n, about ... left".
    EXPECT_NE(r.standard_error.find("svd: level "), std::string::npos) << r.standard_error;
    EXPECT_NE(r.standard_error.find(" of " + order + ", about "), std::string::npos) << r.standard_error;
    EXPECT_EQ(r.standard_error.find('\r'), std::string::npos);

    const auto quiet = run_svd(
        {"--random", order, "--seed", "3", "--threads", "1", "--method", "power", "--values-only", "--quiet"});
    EXPECT_EQ(quiet.standard_error, "");
    EXPECT_EQ(quiet.standard_output, r.standard_output);

    // A refinement of seconds: no line that only says it has ended.
    const auto refinement = run_svd({"--random", "60", "--seed", "3", "--threads", "1", "--values-only"});
    EXPECT_EQ(refinement.exit_status, 0);
    EXPECT_EQ(refinement.standard_error, "");
}

// The program with its standard error on a pseudo-terminal of the given
// width (standard output on a pipe), one thread: what it drew there.
struct terminal_run {
    std::string standard_output, terminal;
    int exit_status = -1;
};

// Reads what fd has into text; false at its end (a terminal whose other side
// is closed reports an error instead).
bool drain(int fd, std::string& text)
{
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0)
        return false;
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
}

terminal_run run_svd_on_terminal(const std::vector<std::string>& arguments, unsigned short columns)
{
    terminal_run r;
    int out[2];
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::pipe(out) != 0)
        return r;
    const std::string terminal = ::ptsname(master);
    std::vector<std::string> words = {SVD_PROGRAM};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (slave < 0 || ::ioctl(slave, TIOCSWINSZ, &size) != 0 || ::dup2(slave, STDERR_FILENO) < 0 ||
            ::dup2(out[1], STDOUT_FILENO) < 0)
            ::_exit(127);
        ::close(master);
        ::setenv("OMP_NUM_THREADS", "1", 1);
        ::setenv("COLUMNS", "200", 1);  // the window size comes first
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {master, POLLIN, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((fds[0].fd >= 0 || fds[1].fd >= 0) && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 1000) <= 0)
            continue;
        for (int i = 0; i < 2; ++i)
            if (fds[i].fd >= 0 && fds[i].revents != 0 &&
                !drain(fds[i].fd, i == 0 ? r.standard_output : r.terminal))
                fds[i].fd = -1;
    }
    ::close(out[0]);
    ::close(master);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        r.exit_status = WEXITSTATUS(status);
    return r;
}

// In a terminal of 28 columns every redraw of the line stays within 27 of
// them, so the terminal never wraps it and nothing is left behind; the line is
// erased at the end and the results on standard output are those of a run
// without a terminal.
TEST(BatchGeneralSvdTest, DrawsItsProgressWithinTheWidthOfANarrowTerminal)
{
    constexpr unsigned short columns = 28;
    terminal_run r;
    std::string order;
    for (const char* n : {"30", "45", "60"}) {
        order = n;
        r = run_svd_on_terminal(
            {"--random", order, "--seed", "3", "--threads", "1", "--method", "power", "--values-only"}, columns);
        ASSERT_EQ(r.exit_status, 0) << r.terminal;
        if (!r.terminal.empty())
            break;
    }
    ASSERT_FALSE(r.terminal.empty()) << "no progress in a run of order " << order;
    EXPECT_EQ(r.terminal.rfind("\r\x1b[K"), r.terminal.size() - 4) << "not erased at the end";
    EXPECT_EQ(r.terminal.find('\n'), std::string::npos) << r.terminal;
    std::size_t drawn = 0;
    for (std::size_t at = 0; (at = r.terminal.find('\r', at)) != std::string::npos; ++at) {
        const std::size_t end = r.terminal.find("\x1b[K", at);
        ASSERT_NE(end, std::string::npos) << r.terminal.substr(at);
        const std::string line = r.terminal.substr(at + 1, end - at - 1);
        EXPECT_LT(line.size(), columns) << line;
        EXPECT_TRUE(line.empty() || line.rfind("svd: ", 0) == 0) << line;
        drawn += !line.empty();
    }
    EXPECT_GT(drawn, 0u) << r.terminal;
    const auto plain = run_svd(
        {"--random", order, "--seed", "3", "--threads", "1", "--method", "power", "--values-only", "--quiet"});
    EXPECT_EQ(r.standard_output, plain.standard_output);
}

} // namespace
