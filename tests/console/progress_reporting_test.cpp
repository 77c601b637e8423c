// progress_reporter: silent for the first second, then level k of n or the
// stage after the levels, with the time left from the work still to do; in
// place on a terminal, cut to its width, else lines.
#include "progress_reporting.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace {

svd_progress at(std::uint64_t level, double done, std::uint64_t levels = 10, double total = 100,
                svd_phase phase = svd_phase::levels)
{
    return {level, levels, done, total, phase};
}

svd_progress in(svd_phase phase, double done) { return at(10, done, 10, 100, phase); }

TEST(ProgressReportingTest, EstimatesTheTimeLeftFromTheWorkStillToDo)
{
    // A quarter of the work in 10 s leaves three quarters: 30 s.
    EXPECT_EQ(progress_line(at(2, 25), 10), "level 2 of 10, about 30 s left");
    EXPECT_EQ(progress_line(at(9, 99), 99), "level 9 of 10, about 1 s left");
    EXPECT_EQ(progress_line(at(0, 0), 3), "level 0 of 10");
    EXPECT_EQ(progress_line(in(svd_phase::eigenvectors, 80), 40), "eigenvectors, about 10 s left");
    EXPECT_EQ(progress_line(in(svd_phase::bounds, 95), 95), "bounds, about 5 s left");
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0.4, "0 s"}, {59.4, "59 s"}, {125, "2 min 5 s"}, {3600, "1 h 0 min"}, {12000, "3 h 20 min"}};
    for (const auto& d : durations)
        EXPECT_EQ(duration_text(d.seconds), d.text);
}

TEST(ProgressReportingTest, RedrawsOneLineInPlaceAndErasesItAtTheEnd)
{
    std::ostringstream out;
    double now = 0.5;
    progress_reporter reporter(out, true, [&] { return now; }, [] { return std::size_t{80}; });
    reporter.report(at(1, 10));
    EXPECT_EQ(out.str(), "") << "shown within the first second";
    now = 2;
    reporter.report(at(2, 50));
    now = 2.1;
    reporter.report(at(3, 60));  // within a fifth of a second: not redrawn
    now = 2.5;
    reporter.report(at(3, 75));
    reporter.finish();
    EXPECT_EQ(out.str(), "\rsvd: level 2 of 10, about 2 s left\x1b[K"
                         "\rsvd: level 3 of 10, about 1 s left\x1b[K"
                         "\r\x1b[K");
}

TEST(ProgressReportingTest, WritesALinePerNewLevelWhenNotATerminal)
{
    std::ostringstream out;
    double now = 1;
    progress_reporter reporter(out, false, [&] { return now; });
    reporter.report(at(1, 10));
    now = 1.5;
    reporter.report(at(2, 20));  // a new level, but within a second of the last line
    now = 3;
    reporter.report(at(2, 30));
    now = 4;
    reporter.report(at(2, 40));  // the same level
    now = 5;
    reporter.report(at(3, 50));
    now = 10;
    reporter.report(in(svd_phase::eigenvectors, 80));
    now = 11;
    reporter.report(in(svd_phase::eigenvectors, 85));  // the same stage
    now = 12;
    reporter.report(in(svd_phase::bounds, 90));
    reporter.finish();
    EXPECT_EQ(out.str(), "svd: level 1 of 10, about 9 s left\n"
                         "svd: level 2 of 10, about 7 s left\n"
                         "svd: level 3 of 10, about 5 s left\n"
                         "svd: eigenvectors, about 3 s left\n"
                         "svd: bounds, about 1 s left\n");
}

// A decomposition that reports only its start and its end (the refinement)
// shows nothing: at the end there is nothing left to tell.
TEST(ProgressReportingTest, SaysNothingOfFinishedWork)
{
    for (const bool in_place : {false, true}) {
        std::ostringstream out;
        double now = 0;
        progress_reporter reporter(out, in_place, [&] { return now; }, [] { return std::size_t{80}; });
        reporter.report(at(0, 0, 40, 1));
        now = 30;
        reporter.report(at(40, 1, 40, 1));
        reporter.finish();
        EXPECT_EQ(out.str(), "") << in_place;
    }
}

// Each redraw is measured against the width at that moment and must end a
// column short of the edge, so that no terminal wraps it: a line too long
// takes its brief form, and one still too long is cut, without the blanks
// and commas at the cut; a width of 0 or 1 leaves room only for the erasing.
TEST(ProgressReportingTest, CutsTheLineInPlaceShortOfTheTerminalsWidth)
{
    std::ostringstream out;
    double now = 2;
    std::size_t columns = 28;
    progress_reporter reporter(out, true, [&] { return now; }, [&] { return columns; });
    reporter.report(at(12, 25, 70));  // "svd: level 12 of 70, about 6 s left"
    for (const std::size_t narrow : {std::size_t{19}, std::size_t{10}, std::size_t{1}, std::size_t{0}, std::size_t{34}}) {
        now += 1;
        columns = narrow;
        reporter.report(in(svd_phase::eigenvectors, 75));
    }
    reporter.finish();
    EXPECT_EQ(out.str(), "\rsvd: 12 of 70, 6 s left\x1b[K"
                         "\rsvd: eigenvectors\x1b[K"
                         "\rsvd: eige\x1b[K"
                         "\r\x1b[K"
                         "\r\x1b[K"
                         "\rsvd: eigenvectors, about 2 s left\x1b[K"  // 33 characters in 34 columns
                         "\r\x1b[K");
}

// Standard error on a pseudo-terminal of 28 columns for the scope of the
// object, or on /dev/null; given back at its end.
class standard_error_on {
public:
    explicit standard_error_on(bool terminal) : saved_(::dup(STDERR_FILENO))
    {
        int fd = -1;
        if (terminal) {
            master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
            if (master_ >= 0 && ::grantpt(master_) == 0 && ::unlockpt(master_) == 0)
                fd = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
            winsize size{};
            size.ws_row = 24;
            size.ws_col = 28;
            if (fd >= 0)
                ::ioctl(fd, TIOCSWINSZ, &size);
        } else {
            fd = ::open("/dev/null", O_WRONLY);
        }
        ok_ = fd >= 0 && ::dup2(fd, STDERR_FILENO) >= 0;
        if (fd >= 0)
            ::close(fd);
    }
    ~standard_error_on()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        if (master_ >= 0)
            ::close(master_);
    }
    standard_error_on(const standard_error_on&) = delete;
    standard_error_on& operator=(const standard_error_on&) = delete;
    bool ok() const { return ok_; }

private:
    int saved_;
    int master_ = -1;
    bool ok_ = false;
};

TEST(ProgressReportingTest, TakesTheWidthFromTheTerminalThenColumnsThen80)
{
    ::setenv("COLUMNS", "33", 1);
    {
        const standard_error_on pty(true);
        ASSERT_TRUE(pty.ok());
        EXPECT_EQ(terminal_columns(), 28u) << "the window size before COLUMNS";
    }
    const struct {
        const char* columns;
        std::size_t expected;
    } cases[] = {{"33", 33}, {"", 80}, {"wide", 80}, {"0", 80}, {"12x", 80}, {nullptr, 80}};
    for (const auto& c : cases) {
        if (c.columns)
            ::setenv("COLUMNS", c.columns, 1);
        else
            ::unsetenv("COLUMNS");
        const standard_error_on null(false);
        ASSERT_TRUE(null.ok());
        EXPECT_EQ(terminal_columns(), c.expected) << (c.columns ? c.columns : "unset");
    }
}

} // namespace
