// Prints the exact bits of S, U, V and the quality for matrices that take the
// mended paths: a repeated and a zero singular value, an eigenvector with a zero
// last component, a wide shape and a scaled one. Built once per arithmetic
// path; the two printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"
#include "test_matrices.hpp"

#include <cstdlib>
#include <string>

int main()
{
    const hp_matrix cases[] = {
        matrix_of({{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}),
        matrix_of({{3, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}),
        matrix_of({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}),
        drawn_matrix(7, 3, 5),
        matrix_of({{1e300, 2e299}, {-3e299, 1e300}}),
    };
    int n = 0;
    for (const auto& a : cases) {
        const std::string tag = std::to_string(n++) + " ";
        hp_matrix s, u, v;
        svd_quality q;
        compute_svd(a, s, u, v, q, [](const svd_progress&) {});
        print_bits(tag + "S", s);
        print_bits(tag + "U", u);
        print_bits(tag + "V", v);
        print_bits(tag + "bounds", q.error_bounds);
        print_bits(tag + "residual", q.residual);
        print_bits(tag + "orthogonality_u", q.orthogonality_u);
        print_bits(tag + "orthogonality_v", q.orthogonality_v);
    }
    return 0;
}
