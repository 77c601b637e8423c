// Switches that force one implementation of the arithmetic where another
// would be chosen, for the tests and the benchmarks. Every implementation
// gives the same bits; none is to be switched while numbers are being formed.
#pragma once

#include "numbers/product_backends.hpp"

namespace limb_product {

// Forces the path (or the nearest available one below it in the table) from
// now on, for every thread.
void force_product_path(product_path path);

// Drops a forced path: the next product chooses again as by default, the
// environment read again.
void choose_product_path_automatically();

} // namespace limb_product

namespace limb_sum {

// rounded_sum shifts whole significands with AVX2 where the CPU has it, by
// default; use_avx2_sum(false) keeps it on the baseline instructions, true
// (on a CPU with AVX2) goes back.
bool avx2_sum_available();
void use_avx2_sum(bool on);
bool avx2_sum_in_use();

} // namespace limb_sum
