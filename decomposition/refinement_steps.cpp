// refine_factors -- Ogita and Aishima's refinement steps
//
//   R = I - U^T U,  S = I - V^T V,  T = U^T A V,
//   sigma_i = t_ii / (1 - (r_ii + s_ii) / 2),
//   f_ij = (sigma_j alpha + sigma_i beta) / (sigma_j^2 - sigma_i^2),
//   g_ij = (sigma_i alpha + sigma_j beta) / (sigma_j^2 - sigma_i^2),
//   alpha = t_ij + sigma_j r_ij, beta = t_ji + sigma_j s_ij,
//   U <- U + U F,  V <- V + V G,
//
// which square the error of U, V and sigma each step. Values closer than the
// error allows to separate form clusters: their pairs are orthogonalised only
// (f_ij = r_ij / 2, g_ij = s_ij / 2), after their block of T is diagonalised
// by a small Jacobi SVD that rotates their columns of U and V. Each step runs
// at about four times the bits the previous one measured. U and V keep the
// bits of their last update and A those of its entries, since a product
// costs its operands' limbs. The dot products of R, S, T and of the updates
// are exact and rounded once, on AVX-512 IFMA digits where the CPU has them
// (digit_rows), else by exact_dot, with the same bits; each entry is formed
// by one thread, so the bits depend on neither the thread count nor the
// product path.
#include "refinement_steps.hpp"
#include "cluster_jacobi.hpp"
#include "digit_rows.hpp"
#include "exact_dot.hpp"
#include "linalg.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

// The step at full precision stops once its error is below this many bits
// (with clusters, which the last update leaves coupled at first order), or
// with one last update from half of them.
constexpr long converged_bits = 4100;
constexpr long last_update_bits = 2100;

struct step_products {
    mpfr_matrix r, s, t, sigma;
    long bits = 0; // -log2 of the error: of R, S and T's off-diagonal part against sigma_1
};

// I - X^T X for the columns of X as the rows of xt.
mpfr_matrix gram_defect(const mpfr_matrix& xt, mpfr_prec_t p)
{
    const std::uint64_t n = xt.rows(), m = xt.cols();
    mpfr_matrix r(n, n, p);
    if (!digit_row_products(r, 0, {xt, 0, n}, {xt, 0, n}, true)) {
#pragma omp parallel if (worth_a_parallel_region(n * n * m))
        {
            dot_scratch scratch;
#pragma omp for schedule(dynamic, 1)
            for (std::uint64_t i = 0; i < n; ++i)
                for (std::uint64_t j = i; j < n; ++j)
                    exact_dot(r.at(i, j), xt.row(i), xt.row(j), m, scratch);
        }
    }
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n * 16))
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = i; j < n; ++j) {
            mpfr_neg(r.at(i, j), r.at(i, j), MPFR_RNDN);
            if (i == j)
                mpfr_add_ui(r.at(i, j), r.at(i, j), 1, MPFR_RNDN);
            else
                mpfr_set(r.at(j, i), r.at(i, j), MPFR_RNDN);
        }
    return r;
}

// The bits from the highest to the lowest bit of any cell: the exponents'
// span and the precision.
mpfr_prec_t bit_span(const mpfr_matrix& x)
{
    bool any = false;
    mpfr_exp_t low = 0, high = 0;
    for (std::uint64_t i = 0; i < x.rows(); ++i)
        for (std::uint64_t j = 0; j < x.cols(); ++j)
            if (!mpfr_zero_p(x.at(i, j))) {
                const mpfr_exp_t e = mpfr_get_exp(x.at(i, j));
                low = any ? std::min(low, e) : e;
                high = any ? std::max(high, e) : e;
                any = true;
            }
    return high - low + x.precision();
}

// U^T a V for the columns of U and V as the rows of ut and vt: a v_j for a
// block of columns j at a time (row j of av), then each column of the block
// against every row of ut, so that only the block of a V is held. An a of
// more bits than p is rounded to p first, as the step needs no more. The
// cells of a V take the bits that hold them exactly where fewer than p do
// (a of doubles, V of the last update's bits), which the products of U^T
// (a V) then cost instead of p.
mpfr_matrix transformed(const mpfr_matrix& a_in, const mpfr_matrix& ut, const mpfr_matrix& vt, mpfr_prec_t p)
{
    mpfr_matrix rounded;
    if (a_in.precision() > p)
        rounded = rounded_copy(a_in, p);
    const mpfr_matrix& a = a_in.precision() > p ? rounded : a_in;
    const std::uint64_t n = ut.rows(), m = a.rows();
    const std::uint64_t block = std::min<std::uint64_t>(
        n, std::max<std::uint64_t>(16, (std::uint64_t(1) << 16) / std::max<std::uint64_t>(m, 1)));
    const mpfr_prec_t exact = bit_span(a) + bit_span(vt) + std::bit_width(m) + 2;
    mpfr_matrix t(n, n, p), av(block, m, std::min(p, exact));
    for (std::uint64_t first = 0; first < n; first += block) {
        const std::uint64_t count = std::min(block, n - first);
        if (!digit_row_products(av, 0, {vt, first, count}, {a, 0, m}, false)) {
#pragma omp parallel if (worth_a_parallel_region(count * m * m))
            {
                dot_scratch scratch;
#pragma omp for collapse(2) schedule(static)
                for (std::uint64_t j = 0; j < count; ++j)
                    for (std::uint64_t i = 0; i < m; ++i)
                        exact_dot(av.at(j, i), a.row(i), vt.row(first + j), vt.cols(), scratch);
            }
        }
        if (digit_row_products(t, first, {ut, 0, n}, {av, 0, count}, false))
            continue;
#pragma omp parallel if (worth_a_parallel_region(count * m * m))
        {
            dot_scratch scratch;
#pragma omp for collapse(2) schedule(static)
            for (std::uint64_t i = 0; i < n; ++i)
                for (std::uint64_t j = 0; j < count; ++j)
                    exact_dot(t.at(i, first + j), ut.row(i), av.row(j), m, scratch);
        }
    }
    return t;
}

// The exponent of the largest magnitude among the cells, off the diagonal
// only when asked; MPFR_EMIN_MIN for none.
mpfr_exp_t largest_exponent(const mpfr_matrix& m, bool off_diagonal_only)
{
    mpfr_exp_t e = mpfr_get_emin_min();
    for (std::uint64_t i = 0; i < m.rows(); ++i)
        for (std::uint64_t j = 0; j < m.cols(); ++j)
            if (!(off_diagonal_only && i == j) && !mpfr_zero_p(m.at(i, j)))
                e = std::max(e, mpfr_get_exp(m.at(i, j)));
    return e;
}

step_products measure(const mpfr_matrix& a, const mpfr_matrix& ut, const mpfr_matrix& vt, mpfr_prec_t p)
{
    step_products q;
    q.r = gram_defect(ut, p);
    q.s = gram_defect(vt, p);
    q.t = transformed(a, ut, vt, p);
    const std::uint64_t n = a.rows();
    q.sigma = mpfr_matrix(n, 1, p);
    mpfr_t d;
    mpfr_init2(d, p);
    for (std::uint64_t i = 0; i < n; ++i) {
        mpfr_add(d, q.r.at(i, i), q.s.at(i, i), MPFR_RNDN);
        mpfr_div_2ui(d, d, 1, MPFR_RNDN);
        mpfr_ui_sub(d, 1, d, MPFR_RNDN);
        mpfr_div(q.sigma.at(i, 0), q.t.at(i, i), d, MPFR_RNDN);
    }
    mpfr_clear(d);
    const mpfr_exp_t floor = mpfr_get_emin_min();
    mpfr_exp_t e = std::max(largest_exponent(q.r, false), largest_exponent(q.s, false));
    const mpfr_exp_t off = largest_exponent(q.t, true), top = largest_exponent(q.sigma, false);
    if (off != floor)
        e = std::max(e, top == floor ? mpfr_exp_t(0) : off - top);
    q.bits = e == floor ? static_cast<long>(p) : std::min(static_cast<long>(p), static_cast<long>(-e));
    return q;
}

// The cluster of each value: the values in decreasing order, a new cluster
// where the gap to the next exceeds sigma_1 2^-(bits / 3).
std::vector<std::uint64_t> clusters_of(const mpfr_matrix& sigma, long bits, bool& any)
{
    const std::uint64_t n = sigma.rows();
    std::vector<std::uint64_t> order(n), cluster(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::uint64_t x, std::uint64_t y) {
        return mpfr_cmp(sigma.at(x, 0), sigma.at(y, 0)) > 0;
    });
    mpfr_t tau, gap;
    mpfr_inits2(sigma.precision(), tau, gap, static_cast<mpfr_ptr>(nullptr));
    mpfr_abs(tau, sigma.at(order[0], 0), MPFR_RNDN);
    mpfr_div_2ui(tau, tau, static_cast<unsigned long>(std::max(bits, 0L) / 3), MPFR_RNDN);
    any = false;
    std::uint64_t id = 0;
    cluster[order[0]] = 0;
    for (std::uint64_t k = 1; k < n; ++k) {
        mpfr_sub(gap, sigma.at(order[k - 1], 0), sigma.at(order[k], 0), MPFR_RNDN);
        if (mpfr_cmp(gap, tau) > 0)
            ++id;
        else
            any = true;
        cluster[order[k]] = id;
    }
    mpfr_clears(tau, gap, static_cast<mpfr_ptr>(nullptr));
    return cluster;
}

// The rows idx of xt become w * (those rows), w's rows the new combinations.
void rotate_rows(mpfr_matrix& xt, const std::vector<std::uint64_t>& idx, const mpfr_matrix& w)
{
    const std::uint64_t c = idx.size(), m = xt.cols();
    const mpfr_prec_t p = xt.precision();
    mpfr_matrix old(c, m, p);
    for (std::uint64_t a = 0; a < c; ++a)
        for (std::uint64_t l = 0; l < m; ++l)
            mpfr_set(old.at(a, l), xt.at(idx[a], l), MPFR_RNDN);
#pragma omp parallel if (worth_a_parallel_region(c * c * m))
    {
        mpfr_t sum;
        mpfr_init2(sum, p);
        dot_scratch scratch;
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t a = 0; a < c; ++a)
            for (std::uint64_t l = 0; l < m; ++l) {
                exact_dot(sum, w.row(a), 1, old.at(0, l), old.cols(), c, scratch);
                mpfr_set(xt.at(idx[a], l), sum, MPFR_RNDN);
            }
        mpfr_clear(sum);
    }
}

// Each cluster's block of T diagonalised by rotating its columns of U and V.
void resolve_clusters(const step_products& q, const std::vector<std::uint64_t>& cluster, mpfr_matrix& ut,
                      mpfr_matrix& vt)
{
    const std::uint64_t n = cluster.size();
    std::vector<std::vector<std::uint64_t>> members(*std::max_element(cluster.begin(), cluster.end()) + 1);
    for (std::uint64_t i = 0; i < n; ++i)
        members[cluster[i]].push_back(i);
    // The rounding level of the step against sigma_1.
    mpfr_t negligible;
    mpfr_init2(negligible, q.t.precision());
    mpfr_set_zero(negligible, 1);
    for (std::uint64_t i = 0; i < n; ++i)
        if (mpfr_cmpabs(q.sigma.at(i, 0), negligible) > 0)
            mpfr_abs(negligible, q.sigma.at(i, 0), MPFR_RNDN);
    mpfr_div_2si(negligible, negligible, q.t.precision() - 8, MPFR_RNDN);
    for (const auto& idx : members) {
        if (idx.size() < 2)
            continue;
        mpfr_matrix b(idx.size(), idx.size(), q.t.precision());
        for (std::uint64_t x = 0; x < idx.size(); ++x)
            for (std::uint64_t y = 0; y < idx.size(); ++y)
                mpfr_set(b.at(x, y), q.t.at(idx[x], idx[y]), MPFR_RNDN);
        mpfr_matrix left, right;
        block_svd(b, negligible, left, right);
        rotate_rows(ut, idx, left);
        rotate_rows(vt, idx, right);
    }
    mpfr_clear(negligible);
}

// f_ij and g_ij of a pair in different clusters, from r_ij, s_ij, t_ij and
// t_ji; w holds four numbers of the step's precision.
void pair_corrections(mpfr_ptr f, mpfr_ptr g, mpfr_srcptr si, mpfr_srcptr sj, mpfr_srcptr rij, mpfr_srcptr sij,
                      mpfr_srcptr tij, mpfr_srcptr tji, mpfr_ptr w)
{
    mpfr_ptr alpha = w, beta = w + 1, x = w + 2, d = w + 3;
    mpfr_fma(alpha, sj, rij, tij, MPFR_RNDN);
    mpfr_fma(beta, sj, sij, tji, MPFR_RNDN);
    mpfr_sqr(d, sj, MPFR_RNDN);
    mpfr_sqr(x, si, MPFR_RNDN);
    mpfr_sub(d, d, x, MPFR_RNDN);
    mpfr_mul(x, sj, alpha, MPFR_RNDN);
    mpfr_fma(x, si, beta, x, MPFR_RNDN);
    mpfr_div(f, x, d, MPFR_RNDN);
    mpfr_mul(x, si, alpha, MPFR_RNDN);
    mpfr_fma(x, sj, beta, x, MPFR_RNDN);
    mpfr_div(g, x, d, MPFR_RNDN);
}

// The first-order corrections of the step in place of the products they
// come from: F over R, G over S. Both entries of a pair are formed by one
// thread from r_ij, s_ij, t_ij and t_ji (R and S are symmetric); a pair in
// one cluster is only orthogonalised, f_ij = r_ij / 2, g_ij = s_ij / 2.
void form_corrections(step_products& q, const std::vector<std::uint64_t>& cluster)
{
    const std::uint64_t n = cluster.size();
    const mpfr_prec_t p = q.t.precision();
#pragma omp parallel if (worth_a_parallel_region(n * n * 16))
    {
        __mpfr_struct w[4];
        mpfr_t rij, sij;
        for (auto& x : w)
            mpfr_init2(&x, p);
        mpfr_inits2(p, rij, sij, static_cast<mpfr_ptr>(nullptr));
#pragma omp for schedule(dynamic, 1)
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = i; j < n; ++j) {
                if (cluster[i] == cluster[j]) {
                    for (mpfr_matrix* x : {&q.r, &q.s}) {
                        mpfr_div_2ui(x->at(i, j), x->at(i, j), 1, MPFR_RNDN);
                        if (i != j)
                            mpfr_div_2ui(x->at(j, i), x->at(j, i), 1, MPFR_RNDN);
                    }
                    continue;
                }
                mpfr_set(rij, q.r.at(i, j), MPFR_RNDN);
                mpfr_set(sij, q.s.at(i, j), MPFR_RNDN);
                mpfr_srcptr si = q.sigma.at(i, 0), sj = q.sigma.at(j, 0);
                pair_corrections(q.r.at(i, j), q.s.at(i, j), si, sj, rij, sij, q.t.at(i, j), q.t.at(j, i), w);
                pair_corrections(q.r.at(j, i), q.s.at(j, i), sj, si, rij, sij, q.t.at(j, i), q.t.at(i, j), w);
            }
        for (auto& x : w)
            mpfr_clear(&x);
        mpfr_clears(rij, sij, static_cast<mpfr_ptr>(nullptr));
    }
}

// X <- X + X F for the columns of X as the rows of xt, the sum at precision
// p. X F is only as large as F, so it is formed at the bits that its sum
// with X keeps: p less the binades of max |F| below 1, and a few guard
// bits. F is consumed.
void apply_correction(mpfr_matrix& xt, mpfr_matrix& f, mpfr_prec_t p)
{
    const std::uint64_t n = xt.rows(), m = xt.cols();
    const mpfr_exp_t e = std::min<mpfr_exp_t>(largest_exponent(f, false), 0);
    const mpfr_prec_t q = std::clamp<mpfr_prec_t>(p + e + 64, 64, p);
    // Both transposed, so that each dot product runs along two rows; each
    // sum exact and rounded once to q bits.
    const mpfr_matrix fq = rounded_copy(f, q, true), xq = rounded_copy(xt, q, true);
    f = mpfr_matrix();
    xt.set_precision(p);
    if (digit_row_products(xt, 0, {fq, 0, n}, {xq, 0, m}, false, q))
        return;
#pragma omp parallel if (worth_a_parallel_region(n * n * m))
    {
        mpfr_t sum;
        mpfr_init2(sum, q);
        dot_scratch scratch;
#pragma omp for collapse(2) schedule(static)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t l = 0; l < m; ++l) {
                exact_dot(sum, fq.row(j), xq.row(l), n, scratch);
                mpfr_add(xt.at(j, l), xt.at(j, l), sum, MPFR_RNDN);
            }
        mpfr_clear(sum);
    }
}

// The precision of the step after one that measured `bits`: it measures an
// error of about 2 bits and updates to 4 bits. Where that step is not the
// last but its update reaches the last one's start, it needs no more than
// that start and a margin: the last step then multiplies U and V of fewer
// bits, and its update, which costs the bits the start lacks, balances them.
mpfr_prec_t next_precision(long bits)
{
    const mpfr_prec_t next = 4 * static_cast<mpfr_prec_t>(bits) + 64;
    if (2 * bits < last_update_bits)
        return std::min<mpfr_prec_t>(next, last_update_bits + 192);
    return next;
}

} // namespace

bool refine_factors(const mpfr_matrix& a, mpfr_matrix& ut, mpfr_matrix& vt, mpfr_matrix& sigma, int step_cap)
{
    mpfr_prec_t p = 128;
    ut.set_precision(p);
    vt.set_precision(p);
    for (int step = 0; step < step_cap; ++step) {
        refit_team();
        // U and V keep the bits of the last update: MPFR multiplies by the
        // operands' precision, and the products are exact or nearly at p.
        step_products q = measure(a, ut, vt, p);
        bool clustered = false;
        const auto cluster = clusters_of(q.sigma, q.bits, clustered);
        if (clustered) {
            ut.set_precision(p);
            vt.set_precision(p);
            resolve_clusters(q, cluster, ut, vt);
            q = step_products{};
            q = measure(a, ut, vt, p);
        }
        const bool full = p == refinement_precision;
        sigma = rounded_copy(q.sigma, p);
        if (full && q.bits >= converged_bits)
            return true;
        form_corrections(q, cluster);
        q.t = mpfr_matrix();
        apply_correction(ut, q.r, p);
        apply_correction(vt, q.s, p);
        if (full && q.bits >= last_update_bits && !clustered)
            return true;
        p = std::clamp(next_precision(q.bits), p, refinement_precision);
    }
    return false;
}

} // namespace decomposition_detail
