// Progress of a long decomposition on standard error: level k of n, or the
// stage that follows the levels, and the time left, estimated from the work
// still to do.
#pragma once

#include "decomposition.hpp"

#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>

// "level 3 of 100, about 2 min 5 s left", then "eigenvectors, about 3 s
// left" and "bounds, about 1 s left": the time left is the time so far scaled
// by the work still to do over the work done; with nothing done yet, only the
// stage.
std::string progress_line(const svd_progress& progress, double seconds_elapsed);

// The width of the terminal on standard error in columns: its window size,
// else COLUMNS, else 80.
std::size_t terminal_columns();

// "45 s", "2 min 5 s", "3 h 20 min".
std::string duration_text(double seconds);

// The observer of a decomposition that shows its progress. Nothing is shown
// during the first second, so short runs stay silent, nor for the report of
// the finished work. In place (on a terminal) the line is redrawn at most
// five times a second, kept short of the width that columns() gives at each
// redraw so that it never wraps (in its brief form "12 of 70, 6 s left" where
// the full one is too long, cut where that is too long too), and erased by
// finish(); otherwise each new level or stage gets a line of its own, at most
// one a second. report() may be called from any thread.
class progress_reporter {
public:
    progress_reporter(std::ostream& out, bool in_place, std::function<double()> seconds_elapsed,
                      std::function<std::size_t()> columns = terminal_columns);

    void report(const svd_progress& progress);
    void finish();

private:
    std::ostream& out_;
    bool in_place_;
    std::function<double()> seconds_elapsed_;
    std::function<std::size_t()> columns_;
    std::mutex mutex_;
    double last_shown_ = -1;
    std::uint64_t last_level_ = 0;
    svd_phase last_phase_ = svd_phase::levels;
    bool shown_ = false;
};
