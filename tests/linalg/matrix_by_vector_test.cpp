// matrix_by_vector and its split forms for a work team: worked examples and
// the sequential rounding order of every component
#include "bit_identity.hpp"
#include "forced_product_path.hpp"
#include "forced_team.hpp"
#include "rounding_probes.hpp"
#include "kernel_teams.hpp"
#include "matrix_vector_passes.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace {

hp_matrix as_column(const hp_vector& x)
{
    hp_matrix m(x.size(), hp_vector(x.size()));
    for (std::uint64_t r = 0; r < x.size(); ++r)
        m[r][0] = x[r];
    return m;
}

TEST(MatrixByVector, MatchesWorkedExamplesAndRoundingProbes)
{
    struct vector_case {
        const char* name;
        hp_matrix m;
        hp_vector x;
        hp_vector expected;
    };
    const vector_case cases[] = {
        {"Empty", {}, {}, {}},
        {"TwoByTwo", matrix_of({{1, 2}, {3, 4}}), vector_of({5, 6}), vector_of({17, 39})},
        {"NegativeZeroProductSumsToPlusZero", matrix_of({{-0.0}}), vector_of({1}), vector_of({0.0})},
        {"ZeroTimesInfinityIsNaN", matrix_of({{0, 1}, {1, 1}}), vector_of({inf_d, 1}), vector_of({nan_d, inf_d})},
        {"RoundsEachProductBeforeAdding", fused_probe_first(), {a_wide, c_wide}, vector_of({0.0, 0})},
        {"AddsTermsInAscendingOrder", order_probe_first(), vector_of({1, 1, 1}), vector_of({1, 0, 0})},
    };
    for (const vector_case& c : cases) {
        for (hp_vector y : {hp_vector{}, hp_vector(7, hp_float(nan_d))}) {
            matrix_by_vector(c.m, c.x, y);
            EXPECT_TRUE(same_bits_any_nan(y, c.expected)) << c.name;
        }
    }
}

TEST(MatrixByVectorRandom, EveryComponentFollowsTheSequentialRoundingOrder)
{
    const hp_matrix m = random_matrix(7, 31);
    const hp_vector x = random_vector(7, 32);
    hp_vector y;
    matrix_by_vector(m, x, y);
    const hp_matrix column = as_column(x);
    ASSERT_EQ(y.size(), 7u);
    for (std::uint64_t r = 0; r < 7; ++r)
        EXPECT_TRUE(same_bits(y[r], sequential_dot(m[r], column, 0))) << "row " << r;
}

// The passes of a work team over matrices of order 13 (rows of one full block
// of eight columns, then five tail columns in cells of eight rows and a short
// one of five), 16 (full blocks only) and 5 (tail columns only), with a zero
// and an infinity in a full block, a zero in a tail block and zeros in x, so that
// some blocks of both kinds go to the scalar operations: pass 0 converts its
// x, pass 1 takes the y of pass 0 as the lanes that pass 0 left, pass 2 a
// scaled one. Every y must have the bits of matrix_by_vector, and every row
// must be summed once per pass, on every product path and every team size.
TEST(MatrixByVectorTeamPasses, GiveTheBitsOfTheWholeProductOnEveryPathAndTeam)
{
    for (const std::uint64_t n : {13u, 16u, 5u}) {
        hp_matrix m = random_matrix(n, 41);
        m[3][4] = 0;
        m[n - 1][n - 2] = 0;
        if (n > 9)
            m[9][2] = inf_d;
        hp_vector x0 = random_vector(n, 42);
        x0[n / 3] = 0;
        x0[n - 1] = 0;
        std::vector<hp_vector> expected(3);
        matrix_by_vector(m, x0, expected[0]);
        matrix_by_vector(m, expected[0], expected[1]);
        hp_vector scaled = expected[1];
        for (hp_float& c : scaled)
            c = ldexp(c, -3);
        matrix_by_vector(m, scaled, expected[2]);

        for (const auto path : every_product_path()) {
            const forced_product_path forced(path);
            std::vector<int> sizes = every_team_size();
            sizes.push_back(5);
            for (int threads : sizes) {
                const forced_team team_size(threads);
                work_team team(linalg_detail::team_for_matrix_vector_passes(n));
                linalg_detail::matrix_lanes lanes(m);
                linalg_detail::matrix_vector_passes passes(m, lanes);
                hp_matrix products(n, hp_vector(n));
                std::vector<hp_vector> y(3, hp_vector(n, hp_float(nan_d)));
                std::vector<std::atomic<int>> summed(3 * n);
#pragma omp parallel
                if (team.has_this_thread()) {
                    const hp_vector* xs[] = {&x0, &y[0], &scaled};
                    for (std::uint64_t pass = 0; pass < 3; ++pass) {
                        passes.pass(team, *xs[pass], pass == 1, products, y[pass], pass,
                                    [&](std::uint64_t begin, std::uint64_t end) {
                                        for (std::uint64_t r = begin; r < end; ++r)
                                            ++summed[pass * n + r];
                                    });
                        team.wait();
                    }
                }
                const std::string context = "order " + std::to_string(n) + ", " + product_path_name(path) + ", " +
                                            std::to_string(threads) + " threads";
                for (std::uint64_t pass = 0; pass < 3; ++pass)
                    EXPECT_TRUE(same_bits_any_nan(y[pass], expected[pass])) << context << ", pass " << pass;
                for (std::uint64_t r = 0; r < 3 * n; ++r)
                    EXPECT_EQ(summed[r], 1) << context << ", pass " << r / n << " row " << r % n;
            }
        }
    }
}

} // namespace
