// Prints the exact bits of S, U, V and the bounds of the refinement for a
// square and a wide test matrix, and for a square and a tall one with rows
// graded by 10^-100 (the Jacobi alone). Built once per arithmetic path; the
// two printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"
#include "test_matrices.hpp"

#include <tuple>

int main()
{
    svd_options options;
    options.method = svd_method::refinement;
    for (const auto& [rows, cols, graded] :
         {std::tuple<int, int, bool>{12, 12, false}, {5, 9, false}, {8, 8, true}, {9, 6, true}}) {
        hp_matrix a = drawn_matrix(20240613u, rows, cols);
        if (graded)
            for (int i = 0; i < rows; ++i)
                for (auto& x : a[i])
                    x *= pow(hp_float(10), -100 * i);
        hp_matrix s, u, v;
        svd_quality quality;
        compute_svd(a, s, u, v, quality, [](const svd_progress&) {}, options);
        print_bits("S", s);
        print_bits("U", u);
        print_bits("V", v);
        print_bits("bounds", quality.error_bounds);
    }
    return 0;
}
