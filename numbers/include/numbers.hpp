// The numbers: hp_float, binary floating point with a 4096-bit significand,
// and the program's one source of pseudo-random integers.
//
// Every arithmetic operation on hp_float rounds to nearest, ties to even, at
// 4096 bits, once per step. The kernels' fast scalar operations, the batched
// products and their choice of back-end are internals of the number layer
// (the headers under numbers/internal/).
#pragma once

#include <boost/multiprecision/cpp_bin_float.hpp>

#include <stdlib.h> // random_data, random_r

#include <cstdint>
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

// The program's pseudo-random integers: rand()'s sequence from a state of its
// own. random_sequence(seed) draws what rand() would draw after srand(seed) on
// glibc, without reading or changing rand()'s process-wide state, so any
// number of sequences can run at once, each on one thread at a time. A copy
// goes on from the same point, independently of the original.
class random_sequence {
public:
    explicit random_sequence(unsigned seed = 1);
    random_sequence(const random_sequence& other);
    random_sequence& operator=(const random_sequence& other);

    // The next integer, evenly spread over 0 ... 32767: the high 15 bits of
    // rand()'s next value (0 ... 2^31 - 1), the range of a platform whose
    // RAND_MAX is 32767.
    int next();

private:
    // glibc's state of rand(): the word that names its kind, then 31 words.
    std::int32_t words_[32];
    // Points into words_: a copy points into its own.
    random_data data_;
};
