// shifted_last_pivot: the last pivot of matrix - lambda I against the
// Gauss-Jordan elimination it shortens, its derivatives against central
// differences, zero pivots, and the same bits for every team size and both
// forms of the triangular solves.
#include "bit_identity.hpp"
#include "decomposition_testing.hpp"
#include "forced_product_path.hpp"
#include "forced_team.hpp"
#include "shifted_last_pivot.hpp"
#include "team_elimination.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using decomposition_detail::every_solve_form;
using decomposition_detail::last_pivot;
using decomposition_detail::on_last_pivot_team;
using decomposition_detail::solve_form;
using decomposition_detail::team_last_pivot;

std::string solve_form_name(solve_form form)
{
    return form == solve_form::two_members ? "solves by two members" : "solves as chains of components";
}

// f, f' and f'' at lambda, evaluated by a whole team in a region of its own,
// its solves in the given form.
last_pivot shifted_last_pivot(const hp_matrix& matrix, const hp_float& lambda,
                              solve_form form = solve_form::component_chains)
{
    return on_last_pivot_team(
        matrix, [&](team_last_pivot& solver, team_last_pivot::scratch& mine) { return solver.evaluate(lambda, mine); },
        form);
}

} // namespace

namespace {

using namespace decomposition_testing;

// The last diagonal cell that the elimination of jordan_gaussian_transform
// leaves for m, on one thread: its pivot rule and its zero-pivot exchanges are
// the ones the last pivot has to follow, so a change to either shows here.
hp_float gauss_jordan_last_cell(hp_matrix m)
{
    const forced_team one(1);
    work_team team(1);
    linalg_detail::team_elimination elimination(team);
#pragma omp parallel
    if (team.has_this_thread())
        elimination.run(m);
    return m.back().back();
}

struct pivot_case {
    std::string name;
    hp_matrix m;
    hp_float lambda;
};

void PrintTo(const pivot_case& c, std::ostream* out) { *out << c.name; }

std::vector<pivot_case> pivot_cases()
{
    return {
        {"order_2", {{2, 1}, {1, 2}}, hp_float(1) / 3},
        {"random_order_9", to_hp(random_test_matrix(13, 9)), hp_float(4) / 3},
        {"random_order_17", to_hp(random_test_matrix(14, 17)), hp_float(7) / 3},
        // (2 - lambda) vanishes in the first pivot, which row 1 replaces
        {"first_pivot_exchanged", {{2, 1, 0}, {1, 2, 1}, {0, 1, 3}}, 2},
        // only the last row can replace the zero pivot
        {"last_row_exchanged", {{2, 1, 5}, {0, 0, 1}, {1, 3, 2}}, 2},
        // rows 1 and 2 could both replace the zero pivot: the first one does,
        // where the largest would give another last cell
        {"first_of_two_rows_exchanged", {{0, 1, 2}, {1, 0, 1}, {2, 1, 0}}, 0},
        // the second pivot vanishes after the first step, the third row replaces it
        {"later_pivot_exchanged", {{1, 1, 2, 0}, {1, 1, 3, 1}, {0, 2, 1, 1}, {2, 1, 1, 4}}, 0},
    };
}

class ShiftedLastPivot : public ::testing::TestWithParam<pivot_case> {};

// Teams that split the cells of a step unevenly, and teams larger than the
// smaller orders, where some threads have no cell; a team of one runs the
// solves by two members alone.
TEST_P(ShiftedLastPivot, IsTheLastCellOfTheGaussJordanEliminationForEveryTeam)
{
    const auto& c = GetParam();
    const hp_float expected = gauss_jordan_last_cell(shifted(c.m, c.lambda));
    last_pivot one;
    bool first = true;
    for (const solve_form form : every_solve_form) {
        for (int threads : every_team_size()) {
            const forced_team team(threads);
            const last_pivot f = shifted_last_pivot(c.m, c.lambda, form);
            const std::string context = solve_form_name(form) + ", " + std::to_string(threads) + " threads";
            EXPECT_TRUE(same_bits(f.value, expected)) << context;
            if (first) {
                one = f;
                first = false;
                continue;
            }
            EXPECT_TRUE(same_bits_any_nan(f.slope, one.slope)) << context;
            EXPECT_TRUE(same_bits_any_nan(f.curvature, one.curvature)) << context;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, ShiftedLastPivot, ::testing::ValuesIn(pivot_cases()),
                         [](const auto& info) { return info.param.name; });

// Order 20, where the elimination and the solves form their products eight at
// a time: f, f' and f'' with the bits of one thread on the mpfr path, on
// every product path, team and solve form, also with zeros in a pivot row and
// below a pivot, which take blocks off the batches.
TEST(ShiftedLastPivotPaths, SameBitsOnEveryProductPathAndTeam)
{
    hp_matrix m = to_hp(random_test_matrix(23, 20));
    m[0][5] = 0;
    m[7][0] = 0;
    m[3][12] = 0;
    const hp_float lambda = hp_float(7) / 3;
    last_pivot reference;
    {
        const forced_product_path scalar(limb_product::product_path::mpfr);
        const forced_team one(1);
        reference = shifted_last_pivot(m, lambda);
    }
    for (const auto path : every_product_path()) {
        const forced_product_path forced(path);
        for (const solve_form form : every_solve_form) {
            for (int threads : every_team_size()) {
                const forced_team team(threads);
                const last_pivot f = shifted_last_pivot(m, lambda, form);
                const std::string context =
                    product_path_name(path) + ", " + solve_form_name(form) + ", " + std::to_string(threads) +
                    " threads";
                EXPECT_TRUE(same_bits(f.value, reference.value)) << context;
                EXPECT_TRUE(same_bits(f.slope, reference.slope)) << context;
                EXPECT_TRUE(same_bits(f.curvature, reference.curvature)) << context;
            }
        }
    }
}

// f, f' and f'' by the plain elimination and the four triangular solves one
// column after another, on one thread with one operation at a time: each
// partial sum in index order, each product and each sum rounded.
last_pivot last_pivot_column_by_column(hp_matrix a, const hp_float& lambda)
{
    const std::size_t n = a.size(), last = n - 1;
    for (std::size_t i = 0; i < n; ++i)
        scalar_ops::subtract(a[i][i], a[i][i], lambda);
    for (std::size_t i = 0; i < last; ++i) {
        const hp_float p = a[i][i];
        if (!(p == 0) && !(p == 1))
            for (std::size_t j = i + 1; j < n; ++j)
                scalar_ops::divide(a[i][j], a[i][j], p);
        for (std::size_t r = i + 1; r < n; ++r)
            for (std::size_t j = i + 1; j < n; ++j)
                scalar_ops::multiply_subtract(a[r][j], a[r][j], a[i][j], a[r][i]);
    }
    hp_vector x(last), y(last), w(last), q(last);
    for (std::size_t j = last; j-- > 0;) {
        x[j] = a[j][last];
        hp_float sum = a[last][j];
        for (std::size_t k = last; k-- > j + 1;) {
            scalar_ops::multiply_subtract(x[j], x[j], a[j][k], x[k]);
            scalar_ops::multiply_subtract(sum, sum, a[k][j], y[k]);
        }
        scalar_ops::divide(y[j], sum, a[j][j]);
    }
    for (std::size_t j = 0; j < last; ++j) {
        w[j] = y[j];
        hp_float sum = x[j];
        for (std::size_t k = 0; k < j; ++k) {
            scalar_ops::multiply_subtract(w[j], w[j], a[k][j], w[k]);
            scalar_ops::multiply_subtract(sum, sum, a[j][k], q[k]);
        }
        scalar_ops::divide(q[j], sum, a[j][j]);
    }
    hp_float yx = 0, wq = 0;
    for (std::size_t j = 0; j < last; ++j) {
        scalar_ops::multiply_add(yx, y[j], x[j]);
        scalar_ops::multiply_add(wq, w[j], q[j]);
    }
    return {a[last][last], -1 - yx, -2 * wq};
}

// Solves of one column, of exactly one and two batches of eight rows, and of
// batches with a short last one, against the solves one operation at a time,
// on every product path, team and solve form: a reordered sum, a product
// formed twice or a component read before its last update changes the bits
// of the derivatives.
TEST(ShiftedLastPivotSolves, SameBitsAsOneOperationAtATime)
{
    for (const std::size_t n : {2, 3, 9, 10, 17, 18, 20}) {
        const hp_matrix m = to_hp(random_test_matrix(30 + static_cast<unsigned>(n), n));
        const hp_float lambda = hp_float(3) / 7;
        const last_pivot reference = last_pivot_column_by_column(m, lambda);
        for (const auto path : every_product_path()) {
            const forced_product_path forced(path);
            for (const solve_form form : every_solve_form) {
                for (int threads : every_team_size()) {
                    const forced_team team(threads);
                    const last_pivot f = shifted_last_pivot(m, lambda, form);
                    const std::string context = "order " + std::to_string(n) + ", " + product_path_name(path) +
                                                ", " + solve_form_name(form) + ", " + std::to_string(threads) +
                                                " threads";
                    EXPECT_TRUE(same_bits(f.value, reference.value)) << context;
                    EXPECT_TRUE(same_bits(f.slope, reference.slope)) << context;
                    EXPECT_TRUE(same_bits(f.curvature, reference.curvature)) << context;
                }
            }
        }
    }
}

// With h = 2^-1000 the central differences are off by about h^2 = 2^-2000
// relative, far below any error a wrong formula would make.
TEST(ShiftedLastPivotDerivatives, AgreeWithCentralDifferences)
{
    const hp_float h = power_of_two(-1000);
    const struct {
        const char* name;
        hp_matrix m;
        hp_float lambda;
    } cases[] = {
        {"order_2", {{3, 1}, {2, 5}}, hp_float(1) / 7},
        {"order_3", {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, hp_float(9) / 7},
        {"random_order_8", to_hp(random_test_matrix(21, 8)), hp_float(1) / 3},
        {"random_order_16", to_hp(random_test_matrix(22, 16)), hp_float(5) / 2},
    };
    for (const auto& c : cases) {
        const last_pivot at = shifted_last_pivot(c.m, c.lambda);
        const hp_float above = shifted_last_pivot(c.m, c.lambda + h).value;
        const hp_float below = shifted_last_pivot(c.m, c.lambda - h).value;
        EXPECT_TRUE(within_relative(at.slope, (above - below) / (2 * h), -1900)) << c.name;
        EXPECT_TRUE(within_relative(at.curvature, (above - 2 * at.value + below) / (h * h), -1900)) << c.name;
    }
}

TEST(ShiftedLastPivotDerivatives, HaveClosedFormsForTheSmallestOrders)
{
    // f = (2 - lambda) - 1 / (2 - lambda) at lambda = 0
    const last_pivot two = shifted_last_pivot({{2, 1}, {1, 2}}, 0);
    EXPECT_EQ(two.value, 1.5);
    EXPECT_EQ(two.slope, -1.25);
    EXPECT_EQ(two.curvature, -0.25);
    const last_pivot one = shifted_last_pivot({{7}}, 2);
    EXPECT_EQ(one.value, 5);
    EXPECT_EQ(one.slope, -1);
    EXPECT_EQ(one.curvature, 0);
}

// det(M - lambda I) = ((3 - lambda)^2 - 1) (4 - lambda): at lambda = 4 the
// second pivot is zero and so is every cell below it in its column.
TEST(ShiftedLastPivotZeroPivots, ZeroColumnBelowAPivotGivesExactlyZero)
{
    for (int threads : every_team_size()) {
        const forced_team team(threads);
        EXPECT_EQ(shifted_last_pivot({{3, 1, 0}, {1, 3, 0}, {0, 0, 4}}, 4).value, 0) << threads;
    }
}

TEST(ShiftedLastPivotZeroPivots, ExchangedRowsLeaveNoDerivatives)
{
    const last_pivot f = shifted_last_pivot({{2, 1, 0}, {1, 2, 1}, {0, 1, 3}}, 2);
    EXPECT_TRUE(isfinite(f.value));
    EXPECT_TRUE(isnan(f.slope));
    EXPECT_TRUE(isnan(f.curvature));
}

} // namespace
