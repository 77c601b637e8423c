// draw_random_integer: every value of 0 ... 32767 and no other, evenly
// spread, in a sequence that srand fixes (the program seeds it once, and the
// tests rebuild its matrices from the seed).
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

std::vector<int> draws_after_seed(unsigned seed, int count)
{
    std::srand(seed);
    std::vector<int> draws(static_cast<std::size_t>(count));
    for (int& d : draws)
        d = draw_random_integer();
    return draws;
}

TEST(RandomDraw, SpansZeroTo32767)
{
    std::srand(7);
    int lowest = 32767;
    int highest = 0;
    for (int k = 0; k < 100000; ++k) {
        const int r = draw_random_integer();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    // 100000 even draws leave no gap of 64 at either end.
    EXPECT_LT(lowest, 64);
    EXPECT_GT(highest, 32767 - 64);
}

// 16 ranges of 2048 values each get a sixteenth of the draws, and each value
// of the two low bits a quarter; the margins are over six standard deviations
// wide. A value scaled up from fewer random bits leaves low bits unused; one
// folded from a range that is no multiple of 32768 favours the low values.
TEST(RandomDraw, SpreadsEvenlyOverTheRangeAndItsLowBits)
{
    constexpr int count = 1 << 16;
    std::array<int, 16> ranges{};
    std::array<int, 4> low_bits{};
    for (const int r : draws_after_seed(11, count)) {
        ++ranges[static_cast<std::size_t>(r >> 11)];
        ++low_bits[static_cast<std::size_t>(r & 3)];
    }
    for (std::size_t k = 0; k < ranges.size(); ++k)
        EXPECT_NEAR(ranges[k], count / 16, count / 160) << "values " << 2048 * k << " ... " << 2048 * k + 2047;
    for (std::size_t k = 0; k < low_bits.size(); ++k)
        EXPECT_NEAR(low_bits[k], count / 4, count / 80) << "values " << k << " modulo 4";
}

// The program's matrix and the power iteration's start vectors come from one
// sequence that srand starts; a draw from a generator of its own would not
// repeat after the same seed.
TEST(RandomDraw, RepeatsItsSequenceAfterTheSameSeed)
{
    for (const unsigned seed : {1u, 12345u, 4000000000u}) {
        const std::vector<int> first = draws_after_seed(seed, 200);
        EXPECT_EQ(draws_after_seed(seed, 200), first) << "seed " << seed;
        EXPECT_NE(draws_after_seed(seed + 1, 200), first) << "seeds " << seed << " and " << seed + 1;
    }
}

} // namespace
