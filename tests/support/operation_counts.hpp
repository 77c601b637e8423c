// Scalar multiply-adds of the kernels, for the benchmarks that set a measured
// time against the arithmetic it needs. A division counts as one multiply-add;
// no exact zero pivot is assumed.
#pragma once

#include <cstdint>

// The Gauss-Jordan elimination of jordan_gaussian_transform, order n: step
// i = 0 ... n - 2 divides the n - i cells of the pivot row from column i on and
// updates them in each of the other n - 1 rows, n (n - i) in all, so
//     sum over i of n (n - i) = n (n (n + 1) / 2 - 1).
constexpr std::uint64_t gauss_jordan_multiply_adds(std::uint64_t n)
{
    return n < 2 ? 0 : n * (n * (n + 1) / 2 - 1);
}

// One evaluation of the last pivot of M - lambda I and its two derivatives,
// order n >= 2: the forward elimination of the first n - 1 columns,
// (n - 1) n (n + 1) / 3 (step i updates the (n - 1 - i)^2 cells below and right
// of the pivot and divides the n - 2 - i cells of the next pivot row, after the
// n - 1 divisions of row 0), and the four triangular solves of order n - 1 with
// their two dot products, 2 (n - 1) n. The pivots, solve components and dot
// products that every thread forms for itself count once.
constexpr std::uint64_t last_pivot_multiply_adds(std::uint64_t n)
{
    return n < 2 ? 0 : (n - 1) * n * (n + 7) / 3;
}

// Order 3 counted by hand: step 0 divides 3 cells and updates 3 in each of 2
// rows, step 1 divides 2 and updates 2 in each of 2.
static_assert(gauss_jordan_multiply_adds(3) == (3 + 2 * 3) + (2 + 2 * 2));
