// block_svd -- one-sided Jacobi on the columns of a small block, then its left
// factor orthonormalised and completed
#include "cluster_jacobi.hpp"
#include "one_sided_jacobi.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

constexpr int sweep_cap = 60;

} // namespace

void block_svd(const mpfr_matrix& b, mpfr_srcptr negligible, mpfr_matrix& left, mpfr_matrix& right)
{
    const std::uint64_t c = b.rows();
    const mpfr_prec_t p = b.precision();
    mpfr_t tol, x, none;
    mpfr_inits2(p, tol, x, none, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui_2exp(tol, 1, -(p - 16), MPFR_RNDN);
    mpfr_set_zero(none, 1);
    // The columns of b as rows.
    mpfr_matrix cols(c, c, p);
    for (std::uint64_t i = 0; i < c; ++i)
        for (std::uint64_t j = 0; j < c; ++j)
            mpfr_set(cols.at(j, i), b.at(i, j), MPFR_RNDN);
    mpfr_matrix r(c, c, p);
    for (std::uint64_t i = 0; i < c; ++i)
        mpfr_set_ui(r.at(i, i), 1, MPFR_RNDN);
    orthogonalise_rows(cols, r, tol, negligible, none, sweep_cap);
    // Decreasing column norms; the left factor's rows are the columns' directions.
    mpfr_matrix norms(c, 1, p);
    for (std::uint64_t k = 0; k < c; ++k)
        dot(norms.at(k, 0), cols.row(k), cols.row(k), c, x);
    std::vector<std::uint64_t> order(c);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t y, std::uint64_t z) {
        return mpfr_cmp(norms.at(y, 0), norms.at(z, 0)) > 0;
    });
    left = mpfr_matrix(c, c, p);
    right = mpfr_matrix(c, c, p);
    for (std::uint64_t k = 0; k < c; ++k)
        for (std::uint64_t l = 0; l < c; ++l) {
            mpfr_set(left.at(k, l), cols.at(order[k], l), MPFR_RNDN);
            mpfr_set(right.at(k, l), r.at(order[k], l), MPFR_RNDN);
        }
    // Directions that keep a quarter of their length; unit vectors for the rest.
    orthonormal_rows(left, 0.25, std::vector<bool>(c, false));
    mpfr_clears(tol, x, none, static_cast<mpfr_ptr>(nullptr));
}

} // namespace decomposition_detail
