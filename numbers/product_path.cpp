// Which way the rounded products are formed: the CPU's features, a forced
// path from the environment or the tests, else a measurement on first use.
#include "ifma_product.hpp"
#include "limb_product.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

namespace limb_product {

namespace {

constexpr int undecided = -1;

// The paths as ints, undecided until first asked for. A choice is taken
// under the mutex once; later reads are one relaxed load, which is all the
// per-product cost the choice has.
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

// The fastest available path at or below path.
product_path available_at_or_below(product_path path)
{
    if (path == product_path::ifma && !product_path_available(product_path::ifma))
        path = product_path::mulx;
    if (path == product_path::mulx && !product_path_available(product_path::mulx))
        path = product_path::mpfr;
    return path;
}

// The path forced by SVD_PRODUCT_PATH, if it names one.
bool path_from_environment(product_path& path)
{
    const char* name = std::getenv("SVD_PRODUCT_PATH");
    if (name == nullptr)
        return false;
    for (const auto& [text, value] : {std::pair{"ifma", product_path::ifma}, std::pair{"mulx", product_path::mulx},
                                      std::pair{"mpfr", product_path::mpfr}})
        if (std::strcmp(name, text) == 0) {
            path = available_at_or_below(value);
            return true;
        }
    return false;
}

// Single products never take the ifma path: it forms eight at once.
product_path scalar_path_of(product_path path)
{
    return path == product_path::ifma ? available_at_or_below(product_path::mulx) : path;
}

void set_paths(product_path batched)
{
    scalar_choice.store(static_cast<int>(scalar_path_of(batched)), std::memory_order_relaxed);
    batched_choice.store(static_cast<int>(batched), std::memory_order_relaxed);
}

} // namespace

bool product_path_available(product_path path)
{
    switch (path) {
    case product_path::ifma:
        return ifma_product_available();
    case product_path::mulx:
        return short_product_available();
    case product_path::mpfr:
        break;
    }
    return true;
}

namespace {

// Under the mutex: the scalar path as the environment forces it, else, where
// may_defer and the first products are still to come, mpfr for now (the
// choice stays open), else as measured.
product_path choose_scalar_path(bool may_defer)
{
    if (scalar_choice.load(std::memory_order_relaxed) == undecided) {
        product_path forced;
        if (path_from_environment(forced)) {
            set_paths(forced);
        } else if (may_defer && unmeasured_products.load(std::memory_order_relaxed) < products_before_measuring) {
            deferring.store(true, std::memory_order_relaxed);
            return product_path::mpfr;
        } else {
            deferring.store(false, std::memory_order_relaxed);
            scalar_choice.store(static_cast<int>(short_product_available() && short_product_beats_mpfr_mul()
                                                     ? product_path::mulx
                                                     : product_path::mpfr),
                                std::memory_order_relaxed);
        }
    }
    return static_cast<product_path>(scalar_choice.load(std::memory_order_relaxed));
}

} // namespace

product_path scalar_product_path()
{
    const int known = scalar_choice.load(std::memory_order_relaxed);
    if (known != undecided)
        return static_cast<product_path>(known);
    if (deferring.load(std::memory_order_relaxed) &&
        unmeasured_products.fetch_add(1, std::memory_order_relaxed) < products_before_measuring)
        return product_path::mpfr;
    std::lock_guard<std::mutex> lock(choosing);
    return choose_scalar_path(true);
}

product_path batched_product_path()
{
    const int known = batched_choice.load(std::memory_order_relaxed);
    if (known != undecided)
        return static_cast<product_path>(known);
    // The scalar path first, measured: it is the batched one wherever ifma
    // loses, and a batched path is kept for good.
    std::lock_guard<std::mutex> lock(choosing);
    const product_path scalar = choose_scalar_path(false);
    if (batched_choice.load(std::memory_order_relaxed) == undecided) {
        product_path forced;
        if (path_from_environment(forced))
            set_paths(forced);
        else
            batched_choice.store(static_cast<int>(ifma_product_available() && ifma_product_beats_scalar_products()
                                                      ? product_path::ifma
                                                      : scalar),
                                 std::memory_order_relaxed);
    }
    return static_cast<product_path>(batched_choice.load(std::memory_order_relaxed));
}

void force_product_path(product_path path)
{
    std::lock_guard<std::mutex> lock(choosing);
    set_paths(available_at_or_below(path));
}

void choose_product_path_automatically()
{
    std::lock_guard<std::mutex> lock(choosing);
    scalar_choice.store(undecided, std::memory_order_relaxed);
    batched_choice.store(undecided, std::memory_order_relaxed);
    deferring.store(false, std::memory_order_relaxed);
    unmeasured_products.store(0, std::memory_order_relaxed);
}

bool short_product_preferred() { return scalar_product_path() == product_path::mulx; }

} // namespace limb_product
