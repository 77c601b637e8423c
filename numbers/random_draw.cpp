// draw_random_integer -- one evenly spread integer in 0 ... 32767 from rand()
#include "numbers.hpp"

#include <bit>
#include <climits>
#include <cstdlib>

int draw_random_integer()
{
    // rand() is uniform over 0 ... RAND_MAX; when RAND_MAX + 1 is a power of
    // two, its top 15 bits are uniform over 0 ... 32767.
    constexpr unsigned rand_bits = std::bit_width(static_cast<unsigned>(RAND_MAX));
    static_assert(rand_bits >= 15 && std::has_single_bit(static_cast<unsigned>(RAND_MAX) + 1u),
                  "rand() must span a power-of-two range of at least 15 bits");
    return std::rand() >> (rand_bits - 15);
}
