// The text of a result value: significant digits in scientific notation, or
// the dialogue's fixed five decimals.
#pragma once

#include "linalg.hpp"

#include <string>
#include <vector>

// The batch text format's digits by default, as C's %.6e.
constexpr int text_default_digits = 7;

// Significant decimal digits that read every 4096-bit value back exactly,
// 1 + ceil(4096 log10 2); fewer lose values that lie close together.
constexpr int exact_digits = 1234;

// digits for the dialogue's fixed point with five decimals.
constexpr int dialogue_digits = 0;

// x with digits significant digits, correctly rounded, in the shape of C's
// %.*e: "-1.2345e+07", "0.0000e+00", "-0.0000e+00"; "inf", "-inf" and "nan".
// With dialogue_digits, the dialogue's text of x ("0.52381", "-0.00000").
std::string number_text(const hp_float& x, int digits);

// x with digits significant digits rounded upward, never below x, for error
// bounds and quality measures; at exact_digits or more, one digit more than
// exact_digits, which rounded upward still reads back as x.
std::string upper_bound_text(const hp_float& x, int digits);

// number_text of every element, the rows side by side in parallel.
std::vector<std::vector<std::string>> matrix_text(const hp_matrix& m, int digits);
std::vector<std::string> vector_text(const hp_vector& v, int digits);
std::vector<std::string> upper_bound_vector_text(const hp_vector& v, int digits);
