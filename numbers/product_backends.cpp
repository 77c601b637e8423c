// product_backends -- the table of product back-ends and the choice of the
// rows in use: the CPU's features, a forced row from the environment or the
// tests, else a measurement on first use.
#include "ifma_product.hpp"
#include "limb_product.hpp"
#include "numbers/arithmetic_switches.hpp"
#include "numbers/product_backends.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace limb_product {

namespace {

bool always_available() { return true; }

constexpr std::array<product_backend, product_path_count> table{{
    {.path = product_path::ifma,
     .name = "ifma",
     .single_products = false,
     .short_product = false,
     .batches_on_digits = true,
     .available = ifma_product_available,
     .measured_faster = ifma_product_beats_scalar_products},
    {.path = product_path::mulx,
     .name = "mulx",
     .single_products = true,
     .short_product = true,
     .batches_on_digits = false,
     .available = short_product_available,
     .measured_faster = short_product_beats_mpfr_mul},
    {.path = product_path::mpfr,
     .name = "mpfr",
     .single_products = true,
     .short_product = false,
     .batches_on_digits = false,
     .available = always_available,
     .measured_faster = nullptr},
}};

constexpr bool rows_in_path_order()
{
    for (std::size_t r = 0; r < table.size(); ++r)
        if (static_cast<std::size_t>(table[r].path) != r)
            return false;
    return table.back().measured_faster == nullptr && table.back().single_products;
}
static_assert(rows_in_path_order(),
              "the table's rows must follow product_path, ending in a row of single products that runs everywhere");

constexpr int undecided = -1;

// The rows in use as their positions, undecided until first asked for. A
// choice is taken under the mutex once; later reads are one relaxed load,
// which is all the per-product cost the choice has.
std::atomic<int> scalar_choice{undecided};
std::atomic<int> batched_choice{undecided};
std::mutex choosing;

// The first single products take mpfr_mul while nothing forces a path: the
// measurement costs about as much as 300 products, which a run of a small
// order (a few dozen products) would spend mostly on choosing; after these
// it is a tenth of what they took. Every path gives the same bits, so a
// product formed before the choice equals one formed after it.
constexpr std::uint64_t products_before_measuring = 4096;
std::atomic<bool> deferring{false}; // set once the environment was read and forces nothing
std::atomic<std::uint64_t> unmeasured_products{0};

constexpr int position(product_path path) { return static_cast<int>(path); }

// The first row from `row` down that the CPU has and, where
// of_single_products, that forms single products: the row that a forced path
// falls back to.
int available_at_or_below(int row, bool of_single_products)
{
    while (!table[row].available() || (of_single_products && !table[row].single_products))
        ++row;
    return row;
}

// The forced path is said once a process, whatever the reads that follow.
void say_once(const std::string& line)
{
    static std::once_flag said;
    std::call_once(said, [&] { std::fprintf(stderr, "svd: %s\n", line.c_str()); });
}

// The row that SVD_PRODUCT_PATH forces, if it names one; the CPU's nearest
// row below where it lacks the one named.
bool row_from_environment(int& row)
{
    const char* name = std::getenv("SVD_PRODUCT_PATH");
    if (name == nullptr)
        return false;
    for (const product_backend& b : table)
        if (std::strcmp(name, b.name) == 0) {
            row = available_at_or_below(position(b.path), false);
            if (row != position(b.path))
                say_once("SVD_PRODUCT_PATH=" + std::string(b.name) + ": this CPU lacks it; " + table[row].name +
                         " is used");
            return true;
        }
    std::string names;
    for (const product_backend& b : table)
        names += (names.empty() ? "" : ", ") + std::string(b.name);
    say_once("SVD_PRODUCT_PATH=" + std::string(name) + " is not a product path (" + names + ") and is ignored");
    return false;
}

void set_rows(int batched)
{
    scalar_choice.store(available_at_or_below(batched, true), std::memory_order_relaxed);
    batched_choice.store(batched, std::memory_order_relaxed);
}

// The fastest row of single products that the CPU has, as measured.
int measured_scalar_row()
{
    for (std::size_t r = 0;; ++r) {
        const product_backend& b = table[r];
        if (b.single_products && b.available() && (b.measured_faster == nullptr || b.measured_faster()))
            return static_cast<int>(r);
    }
}

// A row of batches above the single products in use where one beats them,
// else the single products' own row.
int measured_batched_row(int scalar)
{
    for (int r = 0; r < scalar; ++r) {
        const product_backend& b = table[r];
        if (!b.single_products && b.available() && b.measured_faster != nullptr && b.measured_faster())
            return r;
    }
    return scalar;
}

// Under the mutex: the scalar row as the environment forces it, else, where
// may_defer and the first products are still to come, mpfr for now (the
// choice stays open), else as measured.
int choose_scalar_row(bool may_defer)
{
    if (scalar_choice.load(std::memory_order_relaxed) == undecided) {
        int forced;
        if (row_from_environment(forced)) {
            set_rows(forced);
        } else if (may_defer && unmeasured_products.load(std::memory_order_relaxed) < products_before_measuring) {
            deferring.store(true, std::memory_order_relaxed);
            return position(product_path::mpfr);
        } else {
            deferring.store(false, std::memory_order_relaxed);
            scalar_choice.store(measured_scalar_row(), std::memory_order_relaxed);
        }
    }
    return scalar_choice.load(std::memory_order_relaxed);
}

} // namespace

std::span<const product_backend> product_backends() { return table; }

const product_backend& scalar_product_backend()
{
    const int known = scalar_choice.load(std::memory_order_relaxed);
    if (known != undecided)
        return table[known];
    if (deferring.load(std::memory_order_relaxed) &&
        unmeasured_products.fetch_add(1, std::memory_order_relaxed) < products_before_measuring)
        return backend_of(product_path::mpfr);
    std::lock_guard<std::mutex> lock(choosing);
    return table[choose_scalar_row(true)];
}

const product_backend& batched_product_backend()
{
    const int known = batched_choice.load(std::memory_order_relaxed);
    if (known != undecided)
        return table[known];
    // The scalar row first, measured: it is the batched one wherever no row
    // of batches beats it, and a batched row is kept for good.
    std::lock_guard<std::mutex> lock(choosing);
    const int scalar = choose_scalar_row(false);
    if (batched_choice.load(std::memory_order_relaxed) == undecided) {
        int forced;
        if (row_from_environment(forced))
            set_rows(forced);
        else
            batched_choice.store(measured_batched_row(scalar), std::memory_order_relaxed);
    }
    return table[batched_choice.load(std::memory_order_relaxed)];
}

void force_product_path(product_path path)
{
    std::lock_guard<std::mutex> lock(choosing);
    set_rows(available_at_or_below(position(path), false));
}

void choose_product_path_automatically()
{
    std::lock_guard<std::mutex> lock(choosing);
    scalar_choice.store(undecided, std::memory_order_relaxed);
    batched_choice.store(undecided, std::memory_order_relaxed);
    deferring.store(false, std::memory_order_relaxed);
    unmeasured_products.store(0, std::memory_order_relaxed);
}

} // namespace limb_product
