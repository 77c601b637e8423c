// compute_svd against the double-precision oracle: every printed digit of S, U
// and V, the layout of S, the sign convention, working precision, and the same
// result for every thread count.
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"
#include "forced_team.hpp"

#include <gtest/gtest.h>
#include <omp.h>

#include <string>

namespace {

using namespace decomposition_testing;
using test_support::compare_with_oracle;

struct factors {
    hp_matrix s, u, v;
};

factors decompose(const double_matrix& a, unsigned seed)
{
    svd_options options;
    options.start_vectors = random_sequence(seed);
    factors f;
    captured_output marks;
    compute_svd(to_hp(a), f.s, f.u, f.v, options);
    return f;
}

hp_matrix transpose(const hp_matrix& m)
{
    hp_matrix t;
    matrix_transpose(m, t);
    return t;
}

hp_matrix product(const hp_matrix& a, const hp_matrix& b)
{
    hp_matrix p;
    matrix_by_matrix(a, b, p);
    return p;
}

struct svd_case {
    std::string name;
    double_matrix a;
};

void PrintTo(const svd_case& c, std::ostream* out) { *out << c.name; }

svd_case random_case(std::size_t n)
{
    return {"random_order_" + std::to_string(n), random_test_matrix(100 + static_cast<unsigned>(n), n)};
}

std::vector<svd_case> svd_cases()
{
    std::vector<svd_case> cases = {
        {"positive_scalar", {{0.25}}},
        {"negative_scalar", {{-3}}},
        {"integers", {{1, 2}, {3, 4}}},
        {"tridiagonal", {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}},
    };
    for (std::size_t n = 1; n <= 12; ++n)
        cases.push_back(random_case(n));
    return cases;
}

class ComputeSvd : public ::testing::TestWithParam<svd_case> {};

TEST_P(ComputeSvd, AgreesWithTheOracleToEveryPrintedDigit)
{
    const auto& a = GetParam().a;
    const auto f = decompose(a, 1);
    EXPECT_EQ(compare_with_oracle(a, printed(f.s), printed(f.u), printed(f.v)), "");
}

TEST_P(ComputeSvd, GivesOrderedDiagonalSAndOrthonormalFactorsToWorkingPrecision)
{
    const auto& a = GetParam().a;
    const std::size_t n = a.size();
    const auto f = decompose(a, 1);

    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i != j) {
                EXPECT_TRUE(f.s[i][j] == 0 && !signbit(f.s[i][j])) << "S[" << i << "][" << j << "]";
            }
        }
    for (std::size_t k = 0; k + 1 < n; ++k)
        EXPECT_GT(f.s[k][k], f.s[k + 1][k + 1]) << "singular values " << k << " and " << k + 1;
    for (std::size_t k = 0; k < n; ++k)
        EXPECT_GT(f.v[n - 1][k], 0) << "last component of column " << k << " of V";

    const hp_float working_precision = power_of_two(-3900);
    const hp_matrix usvt = product(product(f.u, f.s), transpose(f.v));
    EXPECT_LE(max_abs_difference(usvt, to_hp(a)), working_precision);
    EXPECT_LE(max_abs_difference(product(transpose(f.u), f.u), identity(n)), working_precision);
    EXPECT_LE(max_abs_difference(product(transpose(f.v), f.v), identity(n)), working_precision);
}

INSTANTIATE_TEST_SUITE_P(FixedMatrices, ComputeSvd, ::testing::ValuesIn(svd_cases()),
                         [](const auto& info) { return info.param.name; });

// Every kernel of every level on teams of each size, the smallest levels too,
// against the team the run sizes itself.
TEST(ComputeSvdThreads, SameBitsForEveryTeamSize)
{
    const auto a = random_test_matrix(42, 7);
    const auto own = decompose(a, 9);
    for (int threads : every_team_size()) {
        const forced_team team(threads);
        const auto f = decompose(a, 9);
        EXPECT_TRUE(same_bits(f.s, own.s)) << threads << " threads";
        EXPECT_TRUE(same_bits(f.u, own.u)) << threads << " threads";
        EXPECT_TRUE(same_bits(f.v, own.v)) << threads << " threads";
    }
}

// options.threads sizes the call's regions and no more: the caller's own
// OpenMP setting is back afterwards, and the bits are those of any team.
TEST(ComputeSvdThreads, ThreadsOptionKeepsTheBitsAndTheCallersSetting)
{
    const auto a = to_hp(random_test_matrix(44, 9));
    const thread_count caller(3);
    svd_options options;
    factors reference;
    {
        captured_output marks;
        compute_svd(a, reference.s, reference.u, reference.v, options);
    }
    for (const int threads : {1, 2, 5}) {
        options.threads = threads;
        factors f;
        captured_output marks;
        compute_svd(a, f.s, f.u, f.v, options);
        EXPECT_EQ(omp_get_max_threads(), 3) << threads << " threads";
        EXPECT_TRUE(same_bits(f.s, reference.s)) << threads << " threads";
        EXPECT_TRUE(same_bits(f.u, reference.u)) << threads << " threads";
        EXPECT_TRUE(same_bits(f.v, reference.v)) << threads << " threads";
    }
}

// The call draws from a copy of the caller's sequence, which stays where it
// was: the same options twice give the same bits.
TEST(ComputeSvdSeeds, OptionsGeneratorIsCopiedNotAdvanced)
{
    const auto a = to_hp(random_test_matrix(45, 6));
    svd_options options;
    options.start_vectors = random_sequence(77);
    factors first, second;
    {
        captured_output marks;
        compute_svd(a, first.s, first.u, first.v, options);
        compute_svd(a, second.s, second.u, second.v, options);
    }
    random_sequence fresh(77);
    EXPECT_EQ(options.start_vectors.next(), fresh.next());
    EXPECT_TRUE(same_bits(first.v, second.v));
}

// From order 16 on, the default team solves the eigenvectors several at once,
// one thread each, where the machine has more than one thread; a team of one
// solves them in turn.
TEST(ComputeSvdThreads, EigenvectorsSolvedAtOnceGiveTheBitsOfThoseSolvedInTurn)
{
    const auto a = random_test_matrix(43, 16);
    const auto at_once = decompose(a, 9);
    const forced_team one(1);
    const auto in_turn = decompose(a, 9);
    EXPECT_TRUE(same_bits(at_once.s, in_turn.s));
    EXPECT_TRUE(same_bits(at_once.u, in_turn.u));
    EXPECT_TRUE(same_bits(at_once.v, in_turn.v));
}

// The program's random matrices keep the plain method's bits: none takes a
// mend (an eigenspace solve, a vector solved again, the deflation's exchange
// of a small pivot, V made orthonormal), each of which only a failing check
// may start.
TEST(ComputeSvdMends, RandomDrawsTakeNone)
{
    for (const auto& [seed, n] : {std::pair{3u, 10u}, std::pair{8u, 25u}, std::pair{21u, 40u}}) {
        decomposition_detail::decomposition_context context{draws_after_matrix(seed, n, n)};
        factors f;
        captured_output marks;
        decompose_in(context, drawn_matrix(seed, n, n), f.s, f.u, f.v);
        EXPECT_FALSE(context.mended) << "order " << n << ", seed " << seed;
    }
}

// A^T A = {{2, 1, 1}, {1, 2, 1}, {1, 1, 2}} has the eigenvalue 1 twice; solved
// one copy at a time, both got the vector (-1, 0, 1) / sqrt(2), so V and U held
// that column twice and U S V^T was not A.
TEST(ComputeSvdEdges, RepeatedSingularValueGetsOrthonormalColumnsOfUAndV)
{
    const auto a = to_hp({{1, 0, 1}, {0, 1, 1}, {1, 1, 0}});
    factors f;
    {
        captured_output marks;
        compute_svd(a, f.s, f.u, f.v);
        EXPECT_EQ(marks.text(), "**");
    }
    const hp_float working_precision = power_of_two(-3900);
    const hp_matrix s = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    EXPECT_LE(max_abs_difference(f.s, s), working_precision);
    EXPECT_LE(max_abs_difference(product(product(f.u, f.s), transpose(f.v)), a), working_precision);
    EXPECT_LE(max_abs_difference(product(transpose(f.u), f.u), identity(3)), working_precision);
    EXPECT_LE(max_abs_difference(product(transpose(f.v), f.v), identity(3)), working_precision);
}

TEST(ComputeSvdEdges, EmptyMatrixGivesEmptyFactors)
{
    factors f{{{1}}, {{1}}, {{1}}};
    compute_svd({}, f.s, f.u, f.v);
    EXPECT_TRUE(f.s.empty());
    EXPECT_TRUE(f.u.empty());
    EXPECT_TRUE(f.v.empty());
}

} // namespace
