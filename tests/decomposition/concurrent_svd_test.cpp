// compute_svd called from several threads at once: each call keeps to its own
// state, so every result has the bits of the same call made alone, an
// observer keeps its call's marks off standard output, and the process-wide
// rand() sequence changes nothing.
#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "decomposition_testing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace decomposition_testing;

struct call {
    std::string name;
    hp_matrix a;
    unsigned seed;
    bool observed;
};

struct outcome {
    hp_matrix s, u, v;
    svd_quality quality;
    std::vector<svd_progress> heard;
};

hp_matrix scaled(hp_matrix a, int e)
{
    for (auto& row : a)
        for (auto& x : row)
            x = ldexp(x, e);
    return a;
}

// Matrices that take every piece of a decomposition's state: the saved matrix
// of every order, the scaling of the top level against which deeper levels
// measure their own, the mended paths (a diagonal matrix's eigenvectors have
// zero last components; a repeated singular value is solved as an eigenspace),
// the thin shapes, and a progress observer or none.
std::vector<call> calls()
{
    hp_matrix diagonal(6, hp_vector(6));
    for (std::size_t i = 0; i < 6; ++i)
        diagonal[i][i] = hp_float(i + 1) / 2;
    return {
        {"random 24 x 24", drawn_matrix(5, 24, 24), 5, true},
        {"random 12 x 12", drawn_matrix(6, 12, 12), 6, true},
        {"diagonal", diagonal, 1, true},
        {"repeated singular value", to_hp({{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}), 2, false},
        {"tall, scaled by 2^-300", scaled(drawn_matrix(7, 8, 5), -300), 7, true},
        {"wide", drawn_matrix(8, 4, 7), 8, true},
    };
}

outcome decompose(const call& c, std::string* marks)
{
    svd_options options;
    options.threads = 2;
    options.start_vectors = random_sequence(c.seed);
    outcome o;
    svd_progress_observer observer;
    if (c.observed)
        observer = [&o](const svd_progress& p) { o.heard.push_back(p); };
    if (marks == nullptr) {
        compute_svd(c.a, o.s, o.u, o.v, o.quality, observer, options);
        return o;
    }
    captured_output output;
    compute_svd(c.a, o.s, o.u, o.v, o.quality, observer, options);
    *marks = output.text();
    return o;
}

void expect_same(const outcome& alone, const outcome& together, const std::string& name)
{
    EXPECT_TRUE(same_bits(together.s, alone.s)) << name;
    EXPECT_TRUE(same_bits(together.u, alone.u)) << name;
    EXPECT_TRUE(same_bits(together.v, alone.v)) << name;
    EXPECT_TRUE(same_bits(together.quality.error_bounds, alone.quality.error_bounds)) << name;
    EXPECT_TRUE(same_bits(together.quality.residual, alone.quality.residual)) << name;
    ASSERT_EQ(together.heard.size(), alone.heard.size()) << name;
    for (std::size_t i = 0; i < alone.heard.size(); ++i) {
        EXPECT_EQ(together.heard[i].level, alone.heard[i].level) << name << ", report " << i;
        EXPECT_EQ(together.heard[i].work_done, alone.heard[i].work_done) << name << ", report " << i;
        EXPECT_EQ(together.heard[i].work_total, alone.heard[i].work_total) << name << ", report " << i;
    }
}

// The one call without an observer writes its marks while the others run;
// only one thread writes to standard output, which the capture needs.
TEST(ConcurrentSvd, EachCallGivesTheBitsOfTheSameCallMadeAlone)
{
    const std::vector<call> cs = calls();
    std::vector<outcome> alone;
    std::string expected_marks;
    for (const call& c : cs) {
        std::string marks;
        alone.push_back(decompose(c, &marks));
        if (c.observed)
            EXPECT_EQ(marks, "") << c.name;
        else
            expected_marks = marks;
    }
    ASSERT_EQ(expected_marks, "**");

    std::vector<outcome> together(cs.size());
    std::atomic<bool> done{false};
    {
        captured_output output;
        // A caller's own use of rand() while the decompositions run.
        std::thread caller([&] {
            for (unsigned k = 0; !done.load(); ++k) {
                std::srand(k);
                (void)std::rand();
            }
        });
        std::vector<std::thread> threads;
        std::latch start(static_cast<std::ptrdiff_t>(cs.size()));
        for (std::size_t i = 0; i < cs.size(); ++i)
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                together[i] = decompose(cs[i], nullptr);
            });
        for (auto& t : threads)
            t.join();
        done = true;
        caller.join();
        EXPECT_EQ(output.text(), expected_marks);
    }
    for (std::size_t i = 0; i < cs.size(); ++i)
        expect_same(alone[i], together[i], cs[i].name);
}

// The same call twice at once: two contexts of the same matrix and seed.
TEST(ConcurrentSvd, TheSameCallTwiceAtOnceGivesTheSameBitsTwice)
{
    const call c{"random 10 x 10", drawn_matrix(9, 10, 10), 9, true};
    const outcome alone = decompose(c, nullptr);
    outcome first, second;
    std::thread a([&] { first = decompose(c, nullptr); });
    std::thread b([&] { second = decompose(c, nullptr); });
    a.join();
    b.join();
    expect_same(alone, first, "first");
    expect_same(alone, second, "second");
}

} // namespace
