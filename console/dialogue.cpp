// run_dialogue -- the console dialogue: read N, print a random N x N matrix A
// and its singular value decomposition A = U S V^T, then wait for one more line.
#include "console.hpp"
#include "decomposition.hpp"

#include <cstdint>
#include <iostream>

int run_dialogue()
{
    hp_matrix a;
    hp_matrix s;
    hp_matrix u;
    hp_matrix v;
    std::uint64_t n = 0;

    std::cout << "Singular Value Decomposition (SVD):\n\n";
    std::cout << "Enter size of matrix N = (100x100 max): ";
    // A failed extraction leaves n at 0 and the stream failed, so the closing
    // reads below return at once.
    std::cin >> n;

    // An empty matrix has no decomposition (the power iteration needs at least
    // one component), so N = 0 is refused like an oversized N.
    if (n != 0 && n < 101) {
        // The start vectors continue the sequence that drew A.
        svd_options options;
        options.start_vectors = generate_matrix(a, n, n);
        std::cout << "\nA = \n";
        print_matrix(a);

        compute_svd(a, s, u, v, options);

        std::cout << "\nS = \n";
        print_matrix(s);
        std::cout << "\nU = \n";
        print_matrix(u);
        std::cout << "\nV = \n";
        print_matrix(v);
    } else {
        std::cout << "Wrong matrix size... (matrix decomposition recommended)";
    }

    // The first read takes the line end left behind N, the second waits for
    // one more line. Both flush standard output first, since cin is tied to it.
    std::cin.get();
    std::cin.get();
    return 0;
}
