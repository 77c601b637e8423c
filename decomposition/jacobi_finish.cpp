// jacobi_finish -- one-sided Jacobi on A V from the refined V, then
// sigma = the norms of the columns and U their directions
#include "jacobi_finish.hpp"
#include "one_sided_jacobi.hpp"
#include "linalg.hpp"

#include <vector>

namespace decomposition_detail {

namespace {

// A refined V leaves couplings of about 2^-4096 sigma_1 / sigma_j, which
// each sweep squares; the rest is the sweep that finds nothing to rotate.
constexpr int sweep_cap = 30;

// The stopping level of the rotations, 32 bits above the precision's last:
// far below 2^-4096, and above the rounding noise of a dot product of
// thousands of terms, which no rotation removes.
constexpr int tolerance_guard_bits = 32;

// The columns of a v as the rows of the result: cell (j, i) is row i of a
// times column j of V, one thread per cell.
mpfr_matrix columns_of_product(const mpfr_matrix& a, const mpfr_matrix& vt)
{
    const std::uint64_t m = a.rows(), n = a.cols();
    const mpfr_prec_t p = vt.precision();
    mpfr_matrix gt(n, m, p);
#pragma omp parallel if (worth_a_parallel_region(m * n * n))
    {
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

} // namespace

bool jacobi_finish(const mpfr_matrix& a, mpfr_matrix& vt, mpfr_matrix& ut, mpfr_matrix& sigma)
{
    const std::uint64_t m = a.rows(), n = a.cols();
    const mpfr_prec_t p = vt.precision();
    ut = columns_of_product(a, vt);
    mpfr_t tol, floor, x;
    mpfr_inits2(p, tol, floor, x, static_cast<mpfr_ptr>(nullptr));
    mpfr_set_ui_2exp(tol, 1, -(p - tolerance_guard_bits), MPFR_RNDN);
    mpfr_set_zero(floor, 1);
    const bool converged = orthogonalise_rows(ut, vt, tol, floor, sweep_cap);
    sigma = mpfr_matrix(n, 1, p);
    std::vector<bool> kept(n, false);
    for (std::uint64_t k = 0; k < n; ++k) {
        dot(x, ut.row(k), ut.row(k), m, floor);
        if (mpfr_zero_p(x))
            continue;
        mpfr_sqrt(sigma.at(k, 0), x, MPFR_RNDN);
        mpfr_rec_sqrt(x, x, MPFR_RNDN);
        for (std::uint64_t l = 0; l < m; ++l)
            mpfr_mul(ut.at(k, l), ut.at(k, l), x, MPFR_RNDN);
        kept[k] = true;
    }
    orthonormal_rows(ut, 0, kept);
    mpfr_clears(tol, floor, x, static_cast<mpfr_ptr>(nullptr));
    return converged;
}

} // namespace decomposition_detail
