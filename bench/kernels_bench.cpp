// The hot kernels at orders 25, 50 and 100: one power-iteration pass, the
// dense product in its two shapes, and the null-space solver. Built once per
// arithmetic path; compare_arithmetic_paths runs the two builds side by side.
#include "linalg.hpp"

#include "operation_counts.hpp"
#include "test_matrices.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void order_arguments(benchmark::internal::Benchmark* b)
{
    b->ArgName("n")->Arg(25)->Arg(50)->Arg(100)->UseRealTime()->Unit(benchmark::kMillisecond);
}

void count_multiply_adds(benchmark::State& state, double per_call)
{
    state.counters["multiply_adds"] = benchmark::Counter(per_call, benchmark::Counter::kDefaults);
}

// y = m x, the product of one pass of the power iteration.
void power_iteration_pass(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const hp_matrix m = random_matrix(n, 1);
    const hp_vector x = random_vector(n, 2);
    hp_vector y;
    for (auto _ : state) {
        matrix_by_vector(m, x, y);
        benchmark::DoNotOptimize(y.data());
    }
    count_multiply_adds(state, static_cast<double>(n * n));
}

// r = a * b, every cell's n products counted, zero factors included.
void time_product(benchmark::State& state, const hp_matrix& a, const hp_matrix& b)
{
    const auto n = static_cast<std::uint64_t>(a.size());
    hp_matrix r;
    for (auto _ : state) {
        matrix_by_matrix(a, b, r);
        benchmark::DoNotOptimize(r.data());
    }
    count_multiply_adds(state, static_cast<double>(n * n * n));
}

void dense_product(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    time_product(state, random_matrix(n, 3), random_matrix(n, 4));
}

// A dense matrix times the identity with a dense column 0, the shape of the
// deflation's products: all but 2n - 1 of each cell's n products have a zero factor.
void deflation_product(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    time_product(state, random_matrix(n, 5), identity_with_column_zero(random_vector(n, 6)));
}

// Gauss-Jordan elimination of a dense matrix, as for M - lambda I.
void null_space_solve(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    const hp_matrix m = random_matrix(n, 7);
    for (auto _ : state) {
        hp_vector x;
        jordan_gaussian_transform(m, x);
        benchmark::DoNotOptimize(x.data());
    }
    count_multiply_adds(state, static_cast<double>(gauss_jordan_multiply_adds(n)));
}

} // namespace

BENCHMARK(power_iteration_pass)->Apply(order_arguments);
BENCHMARK(dense_product)->Apply(order_arguments);
BENCHMARK(deflation_product)->Apply(order_arguments);
BENCHMARK(null_space_solve)->Apply(order_arguments);

BENCHMARK_MAIN();
