// Prints the exact bits of every kernel's result on fixed operands of order 12,
// one value per line. Built once per arithmetic path; the two printouts must
// be identical.
#include "bit_printout.hpp"
#include "linalg.hpp"
#include "test_matrices.hpp"

#include <cstdint>
#include <string>

namespace {

hp_matrix small_integers(std::uint64_t n, std::uint64_t seed)
{
    std::mt19937_64 engine(seed);
    hp_matrix m(n, hp_vector(n));
    for (auto& row : m)
        for (auto& cell : row)
            cell = static_cast<int>(engine() % 7) - 3;
    return m;
}

} // namespace

int main()
{
    const std::uint64_t n = 12;
    const hp_matrix a = random_matrix(n, 101);
    const hp_matrix b = random_matrix(n, 102);
    const hp_vector x = random_vector(n, 103);

    // The deflation's product: the identity but for a dense column 0.
    const hp_matrix deflation = identity_with_column_zero(x);

    // Special values, zeros and cells far apart in magnitude, to take the
    // operations off MPFR inside the kernels.
    hp_matrix special = a;
    special[0][3] = -0.0;
    special[1][1] = inf_d;
    special[2][5] = nan_d;
    special[3][0] = ldexp(special[3][0], 9000);
    special[3][7] = ldexp(special[3][7], -9000);
    special[4][4] = 0.0;

    // A singular matrix (row 11 = row 0 + row 1) and a matrix of small
    // integers, whose eliminations cancel exactly and leave signed zeros.
    hp_matrix singular = a;
    for (std::uint64_t j = 0; j < n; ++j)
        singular[n - 1][j] = a[0][j] + a[1][j];
    const hp_matrix integers = small_integers(n, 104);
    hp_matrix zero_pivot = integers;
    zero_pivot[0][0] = 0;
    // Zeros of both signs in the last column stay zero through the
    // elimination; their signs in the result follow each step's rounding.
    hp_matrix zero_last_column = integers;
    for (std::uint64_t i = 0; i < n; ++i)
        zero_last_column[i][n - 1] = (i % 3 == 0) ? -0.0 : 0.0;

    hp_vector y;
    matrix_by_vector(a, x, y);
    print_bits("matrix_by_vector", y);
    matrix_by_vector(special, x, y);
    print_bits("matrix_by_vector special", y);
    matrix_by_vector(integers, vector_of({1, -1, 2, 0, 3, -2, 1, 1, -1, 0, 2, 1}), y);
    print_bits("matrix_by_vector integers", y);

    hp_matrix r;
    matrix_by_matrix(a, b, r);
    print_bits("matrix_by_matrix dense", r);
    matrix_by_matrix(a, deflation, r);
    print_bits("matrix_by_matrix deflation", r);
    matrix_by_matrix(special, b, r);
    print_bits("matrix_by_matrix special", r);
    matrix_by_matrix(integers, integers, r);
    print_bits("matrix_by_matrix integers", r);
    matrix_transpose(special, r);
    print_bits("matrix_transpose", r);

    for (const auto& [name, m] : {std::pair<const char*, const hp_matrix&>{"random", a},
                                  {"singular", singular},
                                  {"special", special},
                                  {"integers", integers},
                                  {"zero_pivot", zero_pivot},
                                  {"zero_last_column", zero_last_column}}) {
        hp_vector v;
        jordan_gaussian_transform(m, v);
        print_bits(std::string("jordan_gaussian_transform ") + name, v);
    }

    hp_vector with_zeros = x;
    with_zeros[2] = 0.0;
    with_zeros[5] = -0.0;
    for (const auto& v : {x, with_zeros}) {
        get_hermitian_matrix(v, r);
        print_bits("get_hermitian_matrix", r);
        get_hermitian_matrix_inverse(v, r);
        print_bits("get_hermitian_matrix_inverse", r);
    }
    get_inverse_diagonal_matrix(special, r);
    print_bits("get_inverse_diagonal_matrix", r);
    get_reduced_matrix(special, r, n - 3);
    print_bits("get_reduced_matrix", r);
    return 0;
}
