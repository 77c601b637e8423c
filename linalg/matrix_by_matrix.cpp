// matrix_by_matrix -- result = first * second, each cell accumulated by one
// thread in ascending order of the inner index, eight cells of a row at a
// time where the products are batched
#include "linalg.hpp"
#include "team_kernels.hpp"

#include <algorithm>
#include <memory>

namespace {

using linalg_detail::is_lane_operand;
using linalg_detail::lane_block_count;
constexpr std::uint64_t lanes = lane_products::lanes;

// result[i][j] += first[i][l] * second[l][j] for l = 0 ... n - 1, one cell at
// a time.
void accumulate_cell(const hp_matrix& first, const hp_matrix& second, hp_matrix& result, std::uint64_t i,
                     std::uint64_t j)
{
    const std::uint64_t n = first.size();
    for (std::uint64_t l = 0; l < n; ++l)
        scalar_ops::multiply_add(result[i][j], first[i][l], second[l][j]);
}

// The same for the cells of row i in block b, the rows of second converted
// once into blocks of eight columns and the cells of first into broadcast
// numbers. A product with an operand that is no lane operand (the many zeros
// of the deflation's factors among them) is formed on its own.
struct lane_operands {
    std::uint64_t n;
    std::uint64_t blocks;
    std::unique_ptr<lane_products::lane_numbers[]> second; // (l, b) at l * blocks + b
    std::unique_ptr<bool[]> second_regular;
    std::unique_ptr<lane_products::broadcast_number[]> first; // (i, l) at i * n + l
    std::unique_ptr<bool[]> first_regular;

    lane_operands(const hp_matrix& a, const hp_matrix& b)
        : n(a.size()), blocks(lane_block_count(n)),
          second(std::make_unique_for_overwrite<lane_products::lane_numbers[]>(n * blocks)),
          second_regular(std::make_unique<bool[]>(n * blocks)),
          first(std::make_unique_for_overwrite<lane_products::broadcast_number[]>(n * n)),
          first_regular(std::make_unique<bool[]>(n * n))
    {
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n))
        for (std::uint64_t c = 0; c < n * blocks; ++c) {
            const std::uint64_t l = c / blocks, from = c % blocks * lanes;
            const int count = static_cast<int>(std::min(lanes, n - from));
            const hp_float* values[lanes];
            bool regular = true;
            for (int k = 0; k < count; ++k) {
                values[k] = &b[l][from + static_cast<std::uint64_t>(k)];
                regular = regular && is_lane_operand(*values[k]);
            }
            second_regular[c] = regular;
            if (regular)
                lane_products::convert(second[c], values, count);
        }
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n))
        for (std::uint64_t c = 0; c < n * n; ++c) {
            const hp_float& x = a[c / n][c % n];
            first_regular[c] = is_lane_operand(x);
            if (first_regular[c])
                lane_products::convert(first[c], x);
        }
    }

    void accumulate_block(const hp_matrix& a, const hp_matrix& b, hp_matrix& result, std::uint64_t i,
                          std::uint64_t block) const
    {
        const std::uint64_t from = block * lanes;
        const std::uint64_t count = std::min(lanes, n - from);
        hp_float* cells[lanes];
        for (std::uint64_t k = 0; k < count; ++k)
            cells[k] = &result[i][from + k];
        for (std::uint64_t l = 0; l < n; ++l) {
            if (first_regular[i * n + l] && second_regular[l * blocks + block]) {
                lane_products::multiply_add(cells, first[i * n + l], second[l * blocks + block],
                                            static_cast<int>(count));
                continue;
            }
            for (std::uint64_t k = 0; k < count; ++k)
                scalar_ops::multiply_add(*cells[k], a[i][l], b[l][from + k]);
        }
    }
};

} // namespace

// result[i][j] <- (((0 + p0) + p1) + ...) + p(n-1), accumulated by one thread.
void matrix_by_matrix(hp_matrix first, const hp_matrix& second, hp_matrix& result)
{
    const std::uint64_t n = first.size();
    result.resize(n);
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(n * n / 16))
    for (std::uint64_t i = 0; i < n; ++i) {
        result[i].resize(first[i].size());
        for (auto& cell : result[i])
            cell = 0;
    }
    // A row of cells as the step: n^2 products.
    if (!linalg_detail::lane_kernels_in_use(n * n)) {
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(n * n * n))
        for (std::uint64_t i = 0; i < n; ++i)
            for (std::uint64_t j = 0; j < n; ++j)
                accumulate_cell(first, second, result, i, j);
        return;
    }
    const lane_operands operands(first, second);
#pragma omp parallel for collapse(2) schedule(static) if (worth_a_parallel_region(n * n * n))
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t b = 0; b < operands.blocks; ++b)
            operands.accumulate_block(first, second, result, i, b);
}
