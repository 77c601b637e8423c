// Prints the exact bits of S, U and V for a fixed test matrix of order 12, drawn
// as the program draws its matrix but from a fixed seed. Built once per
// arithmetic path; the two printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"
#include "test_matrices.hpp"

int main()
{
    const hp_matrix a = drawn_matrix(20240613u, 12, 12);

    hp_matrix s, u, v;
    compute_svd(a, s, u, v);
    print_bits("S", s);
    print_bits("U", u);
    print_bits("V", v);
    return 0;
}
