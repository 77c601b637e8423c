// orthogonalise_rows, orthonormal_rows -- one-sided Jacobi in round-robin
// order, and the completion of its directions to an orthonormal set
//
// A pair (i, j) with a = |g_i|^2, b = |g_j|^2, c = g_i . g_j is rotated by
//   zeta = (b - a) / (2 c),  t = sign(zeta) / (|zeta| + sqrt(1 + zeta^2)),
//   cos = 1 / sqrt(1 + t^2),  sin = cos t,
//   g_i <- cos g_i - sin g_j,  g_j <- sin g_i + cos g_j,
// the smaller of the two angles that make the pair orthogonal. Each new row
// is formed from the two old ones alone, with an error relative to them, so a
// row-graded G keeps the relative accuracy of its small rows.
#include "one_sided_jacobi.hpp"
#include "linalg.hpp"

#include <algorithm>
#include <utility>

namespace decomposition_detail {

namespace {

struct rotation_scratch {
    explicit rotation_scratch(mpfr_prec_t p)
    {
        for (auto* number : {gamma, zeta, t, c, s, x, y})
            mpfr_init2(number, p);
    }
    ~rotation_scratch()
    {
        for (auto* number : {gamma, zeta, t, c, s, x, y})
            mpfr_clear(number);
    }
    rotation_scratch(const rotation_scratch&) = delete;
    rotation_scratch& operator=(const rotation_scratch&) = delete;
    mpfr_t gamma, zeta, t, c, s, x, y;
};

// Rows i and j of m become c row_i - s row_j and s row_i + c row_j.
void rotate_rows(mpfr_matrix& m, std::uint64_t i, std::uint64_t j, rotation_scratch& w)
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

// Whether the pair is coupled beyond both tests; a zero row never is, nor
// a pair of rows of norms at most sqrt(noise2).
bool coupled(mpfr_srcptr a, mpfr_srcptr b, mpfr_srcptr tol, mpfr_srcptr floor, mpfr_srcptr noise2,
             rotation_scratch& w)
{
    if (mpfr_zero_p(w.gamma) || (mpfr_cmp(a, noise2) <= 0 && mpfr_cmp(b, noise2) <= 0))
        return false;
    mpfr_mul(w.x, a, b, MPFR_RNDN);
    mpfr_sqrt(w.x, w.x, MPFR_RNDN);
    mpfr_mul(w.x, w.x, tol, MPFR_RNDN);
    if (mpfr_cmpabs(w.gamma, w.x) <= 0)
        return false;
    // Below the floor the coupling is rounding noise of the whole matrix,
    // which no rotation can make smaller.
    mpfr_max(w.x, a, b, MPFR_RNDN);
    mpfr_sqrt(w.x, w.x, MPFR_RNDN);
    mpfr_mul(w.x, w.x, floor, MPFR_RNDN);
    return mpfr_cmpabs(w.gamma, w.x) > 0;
}

// One rotation of rows i and j when they are coupled; their squared norms
// in norms are formed again from the new rows. Whether it rotated.
bool rotate_pair(mpfr_matrix& gt, mpfr_matrix& vt, mpfr_matrix& norms, std::uint64_t i, std::uint64_t j,
                 mpfr_srcptr tol, mpfr_srcptr floor, mpfr_srcptr noise2, rotation_scratch& w)
{
    const std::uint64_t m = gt.cols();
    mpfr_ptr a = norms.at(i, 0), b = norms.at(j, 0);
    dot(w.gamma, gt.row(i), gt.row(j), m, w.x);
    if (!coupled(a, b, tol, floor, noise2, w))
        return false;
    mpfr_sub(w.zeta, b, a, MPFR_RNDN);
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
    mpfr_sqr(w.c, w.t, MPFR_RNDN);
    mpfr_add_ui(w.c, w.c, 1, MPFR_RNDN);
    mpfr_rec_sqrt(w.c, w.c, MPFR_RNDN);
    mpfr_mul(w.s, w.c, w.t, MPFR_RNDN);
    rotate_rows(gt, i, j, w);
    rotate_rows(vt, i, j, w);
    // Formed again, not updated by t c: a row that the rotation makes small
    // keeps its norm to relative accuracy.
    dot(a, gt.row(i), gt.row(i), m, w.x);
    dot(b, gt.row(j), gt.row(j), m, w.x);
    return true;
}

// The pair of slot `slot` in stage `stage` of the round-robin ordering of
// `players` (even) rows: the last row fixed, the others turning.
std::pair<std::uint64_t, std::uint64_t> round_robin_pair(std::uint64_t stage, std::uint64_t slot,
                                                         std::uint64_t players)
{
    const std::uint64_t turning = players - 1;
    if (slot == 0)
        return {stage, turning};
    const std::uint64_t x = (stage + slot) % turning, y = (stage + turning - slot) % turning;
    return {std::min(x, y), std::max(x, y)};
}

// Row k of x less its components along the rows marked done (orthonormal):
// every coefficient first, then every cell, each by one thread in a fixed
// order (classical Gram-Schmidt, which the caller applies twice).
void project_out(mpfr_matrix& x, std::uint64_t k, const std::vector<bool>& done)
{
    const std::uint64_t n = x.rows(), c = x.cols();
    const mpfr_prec_t p = x.precision();
    mpfr_matrix coefficient(n, 1, p);
#pragma omp parallel if (worth_a_parallel_region(n * c))
    {
        mpfr_t t, sum;
        mpfr_inits2(p, t, sum, static_cast<mpfr_ptr>(nullptr));
#pragma omp for schedule(static)
        for (std::uint64_t q = 0; q < n; ++q)
            if (done[q] && q != k)
                dot(coefficient.at(q, 0), x.row(q), x.row(k), c, t);
#pragma omp for schedule(static)
        for (std::uint64_t l = 0; l < c; ++l) {
            mpfr_set_zero(sum, 1);
            for (std::uint64_t q = 0; q < n; ++q)
                if (done[q] && q != k)
                    mpfr_fma(sum, coefficient.at(q, 0), x.at(q, l), sum, MPFR_RNDN);
            mpfr_sub(x.at(k, l), x.at(k, l), sum, MPFR_RNDN);
        }
        mpfr_clears(t, sum, static_cast<mpfr_ptr>(nullptr));
    }
}

// Row k of x made orthogonal (twice) to the rows marked done and normalised;
// whether the square of the length it kept exceeds least.
bool orthonormalise_row(mpfr_matrix& x, std::uint64_t k, const std::vector<bool>& done, double least,
                        mpfr_ptr d, mpfr_ptr t)
{
    const std::uint64_t c = x.cols();
    dot(d, x.row(k), x.row(k), c, t);
    if (mpfr_zero_p(d))
        return false;
    mpfr_rec_sqrt(d, d, MPFR_RNDN);
    for (std::uint64_t l = 0; l < c; ++l)
        mpfr_mul(x.at(k, l), x.at(k, l), d, MPFR_RNDN);
    project_out(x, k, done);
    project_out(x, k, done);
    dot(d, x.row(k), x.row(k), c, t);
    if (mpfr_zero_p(d) || mpfr_cmp_d(d, least) <= 0)
        return false;
    mpfr_rec_sqrt(d, d, MPFR_RNDN);
    for (std::uint64_t l = 0; l < c; ++l)
        mpfr_mul(x.at(k, l), x.at(k, l), d, MPFR_RNDN);
    return true;
}

// Row k of x: the unit vector that the rows marked done span least (1 minus
// the sum of their squares in its column, at least (c - done) / c).
void least_spanned_unit_vector(mpfr_matrix& x, std::uint64_t k, const std::vector<bool>& done, mpfr_ptr d,
                               mpfr_ptr least)
{
    const std::uint64_t c = x.cols();
    std::uint64_t chosen = 0;
    for (std::uint64_t j = 0; j < c; ++j) {
        mpfr_set_zero(d, 1);
        for (std::uint64_t q = 0; q < x.rows(); ++q)
            if (done[q])
                mpfr_fma(d, x.at(q, j), x.at(q, j), d, MPFR_RNDN);
        if (j == 0 || mpfr_cmp(d, least) < 0) {
            mpfr_set(least, d, MPFR_RNDN);
            chosen = j;
        }
    }
    for (std::uint64_t l = 0; l < c; ++l)
        mpfr_set_ui(x.at(k, l), l == chosen ? 1 : 0, MPFR_RNDN);
}

} // namespace

bool orthogonalise_rows(mpfr_matrix& gt, mpfr_matrix& vt, mpfr_srcptr tol, mpfr_srcptr floor, mpfr_srcptr noise,
                        int sweep_cap)
{
    const std::uint64_t n = gt.rows(), m = gt.cols();
    if (n < 2)
        return true;
    const std::uint64_t players = n + n % 2, slots = players / 2;
    const mpfr_prec_t p = gt.precision();
    mpfr_matrix norms(n, 1, p), noise2(1, 1, p);
    mpfr_sqr(noise2.at(0, 0), noise, MPFR_RNDN);
    for (int sweep = 0; sweep < sweep_cap; ++sweep) {
        std::vector<char> rotated(slots, 0);
#pragma omp parallel if (worth_a_parallel_region(n * m * 8))
        {
            rotation_scratch w(p);
#pragma omp for schedule(static)
            for (std::uint64_t k = 0; k < n; ++k)
                dot(norms.at(k, 0), gt.row(k), gt.row(k), m, w.x);
            for (std::uint64_t stage = 0; stage + 1 < players; ++stage) {
#pragma omp for schedule(static)
                for (std::uint64_t slot = 0; slot < slots; ++slot) {
                    const auto [i, j] = round_robin_pair(stage, slot, players);
                    if (j < n && rotate_pair(gt, vt, norms, i, j, tol, floor, noise2.at(0, 0), w))
                        rotated[slot] = 1;
                }
            }
        }
        if (std::find(rotated.begin(), rotated.end(), 1) == rotated.end())
            return true;
    }
    return false;
}

void orthonormal_rows(mpfr_matrix& x, double least, const std::vector<bool>& fixed)
{
    const mpfr_prec_t p = x.precision();
    mpfr_t d, t;
    mpfr_inits2(p, d, t, static_cast<mpfr_ptr>(nullptr));
    std::vector<bool> done = fixed;
    for (std::uint64_t k = 0; k < x.rows(); ++k) {
        if (fixed[k])
            continue;
        if (!orthonormalise_row(x, k, done, least, d, t)) {
            least_spanned_unit_vector(x, k, done, d, t);
            orthonormalise_row(x, k, done, 0, d, t);
        }
        done[k] = true;
    }
    mpfr_clears(d, t, static_cast<mpfr_ptr>(nullptr));
}

} // namespace decomposition_detail
