// jacobi_svd -- one-sided Jacobi on the columns of G, then sigma the
// largest column norms and their directions
#include "jacobi_svd.hpp"
#include "one_sided_jacobi.hpp"
#include "linalg.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

// A graded G, or A V from a refined V, needs a few sweeps: each squares the
// couplings between columns of different norms.
constexpr int sweep_cap = 40;

// The stopping level of the rotations, 32 bits above the precision's last:
// far below 2^-4096, and above the rounding noise of a dot product of
// thousands of terms, which no rotation removes.
constexpr int tolerance_guard_bits = 32;

} // namespace

// Entry (j, i) of the result is row i of a times row j of vt. Since vt holds the columns of V as
// rows, both operands run through consecutive memory with stride 1. Each (j, i) pair writes its
// own cell, so the threads share nothing they write.
mpfr_matrix columns_of_product(const mpfr_matrix& a, const mpfr_matrix& vt)
{
    const std::uint64_t m = a.rows(), n = a.cols();
    const mpfr_prec_t p = vt.precision();
    mpfr_matrix gt(n, m, p);
#pragma omp parallel if (worth_a_parallel_region(m * n * n))
    {
        // One scratch number per thread: dot overwrites it at every term.
        mpfr_t product;
        mpfr_init2(product, p);
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t i = 0; i < m; ++i)
                dot(gt.at(j, i), a.row(i), vt.row(j), n, product);
        mpfr_clear(product);
    }
    return gt;
}

void orthonormalise(mpfr_matrix& vt)
{
    const std::uint64_t n = vt.rows(), l = vt.cols();
    const mpfr_prec_t p = vt.precision();
    mpfr_matrix half_defect(n, n, p); // (I - V^T V) / 2
    // Starts below every exponent a number can have, so a defect that is exactly zero everywhere
    // takes the early return.
    mpfr_exp_t largest = mpfr_get_emin_min();
#pragma omp parallel if (worth_a_parallel_region(n * n * l))
    {
        mpfr_t product;
        mpfr_init2(product, p);
#pragma omp for schedule(dynamic, 1)
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j) {
                // Holds v_i . v_j at first, then its negation, plus 1 on the diagonal, then half
                // of that.
                mpfr_ptr d = half_defect.at(i, j);
                dot(d, vt.row(i), vt.row(j), l, product);
                mpfr_neg(d, d, MPFR_RNDN);
                if (i == j)
                    mpfr_add_ui(d, d, 1, MPFR_RNDN);
                mpfr_div_2ui(d, d, 1, MPFR_RNDN);
            }
        mpfr_clear(product);
    }
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            if (!mpfr_zero_p(half_defect.at(i, j)))
                largest = std::max(largest, mpfr_get_exp(half_defect.at(i, j)));
    // An exponent e means a magnitude below 2^e. At p = 4096 the return needs largest <= -4033,
    // that is every half defect below 2^-4033, and vt then keeps its bits.
    if (largest < -(p - 64))
        return;
    // Every new row combines all the old rows, so the update needs a second matrix; writing into
    // vt would feed changed rows to later products.
    mpfr_matrix next(n, l, p);
#pragma omp parallel if (worth_a_parallel_region(n * n * l))
    {
        mpfr_t product, sum;
        mpfr_inits2(p, product, sum, static_cast<mpfr_ptr>(nullptr));
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t x = 0; x < l; ++x) {
                // Row j of half_defect (stride 1) times column x of vt (stride l, one row further
                // per term) gives only the correction, which is then added to the old entry.
                dot(sum, half_defect.row(j), 1, vt.at(0, x), l, n, product);
                mpfr_add(next.at(j, x), vt.at(j, x), sum, MPFR_RNDN);
            }
        mpfr_clears(product, sum, static_cast<mpfr_ptr>(nullptr));
    }
    vt = std::move(next);
}

mpfr_matrix identity_matrix(std::uint64_t n, mpfr_prec_t p)
{
    mpfr_matrix x(n, n, p);
    for (std::uint64_t i = 0; i < n; ++i)
        mpfr_set_ui(x.at(i, i), 1, MPFR_RNDN);
    return x;
}

// gt is taken by value because the rotations overwrite it; the matrix has no copy constructor, so
// a caller hands over its own.
bool jacobi_svd(mpfr_matrix gt, mpfr_matrix& wt, std::uint64_t keep, mpfr_srcptr noise, mpfr_matrix& directions,
                mpfr_matrix& sigma)
{
    const std::uint64_t k = gt.rows(), l = gt.cols(), c = wt.cols();
    const mpfr_prec_t p = gt.precision();
    mpfr_t tol, x, floor;
    mpfr_inits2(p, tol, x, floor, static_cast<mpfr_ptr>(nullptr));
    // At p = 4096 this is 2^-4064.
    mpfr_set_ui_2exp(tol, 1, -(p - tolerance_guard_bits), MPFR_RNDN);
    mpfr_set_zero(floor, 1);
    const bool converged = orthogonalise_rows(gt, wt, tol, floor, noise, sweep_cap);
    mpfr_matrix norms(k, 1, p);
    for (std::uint64_t j = 0; j < k; ++j) {
        // The norms can be read only after the rotations, once the rows of gt are orthogonal; x is
        // merely the scratch product here.
        dot(norms.at(j, 0), gt.row(j), gt.row(j), l, x);
        mpfr_sqrt(norms.at(j, 0), norms.at(j, 0), MPFR_RNDN);
    }
    // Indices are sorted, not rows, and the stable sort keeps equal norms in row order: norms 2,
    // 5, 2 give the order 1, 0, 2.
    std::vector<std::uint64_t> order(k);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) {
        return mpfr_cmp(norms.at(x, 0), norms.at(y, 0)) > 0;
    });
    sigma = mpfr_matrix(keep, 1, p);
    directions = mpfr_matrix(keep, l, p);
    // wt can have another precision than gt; keeping its own makes the copies below exact.
    mpfr_matrix kept_wt(keep, c, wt.precision());
    std::vector<bool> nonzero(keep, false);
    for (std::uint64_t j = 0; j < keep; ++j) {
        const std::uint64_t from = order[j];
        mpfr_set(sigma.at(j, 0), norms.at(from, 0), MPFR_RNDN);
        for (std::uint64_t x = 0; x < c; ++x)
            mpfr_set(kept_wt.at(j, x), wt.at(from, x), MPFR_RNDN);
        // The value stays in sigma, but the row of directions is left at zero and unmarked, so no
        // division by zero or by noise takes place.
        if (mpfr_zero_p(sigma.at(j, 0)) || mpfr_cmp(sigma.at(j, 0), noise) <= 0)
            continue;
        nonzero[j] = true;
        for (std::uint64_t x = 0; x < l; ++x)
            mpfr_div(directions.at(j, x), gt.at(from, x), sigma.at(j, 0), MPFR_RNDN);
    }
    // Must follow the loop: the marks tell which rows already hold a direction and which still
    // need a unit vector.
    orthonormal_rows(directions, 0, nonzero);
    wt = std::move(kept_wt);
    mpfr_clears(tol, x, floor, static_cast<mpfr_ptr>(nullptr));
    // The outputs are filled in even when the sweeps did not converge, so the caller has to look
    // at the result.
    return converged;
}

} // namespace decomposition_detail
