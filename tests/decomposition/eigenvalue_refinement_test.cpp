// The refinement of eigenvalue estimates: the stopping rule of Halley's
// iteration on model functions, and every level of decompositions whose
// eigenvalues are known exactly (close pairs, a cluster, a wide spread; every
// level below the top one deflated and no longer symmetric).
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "eigenvalue_refinement.hpp"
#include "evd.hpp"
#include "power_iteration.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace decomposition_detail;
using namespace decomposition_testing;

// f(lambda) = lambda^2 - 2 plus up to 2^-noise_exponent of noise, drawn from
// the bits of lambda below 2^-3900, the way rounding noise depends on its
// argument. Records the last point it was evaluated at.
struct square_minus_two {
    int noise_exponent = 0; // 0: no noise
    hp_float* last_point = nullptr;

    last_pivot operator()(const hp_float& lambda) const
    {
        if (last_point)
            *last_point = lambda;
        last_pivot f{lambda * lambda - 2, 2 * lambda, 2};
        if (noise_exponent != 0) {
            const hp_float scaled = ldexp(lambda, 3900);
            f.value += (2 * (scaled - floor(scaled)) - 1) * power_of_two(-noise_exponent);
        }
        return f;
    }
};

TEST(HalleyIteration, ReachesWorkingPrecisionCubically)
{
    const refinement r = halley_iteration(square_minus_two{}, hp_float(1.5));
    EXPECT_TRUE(within_relative(r.value, sqrt(hp_float(2)), -4090));
    // 1.5 is 4 bits off; 12, 36, 108, ... 2916 bits, then one step below 2^-4000
    EXPECT_LE(r.steps, 8u);
}

TEST(HalleyIteration, StopsAtAnExactZero)
{
    const auto linear = [](const hp_float& lambda) { return last_pivot{3 - lambda, -1, 0}; };
    const refinement r = halley_iteration(linear, hp_float(2.5));
    EXPECT_EQ(r.value, 3);
    EXPECT_EQ(r.steps, 1u);
    EXPECT_EQ(r.evaluations, 2u);
    EXPECT_EQ(halley_iteration(linear, hp_float(3)).steps, 0u);
}

// Below 2^-200 the steps follow the noise; the first one that does not shrink
// is discarded, so the value is the last point evaluated.
TEST(HalleyIteration, StopsWhereRoundingNoiseTakesOver)
{
    hp_float last_point;
    const refinement r = halley_iteration(square_minus_two{3000, &last_point}, hp_float(1.5));
    EXPECT_LT(r.steps, refinement_step_limit);
    EXPECT_EQ(r.evaluations, r.steps);
    EXPECT_EQ(r.value, last_point);
    EXPECT_TRUE(within_relative(r.value, sqrt(hp_float(2)), -2990));
}

TEST(HalleyIteration, EndsAfterTheStepLimitAndOnANonFiniteStep)
{
    const auto no_root = [](const hp_float&) { return last_pivot{1, 1, 0}; };
    const refinement wander = halley_iteration(no_root, hp_float(0));
    EXPECT_EQ(wander.steps, refinement_step_limit);
    EXPECT_EQ(wander.value, -hp_float(refinement_step_limit));

    const auto flat = [](const hp_float&) { return last_pivot{1, 0, 0}; };
    const refinement off = halley_iteration(flat, hp_float(0));
    EXPECT_EQ(off.steps, 1u);
    EXPECT_FALSE(isfinite(off.value));
}

struct prescribed_case {
    std::string name;
    std::vector<double> eigenvalues; // 8 of them, decreasing
};

void PrintTo(const prescribed_case& c, std::ostream* out) { *out << c.name; }

class PrescribedEigenvalues : public ::testing::TestWithParam<prescribed_case> {};

// Each level either refines an eigenvalue to 2^-4000 relative, or the guard
// fires and the power iteration's fallback (tolerance 1e-21) leaves an error
// of at most about 1e-21 / (1 - r), r the ratio of the next eigenvalue to the
// one found. A level may find either of two close eigenvalues, so each value
// is matched with the nearest of those not found yet.
TEST_P(PrescribedEigenvalues, EveryLevelIsRefinedToWorkingPrecision)
{
    const auto& d = GetParam().eigenvalues;
    std::vector<eigenvalue_search> levels;
    {
        decomposition_context context{random_sequence(3)};
        context.levels = &levels;
        hp_vector values;
        hp_matrix vectors;
        captured_output marks;
        compute_evd(with_eigenvalues(hp_vector(d.begin(), d.end())), values, vectors, 0, context);
    }

    ASSERT_EQ(levels.size(), d.size());
    std::vector<bool> found(d.size(), false);
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const eigenvalue_search& level = levels[k];
        ASSERT_EQ(level.end, search_end::converged) << "level " << k;
        std::size_t nearest = d.size();
        for (std::size_t j = 0; j < d.size(); ++j)
            if (!found[j] && (nearest == d.size() || abs(level.value - d[j]) < abs(level.value - d[nearest])))
                nearest = j;
        found[nearest] = true;
        const hp_float expected = d[nearest];
        const hp_float error = abs(level.value - expected);
        if (level.refined) {
            EXPECT_LE(error, power_of_two(-4000) * expected) << "level " << k << ", eigenvalue " << d[nearest];
            continue;
        }
        EXPECT_TRUE(level.guard_fired) << "level " << k;
        const double ratio = nearest + 1 < d.size() ? d[nearest + 1] / d[nearest] : 0;
        EXPECT_LE(error, 2e-21 / (1 - ratio)) << "level " << k << ", eigenvalue " << d[nearest];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Spectra, PrescribedEigenvalues,
    ::testing::Values(
        prescribed_case{"pair_1e_minus_6_apart", {4, 1, 1 - 1e-6, 0.5, 0.25, 0.125, 0.0625, 0.01}},
        prescribed_case{"pair_1e_minus_12_apart", {4, 3, 1, 1 - 1e-12, 0.5, 0.25, 0.125, 0.01}},
        prescribed_case{"cluster_of_three", {5, 2, 2 - 2e-7, 2 - 4e-7, 1, 0.5, 0.25, 0.125}},
        prescribed_case{"twenty_decades", {1e10, 1e7, 1e4, 10, 1e-2, 1e-5, 1e-8, 1e-10}}),
    [](const auto& info) { return info.param.name; });

// The guard is a safety net: on the program's own test matrices the
// refinement keeps every level's value, with the same bits whichever form
// the triangular solves take.
TEST(RandomMatrices, EveryLevelIsRefined)
{
    for (unsigned seed : {1u, 2u, 3u, 4u}) {
        const auto a = to_hp(random_test_matrix(seed, 10));
        constexpr int forms = std::size(every_solve_form);
        std::vector<hp_float> values[forms];
        for (int form = 0; form < forms; ++form) {
            std::vector<eigenvalue_search> levels;
            {
                // the same start vectors for both forms
                decomposition_context context{random_sequence(seed)};
                context.levels = &levels;
                context.last_pivot_solves = every_solve_form[form];
                hp_matrix s, u, v;
                captured_output marks;
                decompose_in(context, a, s, u, v);
            }
            for (std::size_t k = 0; k < levels.size(); ++k) {
                EXPECT_TRUE(levels[k].refined) << "seed " << seed << ", level " << k << ", form " << form;
                values[form].push_back(levels[k].value);
            }
        }
        for (int form = 1; form < forms; ++form)
            EXPECT_TRUE(same_bits(values[0], values[form])) << "seed " << seed << ", form " << form;
    }
}

} // namespace
