// progress_reporter -- level k of n or the stage after the levels, and the
// time left, on standard error
#include "progress_reporting.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr double silent_seconds = 1.0;
constexpr double redraw_interval = 0.2;
constexpr double line_interval = 1.0;
constexpr std::size_t default_columns = 80;

// The brief form, for a narrow terminal, leaves out the words that the full
// one only reads better with: "12 of 70, 6 s left".
std::string stage_text(const svd_progress& progress, bool brief)
{
    switch (progress.phase) {
    case svd_phase::eigenvectors:
        return "eigenvectors";
    case svd_phase::bounds:
        return "bounds";
    case svd_phase::levels:
        break;
    }
    return (brief ? "" : "level ") + std::to_string(progress.level) + " of " + std::to_string(progress.levels);
}

std::string line_text(const svd_progress& progress, double seconds_elapsed, bool brief)
{
    std::string line = stage_text(progress, brief);
    if (progress.work_done > 0 && progress.work_total >= progress.work_done) {
        const double left = seconds_elapsed * (progress.work_total - progress.work_done) / progress.work_done;
        line += (brief ? ", " : ", about ") + duration_text(left) + " left";
    }
    return line;
}

// The line for a terminal of the given width: it stops a column short of the
// edge, where a terminal may wrap at once. Its characters are ASCII, one
// column each.
std::string line_within(const svd_progress& progress, double seconds_elapsed, std::size_t width)
{
    std::string line = "svd: " + line_text(progress, seconds_elapsed, false);
    if (line.size() >= width)
        line = "svd: " + line_text(progress, seconds_elapsed, true);
    if (line.size() >= width) {
        line.resize(width > 0 ? width - 1 : 0);
        // A cut between two words drops what only joined them.
        while (!line.empty() && (line.back() == ' ' || line.back() == ','))
            line.pop_back();
    }
    return line;
}

} // namespace

std::string duration_text(double seconds)
{
    // Rounding comes before the choice of units, so 59.6 gives "1 min 0 s" and not "60 s".
    // Negative input counts as 0; 3725 gives "1 h 2 min".
    const long long s = std::llround(std::max(seconds, 0.0));
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::string progress_line(const svd_progress& progress, double seconds_elapsed)
{
    return line_text(progress, seconds_elapsed, false);
}

std::size_t terminal_columns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* columns = std::getenv("COLUMNS")) {
        char* end = nullptr;
        const unsigned long n = std::strtoul(columns, &end, 10);
        if (end != columns && *end == '\0' && n > 0 && n < 100000)
            return n;
    }
    return default_columns;
}

progress_reporter::progress_reporter(std::ostream& out, bool in_place,
                                     std::function<double()> seconds_elapsed,
                                     std::function<std::size_t()> columns)
    : out_(out), in_place_(in_place), seconds_elapsed_(std::move(seconds_elapsed)), columns_(std::move(columns))
{
}

void progress_reporter::report(const svd_progress& progress)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const double now = seconds_elapsed_();
    // The report of the finished work tells nothing: the results follow.
    if (now < silent_seconds || (progress.work_total > 0 && progress.work_done >= progress.work_total))
        return;
    if (in_place_) {
        if (shown_ && now - last_shown_ < redraw_interval)
            return;
        // "\r" back to the line start, "\x1b[K" clears what a longer line left.
        out_ << "\r" << line_within(progress, now, columns_()) << "\x1b[K" << std::flush;
    } else {
        const bool news = progress.level != last_level_ || progress.phase != last_phase_;
        if (shown_ && (!news || now - last_shown_ < line_interval))
            return;
        out_ << "svd: " << progress_line(progress, now) << "\n" << std::flush;
    }
    shown_ = true;
    last_shown_ = now;
    last_level_ = progress.level;
    last_phase_ = progress.phase;
}

// Wipes the in-place line so that later output starts on an empty one; lines written one by one
// remain. Clearing shown_ makes a second call write nothing and frees the next report from the
// interval test.
void progress_reporter::finish()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    if (in_place_ && shown_)
        out_ << "\r\x1b[K" << std::flush;
    shown_ = false;
}
