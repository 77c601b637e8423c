// random_sequence: rand()'s sequence after srand(seed), from a state of its
// own, every value of 0 ... 32767 evenly spread, and copies that go on
// independently.
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

std::vector<int> draws(random_sequence& r, int count)
{
    std::vector<int> d(static_cast<std::size_t>(count));
    for (int& x : d)
        x = r.next();
    return d;
}

std::vector<int> draws_after_seed(unsigned seed, int count)
{
    random_sequence r(seed);
    return draws(r, count);
}

// The console and the start vectors drew from rand() before; their bits stay
// only if the sequence is rand()'s, high 15 bits of each value.
TEST(RandomSequence, DrawsWhatRandDrawsAfterTheSameSeed)
{
    static_assert(RAND_MAX == INT_MAX, "glibc's rand() spans 0 ... 2^31 - 1");
    for (const unsigned seed : {0u, 1u, 7u, 12345u, 4000000000u}) {
        std::srand(seed);
        std::vector<int> expected(1000);
        for (int& x : expected)
            x = std::rand() >> 16;
        EXPECT_EQ(draws_after_seed(seed, 1000), expected) << "seed " << seed;
    }
}

TEST(RandomSequence, LeavesRandsOwnSequenceAlone)
{
    std::srand(3);
    const int first = std::rand();
    std::srand(3);
    random_sequence r(99);
    draws(r, 50);
    EXPECT_EQ(std::rand(), first);
}

TEST(RandomSequence, DefaultsToTheSequenceOfAnUnseededRand)
{
    random_sequence unseeded;
    EXPECT_EQ(draws(unseeded, 100), draws_after_seed(1, 100));
}

// A copy that kept the original's pointers would advance the original's
// state, or read freed memory once the original is gone.
TEST(RandomSequence, CopiesGoOnIndependentlyFromTheSamePoint)
{
    random_sequence original(42);
    draws(original, 37);
    random_sequence copy(original);
    random_sequence assigned(5);
    assigned = original;
    const std::vector<int> from_original = draws(original, 200);
    EXPECT_EQ(draws(copy, 200), from_original);
    EXPECT_EQ(draws(assigned, 200), from_original);

    std::vector<int> from_moved_away;
    {
        auto* temporary = new random_sequence(42);
        draws(*temporary, 37);
        random_sequence survivor(*temporary);
        delete temporary;
        from_moved_away = draws(survivor, 200);
    }
    EXPECT_EQ(from_moved_away, from_original);
}

TEST(RandomSequence, SpansZeroTo32767)
{
    random_sequence r(7);
    int lowest = 32767;
    int highest = 0;
    for (int k = 0; k < 100000; ++k) {
        const int x = r.next();
        ASSERT_GE(x, 0);
        ASSERT_LE(x, 32767);
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    // 100000 even draws leave no gap of 64 at either end.
    EXPECT_LT(lowest, 64);
    EXPECT_GT(highest, 32767 - 64);
}

// 16 ranges of 2048 values each get a sixteenth of the draws, and each value
// of the two low bits a quarter; the margins are over six standard deviations
// wide. A value scaled up from fewer random bits leaves low bits unused; one
// folded from a range that is no multiple of 32768 favours the low values.
TEST(RandomSequence, SpreadsEvenlyOverTheRangeAndItsLowBits)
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

} // namespace
