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

constexpr double width = 720, height = 480;
constexpr double left = 90, right = 30, top = 50, bottom = 70;

// log10 |x| of a positive hp_float, which may lie far outside the double range.
std::optional<double> log10_of(const hp_float& x)
{
    if (!(x > 0) || mp::isinf(x))
        return std::nullopt;
    mpfr_t v;
    mpfr_bridge::view(v, x);
    long exponent = 0;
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
    for (std::uint64_t step = 1;; step *= 10)
        for (const std::uint64_t factor : {1, 2, 5})
            if (span / static_cast<double>(step * factor) <= most)
                return step * factor;
}

struct value_mark {
    enum { dot, zero, nonfinite } kind;
    std::optional<double> value;  // log10 sigma
    std::optional<double> low;    // log10 (sigma - b), none when it is <= 0
    std::optional<double> high;   // log10 (sigma + b)
    bool bar = false;
};

} // namespace

std::string singular_value_plot(const hp_vector& values, const hp_vector& bounds)
{
    const std::size_t k = values.size();
    std::vector<value_mark> marks(k);
    double lo = std::numeric_limits<double>::infinity();
    double hi = -lo;
    auto widen = [&](std::optional<double> y) {
        if (y) {
            lo = std::min(lo, *y);
            hi = std::max(hi, *y);
        }
    };
    for (std::size_t i = 0; i < k; ++i) {
        value_mark& mark = marks[i];
        const hp_float& sigma = values[i];
        const hp_float bound = i < bounds.size() ? mp::abs(bounds[i]) : hp_float(0);
        if (mp::isnan(sigma) || mp::isinf(sigma)) {
            mark.kind = value_mark::nonfinite;
            continue;
        }
        mark.kind = sigma == 0 ? value_mark::zero : value_mark::dot;
        mark.value = log10_of(mp::abs(sigma));
        mark.bar = bound > 0 || mp::isnan(bound);
        if (mark.bar && !mp::isnan(bound)) {
            mark.high = log10_of(hp_float(mp::abs(sigma) + bound));
            mark.low = log10_of(hp_float(mp::abs(sigma) - bound));
        }
        widen(mark.value);
        widen(mark.high);
        widen(mark.low);
    }
    if (lo > hi) {
        lo = -1;
        hi = 1;
    }
    lo = std::floor(lo);
    hi = std::ceil(hi);
    if (hi == lo)
        hi = lo + 1;

    const double plot_width = width - left - right;
    const double plot_height = height - top - bottom;
    const double x_bottom = height - bottom;
    auto x_of = [&](double index) { return left + plot_width * (index - 0.5) / static_cast<double>(k == 0 ? 1 : k); };
    auto y_of = [&](double log_value) { return top + plot_height * (hi - log_value) / (hi - lo); };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
           number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
           "\" font-family=\"sans-serif\" font-size=\"13\">\n";
    svg += "<title>Singular values and their error bounds</title>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    svg += "<text x=\"" + number(width / 2) + "\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">"
           "Singular values and their error bounds</text>\n";

    // Decades on the vertical axis, at most about eight labelled.
    const std::uint64_t decade_step = tick_step(hi - lo, 8);
    svg += "<g class=\"axis y\" stroke=\"#ddd\">\n";
    for (double d = lo; d <= hi; d += static_cast<double>(decade_step)) {
        const std::string y = number(y_of(d));
        svg += "<line x1=\"" + number(left) + "\" x2=\"" + number(width - right) + "\" y1=\"" + y +
               "\" y2=\"" + y + "\"/>\n";
        svg += "<text stroke=\"none\" fill=\"black\" x=\"" + number(left - 8) + "\" y=\"" + y +
               "\" text-anchor=\"end\" dominant-baseline=\"middle\">10<tspan dy=\"-6\" font-size=\"10\">" +
               std::to_string(static_cast<long long>(d)) + "</tspan></text>\n";
    }
    svg += "</g>\n";
    const std::uint64_t index_step = tick_step(static_cast<double>(k), 12);
    svg += "<g class=\"axis x\">\n";
    auto index_tick = [&](std::uint64_t i) {
        svg += "<text x=\"" + number(x_of(static_cast<double>(i))) + "\" y=\"" + number(x_bottom + 20) +
               "\" text-anchor=\"middle\">" + std::to_string(i) + "</text>\n";
    };
    if (k > 0)
        index_tick(1);
    for (std::uint64_t i = index_step; i <= k; i += index_step)
        if (i != 1)
            index_tick(i);
    svg += "</g>\n";
    svg += "<rect x=\"" + number(left) + "\" y=\"" + number(top) + "\" width=\"" + number(plot_width) +
           "\" height=\"" + number(plot_height) + "\" fill=\"none\" stroke=\"black\"/>\n";
    svg += "<text class=\"label x\" x=\"" + number(left + plot_width / 2) + "\" y=\"" + number(height - 22) +
           "\" text-anchor=\"middle\">index i</text>\n";
    svg += "<text class=\"label y\" transform=\"translate(24 " + number(top + plot_height / 2) +
           ") rotate(-90)\" text-anchor=\"middle\">singular value \xcf\x83\xe1\xb5\xa2 (log scale)</text>\n";

    svg += "<g class=\"values\" stroke=\"#1f4e99\" fill=\"#1f4e99\">\n";
    bool any_zero = false, any_nonfinite = false;
    for (std::size_t i = 0; i < k; ++i) {
        const value_mark& mark = marks[i];
        const std::string x = number(x_of(static_cast<double>(i + 1)));
        const double xv = x_of(static_cast<double>(i + 1));
        if (mark.bar) {
            const double y_high = mark.high ? y_of(*mark.high) : top;
            const double y_low = mark.low ? y_of(*mark.low) : x_bottom;
            std::string d = "M" + x + "," + number(y_high) + " V" + number(y_low) + " M" + number(xv - 3) +
                            "," + number(y_high) + " h6";
            if (mark.low)
                d += " M" + number(xv - 3) + "," + number(y_low) + " h6";
            svg += std::string("<path class=\"bound") + (mark.low ? "" : " open") + "\" fill=\"none\" d=\"" +
                   d + "\"/>\n";
        }
        switch (mark.kind) {
        case value_mark::dot:
            svg += "<circle class=\"value\" cx=\"" + x + "\" cy=\"" + number(y_of(*mark.value)) +
                   "\" r=\"3\"/>\n";
            break;
        case value_mark::zero:
            any_zero = true;
            svg += "<path class=\"value zero\" fill=\"none\" d=\"M" + number(xv - 5) + "," +
                   number(x_bottom - 8) + " h10 l-5,8 z\"/>\n";
            break;
        case value_mark::nonfinite:
            any_nonfinite = true;
            svg += "<path class=\"value nonfinite\" fill=\"none\" d=\"M" + number(xv - 4) + "," +
                   number(top - 4) + " l8,8 M" + number(xv + 4) + "," + number(top - 4) + " l-8,8\"/>\n";
            break;
        }
    }
    svg += "</g>\n";
    if (any_zero || any_nonfinite) {
        std::string note;
        if (any_zero)
            note += "\xe2\x96\xbd on the bottom edge: \xcf\x83 = 0, below the scale";
        if (any_nonfinite)
            note += std::string(note.empty() ? "" : "; ") + "\xc3\x97 on the top edge: NaN or infinity";
        svg += "<text class=\"note\" x=\"" + number(width - right) + "\" y=\"" + number(height - 6) +
               "\" text-anchor=\"end\" font-size=\"11\">" + note + "</text>\n";
    }
    svg += "</svg>\n";
    return svg;
}
