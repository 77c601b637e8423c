// draw_random_integer
#include "numbers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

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

#ifdef __GLIBC__
TEST(RandomDraw, TakesHighFifteenBitsOfGlibcRand)
{
    ASSERT_EQ(RAND_MAX, 2147483647);
    for (unsigned seed : {1u, 2u, 12345u, 4000000000u}) {
        std::srand(seed);
        int expected[200];
        for (int& e : expected)
            e = std::rand() >> 16;
        std::srand(seed);
        for (int k = 0; k < 200; ++k)
            ASSERT_EQ(draw_random_integer(), expected[k]) << "seed " << seed << ", draw " << k;
    }
}
#endif

} // namespace
