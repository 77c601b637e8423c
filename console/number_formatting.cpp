// number_text, upper_bound_text -- correctly rounded significant digits of a 4096-bit value

// g++ 12 at -O3 reports a false -Wrestrict inside the std::string copy that
// Boost's formatting inlines here (GCC bug 105329); the copy is sound.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "number_formatting.hpp"
#include "linalg.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <iomanip>
#include <sstream>

namespace {

std::string dialogue_text(const hp_float& x)
{
    std::ostringstream out;
    out << std::setprecision(5) << std::fixed << x;
    return out.str();
}

// x in %.*e's shape, rounded as MPFR's rounding letter says (N to nearest, U upward).
std::string scientific_text(const hp_float& x, int digits, char rounding)
{
    namespace mp = boost::multiprecision;
    if (mp::isnan(x))
        return "nan";
    const bool negative = x.backend().sign();
    if (mp::isinf(x))
        return negative ? "-inf" : "inf";
    if (x == 0) {
        std::string text = negative ? "-0" : "0";
        if (digits > 1)
            text += '.' + std::string(digits - 1, '0');
        return text + "e+00";
    }

    // MPFR's %Re rounds correctly to the requested digits, exponent as in %e.
    mpfr_t v;
    mpfr_bridge::view(v, x);
    char* printed = nullptr;
    std::string text;
    const char* format = rounding == 'U' ? "%.*RUe" : "%.*RNe";
    const int length = mpfr_asprintf(&printed, format, digits - 1, v);
    if (length < 0)
        throw std::bad_alloc();
    text.assign(printed, static_cast<std::size_t>(length));
    mpfr_free_str(printed);
    return text;
}

} // namespace

std::string number_text(const hp_float& x, int digits)
{
    if (digits == dialogue_digits)
        return dialogue_text(x);
    return scientific_text(x, digits, 'N');
}

std::string upper_bound_text(const hp_float& x, int digits)
{
    // Rounded upward, the exact digits' last one may lie a whole decimal unit
    // above the value, more than half a binary unit: one digit more reads back.
    return scientific_text(x, digits >= exact_digits ? exact_digits + 1 : digits, 'U');
}

namespace {

// A text of a few digits costs about a quarter of a 4096-bit multiply-add and
// grows with the digits. Below the threshold of the kernels' parallel regions
// a team's start and its threads spinning afterwards cost more than they save:
// the run of a small matrix would open no region at all.
bool worth_forming_in_parallel(std::size_t texts, int digits)
{
    return worth_a_parallel_region(texts * (64 + static_cast<std::uint64_t>(std::max(digits, 0))) / 256);
}

std::vector<std::string> texts_of(const hp_vector& v, int digits, std::string (*text)(const hp_float&, int))
{
    std::vector<std::string> texts(v.size());
    // Each text is formed by one thread; a value's digits do not depend on which.
#pragma omp parallel for schedule(dynamic, 16) if (worth_forming_in_parallel(v.size(), digits))
    for (std::size_t i = 0; i < v.size(); ++i)
        texts[i] = text(v[i], digits);
    return texts;
}

} // namespace

std::vector<std::string> vector_text(const hp_vector& v, int digits)
{
    return texts_of(v, digits, number_text);
}

std::vector<std::string> upper_bound_vector_text(const hp_vector& v, int digits)
{
    return texts_of(v, digits, upper_bound_text);
}

std::vector<std::vector<std::string>> matrix_text(const hp_matrix& m, int digits)
{
    std::vector<std::vector<std::string>> texts(m.size());
    std::vector<std::pair<std::size_t, std::size_t>> cells;
    for (std::size_t i = 0; i < m.size(); ++i) {
        texts[i].resize(m[i].size());
        for (std::size_t j = 0; j < m[i].size(); ++j)
            cells.emplace_back(i, j);
    }
#pragma omp parallel for schedule(dynamic, 16) if (worth_forming_in_parallel(cells.size(), digits))
    for (std::size_t c = 0; c < cells.size(); ++c) {
        const auto [i, j] = cells[c];
        texts[i][j] = number_text(m[i][j], digits);
    }
    return texts;
}
