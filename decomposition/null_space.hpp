// The check of a null vector of matrix - lambda I and the rank-revealing
// solve that replaces one that fails it.
#pragma once

#include "linalg.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <cstdint>

namespace decomposition_detail {

// MPFR numbers and views of hp_float values, for the steps that need directed
// rounding or a precision of their own: the error bounds and the check of a
// null vector.
using mpfr_bridge::mpfr_number;
using mpfr_bridge::mpfr_view;

// A null vector x of matrix - lambda I is accepted when
//     max_i |((matrix - lambda I) x)_i| <= 2^-2000 (n max|matrix| + |lambda|) max|x|:
// x is then an exact null vector of a matrix within 2^-2000 of it, relative.
// A vector from a solve that works has a residual near 2^-4096; one that
// breaks (an eigenvector whose last component is zero) has a residual of the
// order of the matrix itself, so the threshold lies far from both.
inline constexpr int null_vector_tolerance_exponent = -2000;

bool is_null_vector(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x);

// The same test by rows, for a team that shares them: x is a null vector when
// rows_pass holds for rows that cover 0 ... n - 1. The objects must outlive it.
class null_vector_test {
public:
    null_vector_test(const hp_matrix& matrix, const hp_float& lambda, const hp_vector& x);
    // False when no row can pass: x has the wrong size or no finite non-zero
    // component.
    bool possible() const { return possible_; }
    // Whether the residual rows [begin, end) are within the threshold; any
    // thread, any rows, at once.
    bool rows_pass(std::uint64_t begin, std::uint64_t end) const;

private:
    const hp_matrix& matrix_;
    const hp_float& lambda_;
    const hp_vector& x_;
    mpfr_number bound_;
    bool possible_ = false;
};

// Whether every entry of row 0 is exactly zero: then 0 is an eigenvalue, and
// a level takes it without a power iteration that could never estimate one.
bool first_row_is_zero(const hp_matrix& matrix);

// d vectors (the rows of the result) spanning the near-null space of
// matrix - lambda I: Gaussian elimination with complete pivoting for n - d
// steps (fewer when the rest is exactly zero), then back substitution with
// each of the d columns left over set to one in turn. Not orthonormalised.
hp_matrix null_space_basis(const hp_matrix& matrix, const hp_float& lambda, std::uint64_t d);

// For an x that fails is_null_vector: x becomes the rank-revealing solve's
// vector, scaled to a largest component of magnitude one, with the sign of
// sign_rule_flips.
void replace_by_null_space_vector(const hp_matrix& matrix, const hp_float& lambda, hp_vector& x);

// Whether x must be negated to follow the sign of the method's solve, whose
// last component is 1: a positive last component where that is not zero,
// and where it is (at most 2^-2000 of the largest component, below what any
// solve resolves), a positive first component of largest magnitude.
bool sign_rule_flips(const hp_vector& x);

} // namespace decomposition_detail
