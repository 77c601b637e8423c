// singular_value_plot -- sigma_i against i on a log scale, with error bars, as SVG
#include "singular_value_plot.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

namespace mp = boost::multiprecision;

// Sizes in SVG user units, with y growing downward. The margins leave a plot area of 720 - 90 - 30
// = 600 by 480 - 50 - 70 = 360, whose bottom edge lies at y = 410.
constexpr double width = 720, height = 480;
constexpr double left = 90, right = 30, top = 50, bottom = 70;

// log10 |x| of a positive hp_float, which may lie far outside the double range.
std::optional<double> log10_of(const hp_float& x)
{
    // The negated comparison turns away NaN as well as zero and negative values, since every
    // ordered comparison with NaN is false.
    if (!(x > 0) || mp::isinf(x))
        return std::nullopt;
    mpfr_t v;
    mpfr_bridge::view(v, x);
    long exponent = 0;
    // MPFR splits x into a fraction in [0.5, 1) and a power of two, so only the small fraction has
    // to fit a double. For x = 8 that is 0.5 and 4: -0.301 + 4 * 0.301 = 0.903.
    const double fraction = mpfr_get_d_2exp(&exponent, v, MPFR_RNDN);
    return std::log10(fraction) + static_cast<double>(exponent) * std::log10(2.0);
}

std::string number(double x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", x);
    return text;
}

// 1, 2, 5, 10, 20, 50, ... : the smallest of them that leaves at most `most` ticks.
std::uint64_t tick_step(double span, double most)
{
    // Tries 1, 2, 5, 10, 20 and so on until the span fits. A span of 30 with at most 8 gives 30,
    // 15, then 6, so the step is 5; a span of 0 gives 1.
    for (std::uint64_t step = 1;; step *= 10)
        for (const std::uint64_t factor : {1, 2, 5})
            if (span / static_cast<double>(step * factor) <= most)
                return step * factor;
}

// Where one singular value goes in the plot. An empty optional means the logarithm has no finite
// place on the scale, and the drawing code then falls back to an edge.
struct value_mark {
    enum { dot, zero, unresolved, nonfinite } kind = dot;
    std::optional<double> value;  // log10 sigma
    std::optional<double> low;    // log10 (sigma - b), none when it is <= 0
    std::optional<double> high;   // log10 (sigma + b)
    bool bar = false;
};

// The mark of sigma with its bound b: a dot with its bar, a zero, or a cross.
value_mark mark_of(const hp_float& sigma, const hp_float& bound)
{
    value_mark mark;
    if (mp::isnan(sigma) || mp::isinf(sigma)) {
        mark.kind = value_mark::nonfinite;
        return mark;
    }
    mark.kind = sigma == 0 ? value_mark::zero : value_mark::dot;
    // The magnitude is plotted, as a negative value has no logarithm. A zero leaves this empty, so
    // it does not stretch the scale.
    mark.value = log10_of(mp::abs(sigma));
    // A NaN bound fails the comparison, so it is tested for by itself. It still gets a bar, but
    // with low and high empty the bar runs over the whole height.
    mark.bar = bound > 0 || mp::isnan(bound);
    if (mark.bar && !mp::isnan(bound)) {
        mark.high = log10_of(hp_float(mp::abs(sigma) + bound));
        mark.low = log10_of(hp_float(mp::abs(sigma) - bound));
    }
    return mark;
}

// Where the marks are drawn: whole decades lo to hi on the vertical axis,
// indices 1 to k on the horizontal one.
struct plot_frame {
    double lo = -1, hi = 1;
    std::size_t k = 0;
    double plot_width = width - left - right;
    double plot_height = height - top - bottom;
    double x_bottom = height - bottom;

    double x_of(double index) const
    {
        // Each index is centred in its own slot of plot_width / k. With k = 4 the slots are 150
        // wide, so index 1 lies at 90 + 75 = 165 and index 4 at 615. An empty plot divides by 1
        // instead of 0.
        return left + plot_width * (index - 0.5) / static_cast<double>(k == 0 ? 1 : k);
    }
    // Maps hi to the top edge and lo to the bottom one; hi must differ from lo, which frame_of
    // ensures. With lo = -2 and hi = 1, a value of 0 lies at 50 + 360 / 3 = 170.
    double y_of(double log_value) const { return top + plot_height * (hi - log_value) / (hi - lo); }
};

// The decades that hold every finite value and bar end, at least one.
plot_frame frame_of(const std::vector<value_mark>& marks)
{
    // The limits start crossed over, so lo <= hi holds below only if some mark had a finite
    // position; otherwise the frame keeps its default of -1 to 1.
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    for (const value_mark& mark : marks)
        for (const std::optional<double>& y : {mark.value, mark.high, mark.low})
            if (y) {
                lo = std::min(lo, *y);
                hi = std::max(hi, *y);
            }
    plot_frame frame;
    frame.k = marks.size();
    if (lo <= hi) {
        frame.lo = lo;
        frame.hi = hi;
    }
    // Widens to whole decades, -2.3 to 0.4 becoming -3 to 1, so the bottom edge is itself a
    // labelled decade.
    frame.lo = std::floor(frame.lo);
    frame.hi = std::ceil(frame.hi);
    // Happens when everything sits on one exact power of ten; without the extra decade y_of would
    // divide by zero.
    if (frame.hi == frame.lo)
        frame.hi = frame.lo + 1;
    return frame;
}

std::string document_head()
{
    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<title>Singular values and their error bounds</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + number(width / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">"
           "Singular values and their error bounds</text>\n";
    return svg;
}

// Decades on the vertical axis, at most about eight labelled.
std::string decade_axis(const plot_frame& f)
{
    // Labels start at lo, so hi gets one only if the step divides the span: from -30 to 1 the step
    // is 5 and the last label is 0.
    const std::uint64_t decade_step = tick_step(f.hi - f.lo, 8);
    std::string svg = "<g class=\"axis y\" stroke=\"#ddd\">\n";
    for (double d = f.lo; d <= f.hi; d += static_cast<double>(decade_step)) {
        const std::string y = number(f.y_of(d));
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(width - right) + "\" y1=\"" + y +
               "\" y2=\"" + y + "\"/>\n";
        svg += "<text stroke=\"none\" fill=\"black\" x=\"" + number(left - 8) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">10<tspan dy=\"-6\" font-size=\"10\">" +
               std::to_string(static_cast<long long>(d)) + "</tspan></text>\n";
    }
    return svg + "</g>\n";
}

// Index 1, then every step of about twelve ticks.
std::string index_axis(const plot_frame& f)
{
    const std::uint64_t index_step = tick_step(static_cast<double>(f.k), 12);
    std::string svg = "<g class=\"axis x\">\n";
    auto index_tick = [&](std::uint64_t i) {
        svg += "<text x=\"" + number(f.x_of(static_cast<double>(i))) + "\" y=\"" + number(f.x_bottom + 20) +
               "\" text-anchor=\"middle\">" + std::to_string(i) + "</text>\n";
    };
    if (f.k > 0)
        index_tick(1);
    // Multiples of the step, so k = 30 gives 1, 5, 10 up to 30. With a step of 1 the first
    // multiple is index 1, already drawn above.
    for (std::uint64_t i = index_step; i <= f.k; i += index_step)
        if (i != 1)
            index_tick(i);
    return svg + "</g>\n";
}

std::string box_and_labels(const plot_frame& f)
{
    std::string svg;
    svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(f.plot_width) +
           "\" height=\"" + number(f.plot_height) + "\" fill=\"none\" stroke=\"black\"/>\n";
    svg += "<text class=\"label x\" x=\"" + number(left + f.plot_width / 2) + "\" y=\"" + number(height - 22) +
           "\" text-anchor=\"middle\">index i</text>\n";
    svg += "<text class=\"label y\" transform=\"translate(24 " + number(top + f.plot_height / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">singular value \xcf\x83\xe1\xb5\xa2 (log scale)</text>\n";
    return svg;
}

// The bar from sigma - b to sigma + b at x, capped at both ends, or open at
// the bottom edge where sigma - b <= 0.
std::string error_bar(const plot_frame& f, const value_mark& mark, double xv)
{
    const std::string x = number(xv);
    // A missing high end, from a NaN or infinite bound, takes the bar to the top edge.
    const double y_high = mark.high ? f.y_of(*mark.high) : top;
    const double y_low = mark.low ? f.y_of(*mark.low) : f.x_bottom;
    std::string d = "M" + x + "," + number(y_high) + " V" + number(y_low) + " M" + number(xv - 3) + "," +
                    number(y_high) + " h6";
    if (mark.low)
        d += " M" + number(xv - 3) + "," + number(y_low) + " h6";
    return std::string("<path class=\"bound") + (mark.low ? "" : " open") + "\" fill=\"none\" d=\"" + d + "\"/>\n";
}

std::string value_symbol(const plot_frame& f, const value_mark& mark, double xv)
{
    switch (mark.kind) {
    case value_mark::dot:
        // A dot comes only from a finite, non-zero sigma, so its value is set and can be
        // dereferenced.
        return "<circle class=\"value\" cx=\"" + number(xv) + "\" cy=\"" + number(f.y_of(*mark.value)) +
               "\" r=\"3\"/>\n";
    case value_mark::zero:
        // The triangle's tip touches the bottom edge at xv: 10 across, then 5 back and 8 down.
        return "<path class=\"value zero\" fill=\"none\" d=\"M" + number(xv - 5) + "," + number(f.x_bottom - 8) +
               " h10 l-5,8 z\"/>\n";
    case value_mark::unresolved:
        return "<text class=\"value unresolved\" x=\"" + number(xv) + "\" y=\"" + number(f.x_bottom - 2) +
               "\" text-anchor=\"middle\" font-size=\"12\" stroke=\"none\">?</text>\n";
    case value_mark::nonfinite:
        break;
    }
    return "<path class=\"value nonfinite\" fill=\"none\" d=\"M" + number(xv - 4) + "," + number(top - 4) +
           " l8,8 M" + number(xv + 4) + "," + number(top - 4) + " l-8,8\"/>\n";
}

// The line that explains the marks on the edges, if any is drawn.
std::string edge_note(const std::vector<value_mark>& marks)
{
    // The parameter is auto because the enumeration of value_mark has no name to write here.
    const auto any = [&](auto kind) {
        return std::any_of(marks.begin(), marks.end(), [&](const value_mark& m) { return m.kind == kind; });
    };
    const bool any_zero = any(value_mark::zero), any_nonfinite = any(value_mark::nonfinite);
    const bool any_unresolved = any(value_mark::unresolved);
    if (!any_zero && !any_nonfinite && !any_unresolved)
        return "";
    std::string note;
    if (any_zero)
        note += "\xe2\x96\xbd on the bottom edge: \xcf\x83 = 0, below the scale";
    if (any_unresolved)
        note += std::string(note.empty() ? "" : "; ") +
                "? on the bottom edge: \xcf\x83 printed as 0 but not 0, below what the method resolves";
    if (any_nonfinite)
        note += std::string(note.empty() ? "" : "; ") + "\xc3\x97 on the top edge: NaN or infinity";
    return "<text class=\"note\" x=\"" + number(width - right) + "\" y=\"" + number(height - 6) +
           "\" text-anchor=\"end\" font-size=\"11\">" + note + "</text>\n";
}

} // namespace

// Turns every value into a mark first, because the frame needs all of them before anything can be
// placed, then draws the axes and the marks through that one frame. SVG paints in document order,
// so the marks lie over the grid lines.
std::string singular_value_plot(const hp_vector& values, const hp_vector& bounds, const std::vector<bool>& unresolved)
{
    std::vector<value_mark> marks;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // A value without a bound counts as having bound 0 and gets no bar; surplus bounds are
        // ignored.
        marks.push_back(mark_of(values[i], i < bounds.size() ? mp::abs(bounds[i]) : hp_float(0)));
        // The flag changes only a value that is exactly zero; a non-zero one keeps its dot. The
        // bar set by mark_of stays.
        if (i < unresolved.size() && unresolved[i] && marks.back().kind == value_mark::zero)
            marks.back().kind = value_mark::unresolved;
    }
    const plot_frame frame = frame_of(marks);

    std::string svg = document_head() + decade_axis(frame) + index_axis(frame) + box_and_labels(frame);
    svg += "<g class=\"values\" stroke=\"#1f4e99\" fill=\"#1f4e99\">\n";
    for (std::size_t i = 0; i < marks.size(); ++i) {
        // Marks count from 0, the horizontal axis from 1.
        const double xv = frame.x_of(static_cast<double>(i + 1));
        if (marks[i].bar)
            svg += error_bar(frame, marks[i], xv);
        // Drawn after the bar, so that the symbol lies on top of it.
        svg += value_symbol(frame, marks[i], xv);
    }
    svg += "</g>\n";
    return svg + edge_note(marks) + "</svg>\n";
}
