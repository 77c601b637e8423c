// team_for_matrix_vector_passes, team_for_elimination -- the team that runs
// each kernel's steps fastest, from the measured cost of a multiply-add on
// the path the kernels take
#include "numbers.hpp"
#include "kernel_teams.hpp"
#include "lane_blocks.hpp"
#include "parallel.hpp"
#include "numbers/product_backends.hpp"
#include "numbers/scalar_ops.hpp"

#include <omp.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

namespace linalg_detail {

namespace {

// 1 / odd numbers: full 4096-bit significands, as the operands are after a
// few passes; a few of them, so that no operand stays in one register.
constexpr std::uint64_t pool = 8;

hp_float pool_operand(std::uint64_t k, unsigned numerator, unsigned first_denominator)
{
    return hp_float(numerator) / static_cast<unsigned>(first_denominator + 2 * k);
}

template <class Loop>
double median_seconds_per_operation(std::uint64_t operations, int loops, Loop loop)
{
    std::vector<double> rounds;
    for (int round = 0; round < std::max(loops, 1); ++round) {
        const double start = omp_get_wtime();
        const bool kept = loop();
        rounds.push_back((omp_get_wtime() - start) / static_cast<double>(std::max<std::uint64_t>(operations, 1)));
        if (!kept) // keeps the loop
            rounds.back() = 0;
    }
    std::sort(rounds.begin(), rounds.end());
    return rounds[rounds.size() / 2];
}

double scalar_multiply_add_seconds(std::uint64_t operations, int loops)
{
    std::vector<hp_float> a, b;
    for (std::uint64_t k = 0; k < pool; ++k) {
        a.push_back(pool_operand(k, 1, 3));
        b.push_back(pool_operand(k, 2, 7));
    }
    return median_seconds_per_operation(operations, loops, [&] {
        hp_float acc = 0;
        for (std::uint64_t k = 0; k < operations; ++k)
            scalar_ops::multiply_add(acc, a[k % pool], b[(k * 3 + 1) % pool]);
        return !(acc == 0);
    });
}

// The multiply-adds of a pass: a block of eight rows by a broadcast number.
double lane_multiply_add_seconds(std::uint64_t operations, int loops)
{
    constexpr auto lanes = static_cast<std::uint64_t>(lane_products::lanes);
    std::vector<hp_float> values;
    for (std::uint64_t k = 0; k < pool * lanes; ++k)
        values.push_back(pool_operand(k, 1, 3));
    std::vector<lane_products::lane_numbers> a(pool);
    std::vector<lane_products::broadcast_number> b(pool);
    for (std::uint64_t k = 0; k < pool; ++k) {
        const hp_float* block[lanes];
        for (std::uint64_t l = 0; l < lanes; ++l)
            block[l] = &values[k * lanes + l];
        lane_products::convert(a[k], block);
        lane_products::convert(b[k], pool_operand(k, 2, 7));
    }
    const std::uint64_t batches = std::max<std::uint64_t>(operations / lanes, 1);
    return median_seconds_per_operation(batches * lanes, loops, [&] {
        hp_float acc[lanes] = {};
        hp_float* sums[lanes];
        for (std::uint64_t l = 0; l < lanes; ++l)
            sums[l] = &acc[l];
        for (std::uint64_t k = 0; k < batches; ++k)
            lane_products::multiply_add(sums, a[k % pool], b[(k * 3 + 1) % pool]);
        return !(acc[0] == 0);
    });
}

// Whether the costs are known for the path in use, and what they are: one
// measurement per path.
std::mutex measuring;
std::array<double, limb_product::product_path_count> measured_seconds{}; // per row of the back-end table

// The row whose multiply-adds the kernels take: the batched one where they
// form their products in lanes, else the one of single products.
std::size_t path_slot()
{
    const limb_product::product_backend& row = lane_kernels_in_use(lane_step_products)
                                                    ? limb_product::batched_product_backend()
                                                    : limb_product::scalar_product_backend();
    return static_cast<std::size_t>(row.path);
}

int team_for(std::uint64_t units)
{
    if (forced_team_size() == 0) {
        if (omp_get_max_threads() <= 1)
            return 1;
        // Without asking for the path, which may be a measurement too.
        const std::lock_guard<std::mutex> lock(measuring);
        if (units < smallest_shared_step &&
            std::all_of(measured_seconds.begin(), measured_seconds.end(), [](double s) { return s == 0; }))
            return 1;
    }
    return team_for_steps(units, multiply_add_seconds(), 1);
}

} // namespace

double measure_multiply_add_seconds(std::uint64_t operations, int loops)
{
    return lane_kernels_in_use(lane_step_products) ? lane_multiply_add_seconds(operations, loops)
                                                   : scalar_multiply_add_seconds(operations, loops);
}

double multiply_add_seconds()
{
    const std::size_t slot = path_slot();
    const std::lock_guard<std::mutex> lock(measuring);
    if (measured_seconds[slot] == 0)
        measured_seconds[slot] = std::max(measure_multiply_add_seconds(256, 5), 1e-12);
    return measured_seconds[slot];
}

int team_for_matrix_vector_passes(std::uint64_t n) { return team_for(n * n); }

int team_for_elimination(std::uint64_t n) { return team_for(n < 2 ? 1 : (n - 1) * n / 2); }

} // namespace linalg_detail
