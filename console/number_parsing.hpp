// Matrix entries from their text, correctly rounded to hp_float.
#pragma once

#include "numbers.hpp"

#include <string_view>

enum class number_parse_result {
    ok,
    not_a_number,   // not wholly a decimal or hexadecimal floating-point string
    nan,
    infinity,
    out_of_range,   // rounds beyond 2^16384 in magnitude, or a non-zero below 2^-16382
    not_an_integer, // a number, but written with a point, an exponent or hexadecimal digits
};

// x = token rounded to nearest, ties to even, at 4096 bits, straight from the
// digits (never through a double). Accepted: an optional sign, then decimal
// digits with an optional point and exponent (1.5e-3), or 0x / 0X and
// hexadecimal digits with an optional point and binary exponent (0x1.8p-3);
// "-0" is -0. On any result but ok, x is +0.
number_parse_result parse_number(std::string_view token, hp_float& x);

// As parse_number, for a field declared to hold integers: only an optional
// sign and decimal digits. A number in another notation is not_an_integer
// even where its value is whole (2.0, 1e3): the file says something else than
// its header does.
number_parse_result parse_integer(std::string_view token, hp_float& x);
