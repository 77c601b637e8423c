// One 4096-bit scalar operation, plain hp_float operators against MPFR (and
// its products through limb_product), on operands cycling through a small
// pool; then the batched products of lane_products on each product path,
// timed per product, and rows divided by one divisor (row_quotients) beside
// mpfr_div per column.
#include "numbers/arithmetic_switches.hpp"
#include "numbers/mpfr_ops.hpp"
#include "numbers/plain_ops.hpp"
#include "ifma_product.hpp"
#include "limb_product.hpp"
#include "row_quotients.hpp"

#include "test_matrices.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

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

// The sums through mpfr_add and mpfr_sub alone, the reference for limb_sum,
// which mpfr_ops::add and subtract take.
void mpfr_add_only(hp_float& s, const hp_float& a, const hp_float& b)
{
    mpfr_ops::detail::apply(mpfr_add, s, a, b);
}

void mpfr_sub_only(hp_float& d, const hp_float& a, const hp_float& b)
{
    mpfr_ops::detail::apply(mpfr_sub, d, a, b);
}

// mpfr_ops::add with limb_sum's shifts on the baseline instructions.
void add_without_avx2(benchmark::State& state)
{
    limb_sum::use_avx2_sum(false);
    binary_operation<mpfr_ops::add>(state);
    limb_sum::use_avx2_sum(true);
}

// The multiply-add before limb_sum: the product by the path in use, the sum
// by mpfr_add.
void mpfr_add_multiply_add(hp_float& acc, const hp_float& a, const hp_float& b)
{
    hp_float t;
    mpfr_ops::multiply(t, a, b);
    mpfr_add_only(acc, acc, t);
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

// The batches: eight numbers in lanes by a broadcast number (a pass of the
// power iteration, an elimination step), the operands converted beforehand
// or, for /converting, once per batch; ns_per_product is the figure to
// compare with one scalar operation (in seconds).
enum class batched { product, product_converting, product_of_lanes, multiply_add, multiply_subtract };

template <batched operation>
void lane_batch(benchmark::State& state)
{
    const auto path = static_cast<limb_product::product_path>(state.range(0));
    if (!limb_product::product_path_available(path)) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    limb_product::force_product_path(path);
    constexpr int lanes = lane_products::lanes;
    const hp_vector a = random_vector(pool, 1);
    const hp_vector b = random_vector(pool, 2);
    hp_vector r = random_vector(pool, 3);
    std::vector<lane_products::lane_numbers> rows(pool / lanes);
    std::vector<lane_products::broadcast_number> column(pool);
    for (std::size_t g = 0; g < rows.size(); ++g) {
        const hp_float* x[lanes];
        for (int l = 0; l < lanes; ++l)
            x[l] = &a[g * lanes + l];
        lane_products::convert(rows[g], x);
    }
    for (std::size_t i = 0; i < pool; ++i)
        lane_products::convert(column[i], b[i]);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t g = i % rows.size();
        hp_float* out[lanes];
        for (int l = 0; l < lanes; ++l)
            out[l] = &r[g * lanes + l];
        const auto& x = rows[g];
        const auto& y = column[(i * 7 + 3) % pool];
        if constexpr (operation == batched::product)
            lane_products::multiply(out, x, y);
        else if constexpr (operation == batched::product_converting) {
            const hp_float* sources[lanes];
            for (int l = 0; l < lanes; ++l)
                sources[l] = &a[g * lanes + l];
            lane_products::lane_numbers fresh_rows;
            lane_products::broadcast_number fresh_column;
            lane_products::convert(fresh_rows, sources);
            lane_products::convert(fresh_column, b[(i * 7 + 3) % pool]);
            lane_products::multiply(out, fresh_rows, fresh_column);
        } else if constexpr (operation == batched::product_of_lanes)
            lane_products::multiply(out, x, rows[(g + 1) % rows.size()]);
        else if constexpr (operation == batched::multiply_add)
            lane_products::multiply_add(out, x, y);
        else
            lane_products::multiply_subtract(out, y, x);
        benchmark::DoNotOptimize(r[g * lanes]);
        ++i;
        // Start the sums again now and then, as a kernel starts each row's
        // sum: a few hundred terms, then a copy of the pool.
        if constexpr (operation == batched::multiply_add || operation == batched::multiply_subtract)
            if (i % (64 * rows.size()) == 0)
                for (std::size_t k = 0; k < pool; ++k)
                    r[k] = b[k];
    }
    state.counters["per_product"] =
        benchmark::Counter(lanes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    limb_product::choose_product_path_automatically();
}

// The rounded significands of a batch on IFMA alone, without the numbers'
// signs, exponents and write-back.
void ifma_significand_products(benchmark::State& state)
{
    if (!limb_product::product_path_available(limb_product::product_path::ifma)) {
        state.SkipWithError("no AVX-512 IFMA on this CPU");
        return;
    }
    const hp_vector a = random_vector(lane_products::lanes, 1);
    const hp_vector b = random_vector(1, 2);
    const hp_float* x[lane_products::lanes];
    for (int l = 0; l < lane_products::lanes; ++l)
        x[l] = &a[l];
    lane_products::lane_numbers rows;
    lane_products::broadcast_number column;
    lane_products::convert(rows, x);
    lane_products::convert(column, b[0]);
    lane_products::rounded_lanes r;
    for (auto _ : state) {
        lane_products::ifma_rounded_products(r, rows.digits, column.digits);
        benchmark::DoNotOptimize(r);
    }
    state.counters["per_product"] = benchmark::Counter(
        lane_products::lanes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// A row of width numbers divided by one divisor, as an elimination divides
// its pivot row: by row_quotients with the divisor formed for each row (its
// reciprocal included) or beforehand, or by mpfr_ops::divide per column, the
// mpfr_div that the row's quotients replace. per_quotient is the figure to
// compare (in seconds).
enum class row_division { quotients, quotients_divisor_formed, scalar_divide };

template <row_division method>
void divided_row(benchmark::State& state)
{
    const auto path = static_cast<limb_product::product_path>(state.range(0));
    if (!limb_product::product_path_available(path)) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    limb_product::force_product_path(path);
    const auto width = static_cast<std::size_t>(state.range(1));
    const hp_vector a = random_vector(pool * width, 1);
    const hp_vector b = random_vector(pool, 2);
    std::vector<row_quotients::divisor> divisors;
    if constexpr (method == row_division::quotients_divisor_formed)
        for (const hp_float& x : b)
            divisors.emplace_back(x);
    hp_vector q(width);
    std::size_t i = 0;
    for (auto _ : state) {
        const hp_float* row = &a[(i % pool) * width];
        const hp_float& pivot = b[(i * 7 + 3) % pool];
        if constexpr (method == row_division::quotients) {
            const row_quotients::divisor d(pivot);
            row_quotients::divide(q.data(), row, d, width);
        } else if constexpr (method == row_division::quotients_divisor_formed)
            row_quotients::divide(q.data(), row, divisors[(i * 7 + 3) % pool], width);
        else
            for (std::size_t k = 0; k < width; ++k)
                mpfr_ops::divide(q[k], row[k], pivot);
        benchmark::DoNotOptimize(q[0]);
        ++i;
    }
    state.counters["per_quotient"] = benchmark::Counter(
        static_cast<double>(width), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    limb_product::choose_product_path_automatically();
}

// The divisor alone: b copied and, on the ifma path, floor(2^8306 / B).
void divisor_formed(benchmark::State& state)
{
    const auto path = static_cast<limb_product::product_path>(state.range(0));
    if (!limb_product::product_path_available(path)) {
        state.SkipWithError("this CPU lacks the path");
        return;
    }
    limb_product::force_product_path(path);
    const hp_vector b = random_vector(pool, 2);
    std::size_t i = 0;
    for (auto _ : state) {
        const row_quotients::divisor d(b[i % pool]);
        benchmark::DoNotOptimize(d.digits[lane_products::padding]);
        ++i;
    }
    limb_product::choose_product_path_automatically();
}

// The rounded significands of eight quotients on IFMA alone, without the
// conversion of the dividends, the signs, exponents and write-back.
void ifma_significand_quotients(benchmark::State& state)
{
    if (!limb_product::product_path_available(limb_product::product_path::ifma)) {
        state.SkipWithError("no AVX-512 IFMA on this CPU");
        return;
    }
    limb_product::force_product_path(limb_product::product_path::ifma);
    const hp_vector a = random_vector(lane_products::lanes, 1);
    const hp_vector b = random_vector(1, 2);
    const hp_float* x[lane_products::lanes];
    for (int l = 0; l < lane_products::lanes; ++l)
        x[l] = &a[l];
    lane_products::lane_numbers rows;
    lane_products::convert(rows, x);
    const row_quotients::divisor d(b[0]);
    lane_products::rounded_lanes r;
    for (auto _ : state) {
        row_quotients::ifma_rounded_quotients(r, rows.digits, d.digits);
        benchmark::DoNotOptimize(r);
    }
    state.counters["per_quotient"] = benchmark::Counter(
        lane_products::lanes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    limb_product::choose_product_path_automatically();
}

void each_path_and_width(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"path", "width"});
    for (const limb_product::product_backend& row : limb_product::product_backends())
        for (const int width : {8, 50, 100})
            b->Args({static_cast<int>(row.path), width});
}

void each_path(benchmark::internal::Benchmark* b)
{
    b->ArgName("path");
    for (const limb_product::product_backend& row : limb_product::product_backends())
        b->Arg(static_cast<int>(row.path));
}

} // namespace

BENCHMARK(binary_operation<plain_ops::multiply>)->Name("multiply/plain");
BENCHMARK(binary_operation<mpfr_ops::multiply>)->Name("multiply/mpfr");
BENCHMARK(binary_operation<mpfr_mul_only>)->Name("multiply/mpfr_mul");
BENCHMARK(significand_product<limb_product::rounded_product>)->Name("significand_product/short");
BENCHMARK(significand_product<limb_product::full_rounded_product>)->Name("significand_product/full");
BENCHMARK(ifma_significand_products)->Name("significand_product/ifma");
BENCHMARK(binary_operation<plain_ops::add>)->Name("add/plain");
BENCHMARK(binary_operation<mpfr_ops::add>)->Name("add/mpfr");
BENCHMARK(add_without_avx2)->Name("add/mpfr/baseline");
BENCHMARK(binary_operation<mpfr_add_only>)->Name("add/mpfr_add");
BENCHMARK(binary_operation<plain_ops::subtract>)->Name("subtract/plain");
BENCHMARK(binary_operation<mpfr_ops::subtract>)->Name("subtract/mpfr");
BENCHMARK(binary_operation<mpfr_sub_only>)->Name("subtract/mpfr_sub");
BENCHMARK(binary_operation<plain_ops::divide>)->Name("divide/plain");
BENCHMARK(binary_operation<mpfr_ops::divide>)->Name("divide/mpfr");
// acc = acc + a * b, the step of every dot product.
BENCHMARK(binary_operation<plain_ops::multiply_add>)->Name("multiply_add/plain");
BENCHMARK(binary_operation<mpfr_ops::multiply_add>)->Name("multiply_add/mpfr");
BENCHMARK(binary_operation<mpfr_mul_only_add>)->Name("multiply_add/mpfr_mul");
BENCHMARK(binary_operation<mpfr_add_multiply_add>)->Name("multiply_add/mpfr_add");
BENCHMARK(in_place_multiply_subtract<plain_ops::multiply_subtract>)->Name("multiply_subtract/plain");
BENCHMARK(in_place_multiply_subtract<mpfr_ops::multiply_subtract>)->Name("multiply_subtract/mpfr");

// path: 0 ifma, 1 mulx, 2 mpfr.
BENCHMARK(lane_batch<batched::product>)->Name("lane_multiply")->Apply(each_path);
BENCHMARK(lane_batch<batched::product_converting>)->Name("lane_multiply/converting")->Apply(each_path);
BENCHMARK(lane_batch<batched::product_of_lanes>)->Name("lane_multiply/of_lanes")->Apply(each_path);
BENCHMARK(lane_batch<batched::multiply_add>)->Name("lane_multiply_add")->Apply(each_path);
BENCHMARK(lane_batch<batched::multiply_subtract>)->Name("lane_multiply_subtract")->Apply(each_path);

// Rows divided by one divisor; divide_row/scalar is mpfr_div per column.
BENCHMARK(divided_row<row_division::quotients>)->Name("divide_row/quotients")->Apply(each_path_and_width);
BENCHMARK(divided_row<row_division::quotients_divisor_formed>)
    ->Name("divide_row/quotients_divisor_formed")
    ->Apply(each_path_and_width);
BENCHMARK(divided_row<row_division::scalar_divide>)->Name("divide_row/scalar")->Apply(each_path_and_width);
BENCHMARK(divisor_formed)->Name("divisor")->Apply(each_path);
BENCHMARK(ifma_significand_quotients)->Name("significand_quotients/ifma");

BENCHMARK_MAIN();
