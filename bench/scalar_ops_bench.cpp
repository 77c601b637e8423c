// One 4096-bit scalar operation, plain hp_float operators against MPFR (and
// its products through limb_product), on operands cycling through a small pool.
#include "numbers.hpp"
#include "limb_product.hpp"

#include "test_matrices.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace {

constexpr std::size_t pool = 64;

using binary = void (*)(hp_float&, const hp_float&, const hp_float&);

template <binary op>
void binary_operation(benchmark::State& state)
{
    const hp_vector a = random_vector(pool, 1);
    const hp_vector b = random_vector(pool, 2);
    hp_float r;
    std::size_t i = 0;
    for (auto _ : state) {
        op(r, a[i], b[(i * 7 + 3) % pool]);
        benchmark::DoNotOptimize(r);
        i = (i + 1) % pool;
    }
}

using ternary = void (*)(hp_float&, const hp_float&, const hp_float&, const hp_float&);

// d = a - b * c in place, as in the elimination of the null-space solver.
template <ternary op>
void in_place_multiply_subtract(benchmark::State& state)
{
    hp_vector d = random_vector(pool, 3);
    const hp_vector b = random_vector(pool, 4);
    const hp_vector c = random_vector(pool, 5);
    std::size_t i = 0;
    for (auto _ : state) {
        op(d[i], d[i], b[i], c[(i * 7 + 3) % pool]);
        benchmark::DoNotOptimize(d[i]);
        i = (i + 1) % pool;
    }
}

// The product through mpfr_mul alone, the reference for limb_product, which
// mpfr_ops::multiply takes where the CPU allows.
void mpfr_mul_only(hp_float& p, const hp_float& a, const hp_float& b)
{
    mpfr_ops::detail::apply(mpfr_mul, p, a, b);
}

void mpfr_mul_only_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    hp_float t;
    mpfr_mul_only(t, a, b);
    mpfr_ops::add(acc, acc, t);
}

// The rounded significand product alone, by the short product (as taken) or
// by the full one (the fallback near rounding boundaries).
template <int (*product)(limb_product::limb*, const limb_product::limb*, const limb_product::limb*)>
void significand_product(benchmark::State& state)
{
    if (!limb_product::short_product_available()) {
        state.SkipWithError("no BMI2 and ADX on this CPU");
        return;
    }
    const hp_vector a = random_vector(pool, 1);
    const hp_vector b = random_vector(pool, 2);
    limb_product::limb r[limb_product::limb_count];
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            product(r, a[i].backend().bits().limbs(), b[(i * 7 + 3) % pool].backend().bits().limbs()));
        benchmark::DoNotOptimize(r);
        i = (i + 1) % pool;
    }
}

} // namespace

BENCHMARK(binary_operation<plain_ops::multiply>)->Name("multiply/plain");
BENCHMARK(binary_operation<mpfr_ops::multiply>)->Name("multiply/mpfr");
BENCHMARK(binary_operation<mpfr_mul_only>)->Name("multiply/mpfr_mul");
BENCHMARK(significand_product<limb_product::rounded_product>)->Name("significand_product/short");
BENCHMARK(significand_product<limb_product::full_rounded_product>)->Name("significand_product/full");
BENCHMARK(binary_operation<plain_ops::add>)->Name("add/plain");
BENCHMARK(binary_operation<mpfr_ops::add>)->Name("add/mpfr");
BENCHMARK(binary_operation<plain_ops::divide>)->Name("divide/plain");
BENCHMARK(binary_operation<mpfr_ops::divide>)->Name("divide/mpfr");
// acc = acc + a * b, the step of every dot product.
BENCHMARK(binary_operation<plain_ops::multiply_add>)->Name("multiply_add/plain");
BENCHMARK(binary_operation<mpfr_ops::multiply_add>)->Name("multiply_add/mpfr");
BENCHMARK(binary_operation<mpfr_mul_only_add>)->Name("multiply_add/mpfr_mul");
BENCHMARK(in_place_multiply_subtract<plain_ops::multiply_subtract>)->Name("multiply_subtract/plain");
BENCHMARK(in_place_multiply_subtract<mpfr_ops::multiply_subtract>)->Name("multiply_subtract/mpfr");

BENCHMARK_MAIN();
