// The refinement's check against the exact defects of a table of
// decompositions (refined ones, graded, tall, factors moved by a known
// amount, and ones whose defects every rounding to nearest hides) and
// against the directed form; its bits for every thread count and product
// path.
#include "decomposition_testing.hpp"
#include "error_bounds.hpp"
#include "forced_product_path.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using decomposition_detail::decomposition_quality;
using decomposition_detail::refinement_quality;
using mpfr_bridge::mpfr_view;

// Wide enough that every sum of products of three entries above 2^-20000 is
// exact.
constexpr mpfr_prec_t exact_precision = 80000;

struct exact_number : mpfr_bridge::mpfr_number {
    exact_number() : mpfr_number(exact_precision) {}
};

struct decomposition_case {
    std::string name;
    hp_matrix a, u, v;
    hp_vector sigma;
};

void PrintTo(const decomposition_case& c, std::ostream* out) { *out << c.name; }

// The exact max |M| and ||M||_F^2 of one of the defects.
struct exact_defect {
    exact_number largest, squares;
    void add(mpfr_srcptr entry)
    {
        exact_number magnitude;
        mpfr_abs(magnitude.get(), entry, MPFR_RNDN);
        if (mpfr_cmp(magnitude.get(), largest.get()) > 0)
            mpfr_set(largest.get(), magnitude.get(), MPFR_RNDN);
        mpfr_fma(squares.get(), magnitude.get(), magnitude.get(), squares.get(), MPFR_RNDN);
    }
};

// r = x exactly. (MPFR's macros bind their arguments in statement
// expressions: a view must be named.)
void set_exact(mpfr_ptr r, const hp_float& x)
{
    const mpfr_view v(x, mpfr_bridge::limb_count);
    mpfr_set(r, v.get(), MPFR_RNDN);
}

void add_gram_defect(exact_defect& d, const hp_matrix& x)
{
    const std::size_t k = x[0].size();
    exact_number sum, product, y;
    for (std::size_t a = 0; a < k; ++a)
        for (std::size_t b = 0; b < k; ++b) {
            mpfr_set_si(sum.get(), a == b ? -1 : 0, MPFR_RNDN);
            for (const auto& row : x) {
                set_exact(product.get(), row[a]);
                set_exact(y.get(), row[b]);
                mpfr_mul(product.get(), product.get(), y.get(), MPFR_RNDN);
                mpfr_add(sum.get(), sum.get(), product.get(), MPFR_RNDN);
            }
            d.add(sum.get());
        }
}

void add_residual(exact_defect& d, const decomposition_case& c)
{
    exact_number sum, product, y;
    for (std::size_t i = 0; i < c.a.size(); ++i)
        for (std::size_t j = 0; j < c.a[0].size(); ++j) {
            set_exact(sum.get(), c.a[i][j]);
            for (std::size_t l = 0; l < c.sigma.size(); ++l) {
                set_exact(product.get(), c.u[i][l]);
                set_exact(y.get(), c.sigma[l]);
                mpfr_mul(product.get(), product.get(), y.get(), MPFR_RNDN);
                set_exact(y.get(), c.v[j][l]);
                mpfr_mul(product.get(), product.get(), y.get(), MPFR_RNDN);
                mpfr_sub(sum.get(), sum.get(), product.get(), MPFR_RNDN);
            }
            d.add(sum.get());
        }
}

::testing::AssertionResult at_least(const hp_float& bound, mpfr_srcptr truth, const char* what)
{
    exact_number b;
    set_exact(b.get(), bound);
    if (mpfr_cmp(b.get(), truth) >= 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << " bound 2^" << ilogb(bound) << " below the truth 2^"
                                         << mpfr_get_exp(truth) - 1;
}

// Every measure of q at or above the exact value it bounds.
void expect_above_the_truth(const decomposition_case& c, const svd_quality& q)
{
    exact_defect e, gu, gv;
    add_residual(e, c);
    add_gram_defect(gu, c.u);
    add_gram_defect(gv, c.v);
    EXPECT_TRUE(at_least(q.orthogonality_u, gu.largest.get(), "|U^T U - I|"));
    EXPECT_TRUE(at_least(q.orthogonality_v, gv.largest.get(), "|V^T V - I|"));
    hp_float scale = 0;
    for (const auto& row : c.a)
        for (const auto& x : row)
            scale = std::max(scale, hp_float(abs(x)));
    exact_number scaled, y;
    set_exact(scaled.get(), q.residual);
    set_exact(y.get(), scale);
    mpfr_mul(scaled.get(), scaled.get(), y.get(), MPFR_RNDN);
    if (scale > 0) {
        EXPECT_GE(mpfr_cmp(scaled.get(), e.largest.get()), 0) << "residual bound 2^" << ilogb(q.residual);
    }
    // The bound of every value at or above ||E||_F + s_i (||G_U - I||_F + ||G_V - I||_F).
    exact_number eta, norm, formula;
    mpfr_sqrt(norm.get(), gu.squares.get(), MPFR_RNDN);
    mpfr_sqrt(eta.get(), gv.squares.get(), MPFR_RNDN);
    mpfr_add(eta.get(), eta.get(), norm.get(), MPFR_RNDN);
    mpfr_sqrt(norm.get(), e.squares.get(), MPFR_RNDN);
    for (std::size_t i = 0; i < c.sigma.size(); ++i) {
        set_exact(y.get(), c.sigma[i]);
        mpfr_fma(formula.get(), y.get(), eta.get(), norm.get(), MPFR_RNDN);
        EXPECT_TRUE(at_least(q.error_bounds[i], formula.get(), "error")) << "sigma " << i;
    }
}

// The refinement's own factors of a.
decomposition_case refined(std::string name, const hp_matrix& a)
{
    svd_options options;
    options.method = svd_method::refinement;
    decomposition_case c{std::move(name), a, {}, {}, {}};
    hp_matrix s;
    compute_svd(a, s, c.u, c.v, options);
    for (std::size_t k = 0; k < s.size(); ++k)
        c.sigma.push_back(s[k][k]);
    return c;
}

decomposition_case moved(decomposition_case c, std::string name, hp_matrix decomposition_case::*factor)
{
    c.name = std::move(name);
    (c.*factor)[2][1] += power_of_two(-3990);
    return c;
}

hp_matrix scaled_rows(hp_matrix a, std::size_t from, int exponent)
{
    for (std::size_t i = from; i < a.size(); ++i)
        for (auto& x : a[i])
            x *= pow(hp_float(10), exponent);
    return a;
}

hp_matrix scaled(hp_matrix a, int exponent) { return scaled_rows(std::move(a), 0, exponent); }

// U = [[1, -t], [t, 1]], t = 2^-2050: U^T U = (1 + 2^-4100) I, which rounds to I.
decomposition_case gram_defect_below_the_rounding()
{
    const hp_float t = power_of_two(-2050);
    return {"gram_defect_below_the_rounding", {{2, -t}, {2 * t, 1}}, {{1, -t}, {t, 1}}, identity(2),
            vector_of({2, 1})};
}

// u = s = 1 + 2^-4095: the product u s rounds to a, the exact residual is -2^-8190.
decomposition_case residual_below_the_rounding()
{
    const hp_float x = 1 + power_of_two(-4095);
    return {"residual_below_the_rounding", {{1 + power_of_two(-4094)}}, {{x}}, {{1}}, {x}};
}

std::vector<decomposition_case> cases()
{
    const decomposition_case square = refined("random_square", random_matrix(8, 8, 21));
    return {
        square,
        refined("tall", random_matrix(11, 5, 22)),
        refined("entries_1e_minus_3000_beside_1", scaled_rows(random_matrix(5, 5, 23), 3, -3000)),
        refined("rows_graded_by_1e_minus_100", scaled_rows(scaled_rows(random_matrix(6, 6, 24), 2, -100), 4, -100)),
        refined("entries_near_1e3000", scaled(random_matrix(4, 4, 25), 3000)),
        refined("zero", hp_matrix(3, hp_vector(3))),
        moved(square, "u_entry_moved_by_2_to_minus_3990", &decomposition_case::u),
        moved(square, "v_entry_moved_by_2_to_minus_3990", &decomposition_case::v),
        gram_defect_below_the_rounding(),
        residual_below_the_rounding(),
    };
}

class RefinementQuality : public ::testing::TestWithParam<decomposition_case> {};

// The bounds hold, and they lie at most a factor 64 and 64 (m + n) 2^-4096
// at the scale of each measure (with the range's floor) above the directed
// form's.
TEST_P(RefinementQuality, BoundsTheExactDefectsNearTheDirectedForm)
{
    const decomposition_case& c = GetParam();
    const svd_quality fast = refinement_quality(c.a, c.u, c.sigma, c.v);
    expect_above_the_truth(c, fast);
    const svd_quality directed = decomposition_quality(c.a, c.u, c.sigma, c.v);
    const hp_float slack = 64 * power_of_two(-4096) * (c.a.size() + c.v.size());
    const auto near = [&](const hp_float& f, const hp_float& d, const hp_float& scale) {
        return f <= 64 * d + slack * scale + power_of_two(-16000);
    };
    EXPECT_TRUE(near(fast.residual, directed.residual, 1)) << fast.residual << " " << directed.residual;
    EXPECT_TRUE(near(fast.orthogonality_u, directed.orthogonality_u, 1));
    EXPECT_TRUE(near(fast.orthogonality_v, directed.orthogonality_v, 1));
    for (std::size_t i = 0; i < c.sigma.size(); ++i)
        EXPECT_TRUE(near(fast.error_bounds[i], directed.error_bounds[i], c.sigma[0] * c.a.size()))
            << "sigma " << i << ": " << fast.error_bounds[i] << " against " << directed.error_bounds[i];
}

INSTANTIATE_TEST_SUITE_P(Refinement, RefinementQuality, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return info.param.name; });

// No product of a zero matrix's factors by its zero values reaches the
// range's floor: the values' bounds are 0, as the directed form's.
TEST(RefinementQuality, ZeroValuesOfAZeroMatrixHaveBoundZero)
{
    const decomposition_case c = refined("zero", hp_matrix(4, hp_vector(3)));
    const svd_quality q = refinement_quality(c.a, c.u, c.sigma, c.v);
    EXPECT_TRUE(q.error_bounds == hp_vector(3, 0));
    EXPECT_EQ(q.residual, 0);
}

// W = U S overflows: the directed form, whose range is MPFR's, takes over.
TEST(RefinementQuality, ProductsBeyondTheRangeTakeTheDirectedForm)
{
    const hp_matrix a = {{power_of_two(16383)}}, u = {{2}}, v = {{1}};
    const hp_vector sigma = {power_of_two(16383)};
    const svd_quality fast = refinement_quality(a, u, sigma, v), directed = decomposition_quality(a, u, sigma, v);
    EXPECT_TRUE(fast.error_bounds == directed.error_bounds);
    EXPECT_TRUE(fast.residual == directed.residual);
    EXPECT_TRUE(fast.orthogonality_u == directed.orthogonality_u);
}

TEST(RefinementQuality, BitsDoNotDependOnTheThreadCountOrTheProductPath)
{
    const decomposition_case c = refined("tall", random_matrix(19, 9, 26));
    std::vector<svd_quality> results;
    for (const auto path : every_product_path())
        for (int threads : {1, 4}) {
            const forced_product_path forced(path);
            const thread_count team(threads);
            results.push_back(refinement_quality(c.a, c.u, c.sigma, c.v));
        }
    for (const auto& q : results) {
        EXPECT_TRUE(q.error_bounds == results[0].error_bounds);
        EXPECT_TRUE(q.residual == results[0].residual);
        EXPECT_TRUE(q.orthogonality_u == results[0].orthogonality_u);
        EXPECT_TRUE(q.orthogonality_v == results[0].orthogonality_v);
    }
}

} // namespace
