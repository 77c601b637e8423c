// The numbers: hp_float, binary floating point with a 4096-bit significand,
// and the program's one source of pseudo-random integers.
//
// Every arithmetic operation on hp_float rounds to nearest, ties to even, at
// 4096 bits, once per step. The kernels' fast scalar operations, the batched
// products and their choice of back-end are internals of the number layer
// (the headers under numbers/internal/).
#pragma once

#include <boost/multiprecision/cpp_bin_float.hpp>

#include <limits>

// Binary floating point with a 4096-bit significand, round to nearest even,
// exponent range -16382 ... 16383, digits held inside the object.
using hp_float = boost::multiprecision::number<
    boost::multiprecision::backends::cpp_bin_float<
        4096, boost::multiprecision::backends::digit_base_2, void, short, -16382, 16383>,
    boost::multiprecision::et_on>;

static_assert(std::numeric_limits<hp_float>::digits == 4096,
              "hp_float must carry a 4096-bit significand");
static_assert(hp_float::backend_type::max_exponent == 16383 &&
                  hp_float::backend_type::min_exponent == -16382,
              "hp_float must keep the exponent range -16382 ... 16383");

// One pseudo-random integer, evenly spread over 0 ... 32767, from the C
// library's rand(). Every draw of the program goes through here. glibc's rand()
// spans 0 ... 2^31 - 1; its high 15 bits are taken, which keeps the draws evenly
// spread and gives the same range as a platform whose RAND_MAX is 32767.
int draw_random_integer();
