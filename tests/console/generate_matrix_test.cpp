// generate_matrix: shape, values r / 32767 drawn row after row from a
// generator seeded with the time in seconds, and the generator handed on as
// the matrix leaves it.
#include "console.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>

namespace {

struct shape_case {
    const char* name;
    hp_matrix start;
    std::uint64_t rows;
    std::uint64_t cols;
};

hp_matrix filled(std::size_t rows, std::size_t cols, double value)
{
    return hp_matrix(rows, hp_vector(cols, hp_float(value)));
}

// The matrix, and the draw after it, that a generator seeded with seed yields.
std::pair<hp_matrix, int> expected_draws(unsigned seed, std::uint64_t rows, std::uint64_t cols)
{
    random_sequence draws(seed);
    hp_matrix m = drawn_matrix(draws, rows, cols);
    return {m, draws.next()};
}

TEST(GenerateMatrixTest, GivesRequestedShapeWithFreshDrawsFromTimeSeed)
{
    const shape_case cases[] = {
        {"empty to 2x3", {}, 2, 3},
        {"empty to 3x2", {}, 3, 2},
        {"empty to 1x1", {}, 1, 1},
        {"larger and pre-filled to 2x2", filled(4, 5, -7.0), 2, 2},
        {"smaller and pre-filled to 3x3", filled(1, 1, 9.0), 3, 3},
        {"ragged to 2x4", {hp_vector(7, hp_float(5)), {}}, 2, 4},
        {"pre-filled to no rows", filled(2, 2, 3.0), 0, 4},
        {"pre-filled to empty rows", filled(2, 2, 3.0), 3, 0},
    };
    for (const shape_case& c : cases) {
        SCOPED_TRACE(c.name);
        hp_matrix m = c.start;
        const std::time_t before = std::time(nullptr);
        random_sequence rest = generate_matrix(m, c.rows, c.cols);
        const int next_draw = rest.next();
        const std::time_t after = std::time(nullptr);

        ASSERT_EQ(m.size(), c.rows);
        for (const hp_vector& row : m) {
            ASSERT_EQ(row.size(), c.cols);
            for (const hp_float& x : row) {
                EXPECT_GE(x, 0);
                EXPECT_LE(x, 1);
            }
        }

        // Exact equality also pins the quotient to double rounding: r / 32767
        // formed in 4096 bits differs from it in almost every element.
        std::optional<std::time_t> seed;
        for (std::time_t t = before; t <= after && !seed; ++t) {
            const auto [expected, expected_next] =
                expected_draws(static_cast<unsigned>(t), c.rows, c.cols);
            if (expected == m && expected_next == next_draw) seed = t;
        }
        EXPECT_TRUE(seed) << "no seed in [" << before << ", " << after
                          << "] gives these draws in row-major order, followed by the next draw";
    }
}

TEST(GenerateMatrixTest, CallsInTheSameSecondGiveTheSameMatrix)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        hp_matrix first;
        hp_matrix second;
        const std::time_t before = std::time(nullptr);
        generate_matrix(first, 3, 3);
        generate_matrix(second, 3, 3);
        if (std::time(nullptr) != before) continue;  // crossed a second; try again
        EXPECT_EQ(first, second);
        return;
    }
    GTEST_SKIP() << "every attempt crossed a second boundary";
}

}  // namespace
