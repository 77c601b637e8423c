// rounded_copy, mpfr_matrix_of, hp_float_of -- MPFR matrices from and to the
// working precision
#include "mpfr_matrix.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <algorithm>

namespace decomposition_detail {

mpfr_matrix rounded_copy(const mpfr_matrix& m, mpfr_prec_t p, bool transpose)
{
    mpfr_matrix r(transpose ? m.cols() : m.rows(), transpose ? m.rows() : m.cols(), p);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(m.rows() * m.cols() * 16))
    // Each source cell has its own target cell, transposed or not, so the rows can be copied in
    // parallel.
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.cols(); ++j)
            mpfr_set(transpose ? r.at(j, i) : r.at(i, j), m.at(i, j), MPFR_RNDN);
    return r;
}

mpfr_matrix mpfr_matrix_of(const hp_matrix& x, bool transpose)
{
    const std::uint64_t m = x.size();
    const std::uint64_t n = m == 0 ? 0 : x[0].size();
    // At least one bit, so that an empty matrix or one of zeros still gets a limb per cell.
    mpfr_prec_t bits = 1;
    for (const auto& row : x)
        for (const auto& e : row)
            if (mpfr_bridge::is_regular(e))
                bits = std::max(bits, mpfr_min_prec(mpfr_bridge::mpfr_view(e).get()));
    // Rounded up to whole limbs: with 64-bit limbs, 53 bits become 64 and 65 become 128. No entry
    // needs more than p bits, so the copies below round nothing.
    const mpfr_prec_t p = (bits + GMP_NUMB_BITS - 1) / GMP_NUMB_BITS * GMP_NUMB_BITS;
    mpfr_matrix r(transpose ? n : m, transpose ? m : n, p);
    for (std::uint64_t i = 0; i < m; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            const mpfr_bridge::mpfr_view v(x[i][j]);
            mpfr_set(transpose ? r.at(j, i) : r.at(i, j), v.get(), MPFR_RNDN);
        }
    return r;
}

hp_float hp_float_of(mpfr_srcptr x)
{
    hp_float r = 0;
    // Zeros and non-finite values have no exponent to read and leave here; a zero of either sign
    // becomes +0, an infinity keeps its sign.
    if (mpfr_zero_p(x) || !mpfr_number_p(x)) {
        if (!mpfr_zero_p(x))
            r = mpfr_nan_p(x) ? std::numeric_limits<hp_float>::quiet_NaN()
                              : (mpfr_signbit(x) ? -1 : 1) * std::numeric_limits<hp_float>::infinity();
        return r;
    }
    // Beyond the exponent range Boost's own scaling gives inf or 0.
    const mpfr_exp_t e = mpfr_get_exp(x);
    // MPFR's significand lies in [1/2, 1), that of hp_float in [1, 2), hence e - 1. With its
    // exponent set to 1, t has e - 1 = 0, so the inner call takes the direct path and recurses no
    // further.
    if (e - 1 > mpfr_bridge::exponent_max || e - 1 < mpfr_bridge::exponent_min + 1) {
        mpfr_bridge::mpfr_number t;
        mpfr_set(t.get(), x, MPFR_RNDN);
        mpfr_set_exp(t.get(), 1);
        r = hp_float_of(t.get());
        return ldexp(r, static_cast<int>(e - 1));
    }
    r = 1;
    mpfr_t v;
    // v borrows the limbs of r, so mpfr_set rounds straight into them; v owns no memory and must
    // not be cleared.
    mpfr_custom_init_set(v, MPFR_ZERO_KIND, 0, mpfr_bridge::precision, r.backend().bits().limbs());
    mpfr_set(v, x, MPFR_RNDN);
    mpfr_bridge::store(r, v);
    return r;
}

} // namespace decomposition_detail
