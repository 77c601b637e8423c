// The back-ends that form rounded 4096-bit products, one table of them, and
// the choice of the back-end in use: the CPU's features, then a measurement,
// made once; SVD_PRODUCT_PATH or a test switch (arithmetic_switches.hpp)
// forces a row instead. Every back-end gives the same bits.
//
// The kernels ask the row in use what it can do (its capabilities below),
// never which row it is, so that a new back-end is one implementation and one
// row of the table.
#pragma once

#include <cstddef>
#include <span>

namespace limb_product {

// The rows of the table, fastest first where the CPU has them:
//  - ifma: eight products at once on AVX-512 IFMA (52-bit digits, one number
//    per lane), for the products of lane_products; single products by mulx;
//  - mulx: every product by the short product on BMI2 and ADX;
//  - mpfr: every product by mpfr_mul, on every CPU.
enum class product_path { ifma, mulx, mpfr };

struct product_backend {
    product_path path;
    // As SVD_PRODUCT_PATH names it.
    const char* name;
    // Forms single products; a row that does not leaves them to the next
    // row down that does.
    bool single_products;
    // Single products by limb_product::rounded_product, else by mpfr_mul.
    bool short_product;
    // lane_products holds its operands as 52-bit digits for this row's
    // batches, and the kernels gain by forming their products eight at once.
    bool batches_on_digits;
    // Whether this CPU runs the row.
    bool (*available)();
    // Whether the row, available, beats the one it would replace (for a row
    // of single products the next one down, for a row of batches the single
    // products in use), timed well under a millisecond; nullptr for a row
    // that is taken whenever nothing above it is.
    bool (*measured_faster)();
};

// The table, fastest first; a row's position is static_cast<int>(row.path).
// Its last row, mpfr, runs everywhere.
std::span<const product_backend> product_backends();
inline constexpr std::size_t product_path_count = static_cast<std::size_t>(product_path::mpfr) + 1;

inline const product_backend& backend_of(product_path path)
{
    return product_backends()[static_cast<std::size_t>(path)];
}

inline bool product_path_available(product_path path) { return backend_of(path).available(); }

// The row of single products (mpfr_ops::multiply). By default it is chosen
// after the first 4096 single products, which take mpfr_mul meanwhile, or at
// the batched row's choice.
const product_backend& scalar_product_backend();

// The row of lane_products, chosen at its first conversion or batch.
const product_backend& batched_product_backend();

inline product_path scalar_product_path() { return scalar_product_backend().path; }
inline product_path batched_product_path() { return batched_product_backend().path; }

} // namespace limb_product
