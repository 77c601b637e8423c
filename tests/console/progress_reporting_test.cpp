// progress_reporter: silent for the first second, then level k of n with the
// time left from the work still to do; in place on a terminal, else lines.
#include "progress_reporting.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace {

svd_progress at(std::uint64_t level, double done, std::uint64_t levels = 10, double total = 100)
{
    return {level, levels, done, total};
}

TEST(ProgressReportingTest, EstimatesTheTimeLeftFromTheWorkStillToDo)
{
    // A quarter of the work in 10 s leaves three quarters: 30 s.
    EXPECT_EQ(progress_line(at(2, 25), 10), "level 2 of 10, about 30 s left");
    EXPECT_EQ(progress_line(at(9, 99), 99), "level 9 of 10, about 1 s left");
    EXPECT_EQ(progress_line(at(0, 0), 3), "level 0 of 10");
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
    progress_reporter reporter(out, true, [&] { return now; });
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
    reporter.finish();
    EXPECT_EQ(out.str(), "svd: level 1 of 10, about 9 s left\n"
                         "svd: level 2 of 10, about 7 s left\n"
                         "svd: level 3 of 10, about 5 s left\n");
}

} // namespace
