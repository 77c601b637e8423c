// The singular values of a 3 x 3 matrix, each with a bound on its error.
#include <svd4096/svd4096.hpp>

#include <iostream>

int main() {
    const svd4096::hp_matrix a = {{1, 2, 3}, {4, 5, 6}, {7, 8, 10}};
    svd4096::hp_matrix s, u, v;
    svd4096::svd_quality quality;
    // An observer, even one that shows nothing, keeps standard output for the results.
    svd4096::compute_svd(a, s, u, v, quality, [](const svd4096::svd_progress&) {});
    for (std::size_t i = 0; i < s.size(); ++i) {
        // bound = m 2^exponent with m < 1: the power of two is exact and above it.
        int exponent = 0;
        frexp(quality.error_bounds[i], &exponent);
        std::cout << "sigma_" << i + 1 << " = " << s[i][i].str(40, std::ios::fixed)
                  << "  |error| < 2^" << exponent << '\n';
    }
}
