// Which operations on hp_float stay among regular numbers, from the exponents
// alone: the fast routes (MPFR, the limb product, the IFMA lanes and
// quotients) take an operation only when both operands are regular and the
// rounded result is regular too.
#pragma once

#include "numbers.hpp"

#include <cstdint>

namespace exponent_range {

using backend = hp_float::backend_type;

// Zero, infinity and NaN are coded as exponents above the largest finite one.
constexpr bool is_regular(std::int32_t exponent) { return exponent <= backend::max_exponent; }

// The product of significands in [1, 2) is in [1, 4) and does not round up to 4.
constexpr bool product_fits(std::int32_t ea, std::int32_t eb)
{
    const int e = ea + eb;
    return is_regular(ea) && is_regular(eb) && e >= backend::min_exponent && e + 1 <= backend::max_exponent;
}

// The quotient of significands in [1, 2) is in (1/2, 2) and does not round up to 2.
constexpr bool quotient_fits(std::int32_t ea, std::int32_t eb)
{
    const int e = ea - eb;
    return is_regular(ea) && is_regular(eb) && e - 1 >= backend::min_exponent && e <= backend::max_exponent;
}

static_assert(backend::exponent_zero > backend::max_exponent && backend::exponent_infinity > backend::max_exponent &&
                  backend::exponent_nan > backend::max_exponent,
              "zero, infinity and NaN must be coded above the largest finite exponent");

} // namespace exponent_range
