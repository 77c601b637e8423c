// Prints the exact bits of S, U, V and the quality for matrices that take the
// mended paths: a repeated and a zero singular value, an eigenvector with a
// zero last component, a wide shape, a scaled one, and V made orthonormal.
// Built once per arithmetic path; the two printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"
#include "test_matrices.hpp"

#include <cstdlib>
#include <string>

// Row i of a random matrix scaled by 10^(-100 i): V solved again and made
// orthonormal.
hp_matrix graded_rows()
{
    hp_matrix a = random_matrix(6, 6, 12);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (auto& x : a[i])
            x *= pow(hp_float(10), -100 * static_cast<int>(i));
    return a;
}

int main()
{
    const hp_matrix cases[] = {
        matrix_of({{1, 0, 1}, {0, 1, 1}, {1, 1, 0}}),
        matrix_of({{3, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 2}}),
        matrix_of({{1, 2, 3}, {2, 4, 6}, {3, 6, 9}}),
        drawn_matrix(7, 3, 5),
        matrix_of({{1e300, 2e299}, {-3e299, 1e300}}),
        matrix_of({{1e300, 2}, {3, 1e-300}}),
        graded_rows(),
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
