// progress_reporter -- level k of n and the time left, on standard error
#include "progress_reporting.hpp"

#include <algorithm>
#include <cmath>

namespace {

// A run that ends within the first second shows no progress at all.
constexpr double silent_seconds = 1.0;
constexpr double redraw_interval = 0.2;
// Wider than the redraw interval, because these lines stay in the output instead of replacing one
// another.
constexpr double line_interval = 1.0;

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
    std::string line =
        "level " + std::to_string(progress.level) + " of " + std::to_string(progress.levels);
    // Rules out a division by zero and a negative remainder; without an estimate the line ends
    // after the level.
    if (progress.work_done > 0 && progress.work_total >= progress.work_done) {
        // Assumes the rest runs at the average speed so far: 25 of 100 done after 10 s leaves 10 *
        // 75 / 25 = 30 s.
        const double left = seconds_elapsed * (progress.work_total - progress.work_done) / progress.work_done;
        line += ", about " + duration_text(left) + " left";
    }
    return line;
}

progress_reporter::progress_reporter(std::ostream& out, bool in_place,
                                     std::function<double()> seconds_elapsed)
    : out_(out), in_place_(in_place), seconds_elapsed_(std::move(seconds_elapsed))
{
}

// The lock covers the decision, the output and the update of the state together, so that
// concurrent calls cannot mix their text or both pass the same interval test.
void progress_reporter::report(const svd_progress& progress)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const double now = seconds_elapsed_();
    if (now < silent_seconds)
        return;
    if (in_place_) {
        if (shown_ && now - last_shown_ < redraw_interval)
            return;
        // "\r" back to the line start, "\x1b[K" clears what a longer line left.
        out_ << "\rsvd: " << progress_line(progress, now) << "\x1b[K" << std::flush;
    } else {
        // A line needs both a new level and the interval gone by, whereas the in-place form also
        // redraws within a level to refresh the time left.
        if (shown_ && (progress.level == last_level_ || now - last_shown_ < line_interval))
            return;
        out_ << "svd: " << progress_line(progress, now) << "\n" << std::flush;
    }
    // Reached only after something was written: a report that was held back does not restart the
    // interval.
    shown_ = true;
    last_shown_ = now;
    last_level_ = progress.level;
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
