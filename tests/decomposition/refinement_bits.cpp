// Prints the exact bits of S, U, V and the bounds of the refinement for a
// square and a wide test matrix. Built once per arithmetic path; the two
// printouts must be identical.
#include "bit_printout.hpp"
#include "decomposition.hpp"
#include "test_matrices.hpp"

int main()
{
    svd_options options;
    options.method = svd_method::refinement;
    for (const auto& [rows, cols] : {std::pair<int, int>{12, 12}, std::pair<int, int>{5, 9}}) {
        const hp_matrix a = drawn_matrix(20240613u, rows, cols);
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
