// Prints the exact bits of S, U and V for a fixed test matrix of order 12, drawn
// as the program draws its matrix but from a fixed seed. Built once per
// arithmetic path; the two printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"

#include <cstdint>
#include <cstdlib>

int main()
{
    const std::uint64_t n = 12;
    std::srand(20240613u);
    hp_matrix a(n, hp_vector(n));
    for (auto& row : a)
        for (auto& cell : row)
            cell = draw_random_integer() / 32767.0;

    hp_matrix s, u, v;
    compute_svd(a, s, u, v);
    print_bits("S", s);
    print_bits("U", u);
    print_bits("V", v);
    return 0;
}
