// block_svd -- one-sided Jacobi on the columns of a small block, then its left
// factor orthonormalised and completed
#include "cluster_jacobi.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

constexpr int sweep_cap = 60;

// Scratch numbers of one precision, made once per block.
struct jacobi_scratch {
    explicit jacobi_scratch(mpfr_prec_t p)
    {
        for (auto* number : {alpha, beta, gamma, zeta, t, c, s, x, y, tol, floor})
            mpfr_init2(number, p);
    }
    ~jacobi_scratch()
    {
        for (auto* number : {alpha, beta, gamma, zeta, t, c, s, x, y, tol, floor})
            mpfr_clear(number);
    }
    jacobi_scratch(const jacobi_scratch&) = delete;
    jacobi_scratch& operator=(const jacobi_scratch&) = delete;
    mpfr_t alpha, beta, gamma, zeta, t, c, s, x, y, tol, floor;
};

// Rows i and j of m become c row_i - s row_j and s row_i + c row_j.
void rotate_rows(mpfr_matrix& m, std::uint64_t i, std::uint64_t j, jacobi_scratch& w)
{
    for (std::uint64_t l = 0; l < m.cols(); ++l) {
        mpfr_mul(w.x, w.c, m.at(i, l), MPFR_RNDN);
        mpfr_mul(w.y, w.s, m.at(j, l), MPFR_RNDN);
        mpfr_sub(w.x, w.x, w.y, MPFR_RNDN);
        mpfr_mul(w.y, w.s, m.at(i, l), MPFR_RNDN);
        mpfr_fma(m.at(j, l), w.c, m.at(j, l), w.y, MPFR_RNDN);
        mpfr_set(m.at(i, l), w.x, MPFR_RNDN);
    }
}

// One rotation of the pair (i, j) of columns (rows of cols) when they are not
// yet orthogonal to the precision; whether it rotated.
bool rotate_pair(mpfr_matrix& cols, mpfr_matrix& right, std::uint64_t i, std::uint64_t j, jacobi_scratch& w)
{
    const std::uint64_t c = cols.cols();
    dot(w.alpha, cols.row(i), cols.row(i), c, w.x);
    dot(w.beta, cols.row(j), cols.row(j), c, w.x);
    dot(w.gamma, cols.row(i), cols.row(j), c, w.x);
    if (mpfr_zero_p(w.gamma))
        return false;
    mpfr_mul(w.x, w.alpha, w.beta, MPFR_RNDN);
    mpfr_sqrt(w.x, w.x, MPFR_RNDN);
    mpfr_mul(w.x, w.x, w.tol, MPFR_RNDN);
    if (mpfr_cmpabs(w.gamma, w.x) <= 0)
        return false;
    // Below the floor the pair's coupling is rounding noise of the whole
    // matrix, which no rotation can make smaller.
    mpfr_max(w.x, w.alpha, w.beta, MPFR_RNDN);
    mpfr_sqrt(w.x, w.x, MPFR_RNDN);
    mpfr_mul(w.x, w.x, w.floor, MPFR_RNDN);
    if (mpfr_cmpabs(w.gamma, w.x) <= 0)
        return false;
    // zeta = (beta - alpha) / (2 gamma), t = sign(zeta) / (|zeta| + sqrt(1 + zeta^2)).
    mpfr_sub(w.zeta, w.beta, w.alpha, MPFR_RNDN);
    mpfr_div(w.zeta, w.zeta, w.gamma, MPFR_RNDN);
    mpfr_div_2ui(w.zeta, w.zeta, 1, MPFR_RNDN);
    mpfr_sqr(w.t, w.zeta, MPFR_RNDN);
    mpfr_add_ui(w.t, w.t, 1, MPFR_RNDN);
    mpfr_sqrt(w.t, w.t, MPFR_RNDN);
    mpfr_abs(w.y, w.zeta, MPFR_RNDN);
    mpfr_add(w.t, w.t, w.y, MPFR_RNDN);
    mpfr_ui_div(w.t, 1, w.t, MPFR_RNDN);
    if (mpfr_sgn(w.zeta) < 0)
        mpfr_neg(w.t, w.t, MPFR_RNDN);
    // c = 1 / sqrt(1 + t^2), s = c t; the new column i is c b_i - s b_j.
    mpfr_sqr(w.c, w.t, MPFR_RNDN);
    mpfr_add_ui(w.c, w.c, 1, MPFR_RNDN);
    mpfr_rec_sqrt(w.c, w.c, MPFR_RNDN);
    mpfr_mul(w.s, w.c, w.t, MPFR_RNDN);
    rotate_rows(cols, i, j, w);
    rotate_rows(right, i, j, w);
    return true;
}

// Row k of m made orthogonal to rows 0 ... k-1 (twice) and normalised;
// whether the square of the length it kept exceeds least.
bool orthonormalise_row(mpfr_matrix& m, std::uint64_t k, jacobi_scratch& w, double least)
{
    const std::uint64_t c = m.cols();
    dot(w.alpha, m.row(k), m.row(k), c, w.x);
    if (mpfr_zero_p(w.alpha))
        return false;
    mpfr_rec_sqrt(w.alpha, w.alpha, MPFR_RNDN);
    for (std::uint64_t l = 0; l < c; ++l)
        mpfr_mul(m.at(k, l), m.at(k, l), w.alpha, MPFR_RNDN);
    for (int pass = 0; pass < 2; ++pass)
        for (std::uint64_t q = 0; q < k; ++q) {
            dot(w.gamma, m.row(q), m.row(k), c, w.x);
            for (std::uint64_t l = 0; l < c; ++l) {
                mpfr_mul(w.x, w.gamma, m.at(q, l), MPFR_RNDN);
                mpfr_sub(m.at(k, l), m.at(k, l), w.x, MPFR_RNDN);
            }
        }
    dot(w.alpha, m.row(k), m.row(k), c, w.x);
    if (mpfr_zero_p(w.alpha) || mpfr_cmp_d(w.alpha, least) < 0)
        return false;
    mpfr_rec_sqrt(w.alpha, w.alpha, MPFR_RNDN);
    for (std::uint64_t l = 0; l < c; ++l)
        mpfr_mul(m.at(k, l), m.at(k, l), w.alpha, MPFR_RNDN);
    return true;
}

// The rows of left orthonormal: the directions of the columns where they keep
// half their length, elsewhere the unit vector that the rows before span
// least (1 - sum of their squares in its column, at least (c - k) / c).
void complete_left(mpfr_matrix& left, jacobi_scratch& w)
{
    const std::uint64_t c = left.rows();
    for (std::uint64_t k = 0; k < c; ++k) {
        if (orthonormalise_row(left, k, w, 0.25))
            continue;
        std::uint64_t least_spanned = 0;
        for (std::uint64_t j = 0; j < c; ++j) {
            mpfr_set_zero(w.alpha, 1);
            for (std::uint64_t q = 0; q < k; ++q)
                mpfr_fma(w.alpha, left.at(q, j), left.at(q, j), w.alpha, MPFR_RNDN);
            if (j == 0 || mpfr_cmp(w.alpha, w.beta) < 0) {
                mpfr_set(w.beta, w.alpha, MPFR_RNDN);
                least_spanned = j;
            }
        }
        for (std::uint64_t l = 0; l < c; ++l)
            mpfr_set_ui(left.at(k, l), l == least_spanned ? 1 : 0, MPFR_RNDN);
        orthonormalise_row(left, k, w, 0);
    }
}

} // namespace

void block_svd(const mpfr_matrix& b, mpfr_srcptr negligible, mpfr_matrix& left, mpfr_matrix& right)
{
    const std::uint64_t c = b.rows();
    const mpfr_prec_t p = b.precision();
    jacobi_scratch w(p);
    mpfr_set_ui_2exp(w.tol, 1, -(p - 16), MPFR_RNDN);
    mpfr_set(w.floor, negligible, MPFR_RNDN);
    // The columns of b as rows.
    mpfr_matrix cols(c, c, p);
    for (std::uint64_t i = 0; i < c; ++i)
        for (std::uint64_t j = 0; j < c; ++j)
            mpfr_set(cols.at(j, i), b.at(i, j), MPFR_RNDN);
    mpfr_matrix r(c, c, p);
    for (std::uint64_t i = 0; i < c; ++i)
        mpfr_set_ui(r.at(i, i), 1, MPFR_RNDN);
    for (int sweep = 0; sweep < sweep_cap; ++sweep) {
        bool rotated = false;
        for (std::uint64_t i = 0; i + 1 < c; ++i)
            for (std::uint64_t j = i + 1; j < c; ++j)
                rotated = rotate_pair(cols, r, i, j, w) || rotated;
        if (!rotated)
            break;
    }
    // Decreasing column norms; the left factor's rows are the columns' directions.
    mpfr_matrix norms(c, 1, p);
    for (std::uint64_t k = 0; k < c; ++k)
        dot(norms.at(k, 0), cols.row(k), cols.row(k), c, w.x);
    std::vector<std::uint64_t> order(c);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) {
        return mpfr_cmp(norms.at(x, 0), norms.at(y, 0)) > 0;
    });
    left = mpfr_matrix(c, c, p);
    right = mpfr_matrix(c, c, p);
    for (std::uint64_t k = 0; k < c; ++k)
        for (std::uint64_t l = 0; l < c; ++l) {
            mpfr_set(left.at(k, l), cols.at(order[k], l), MPFR_RNDN);
            mpfr_set(right.at(k, l), r.at(order[k], l), MPFR_RNDN);
        }
    complete_left(left, w);
}

} // namespace decomposition_detail
