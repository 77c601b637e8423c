// mend_right_vectors -- V made orthonormal where its Gram matrix shows the
// eigenvector solves short of working precision (a non-finite one no solve
// mends)
#include "right_vector_mending.hpp"
#include "gram_schmidt.hpp"
#include "null_space.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"

#include <cstdint>
#include <utility>
#include <vector>

namespace decomposition_detail {

namespace {

// A vector solved again is accepted at a residual within 2^-4000 n max |ata|:
// 2^96 above the rounding of a solve that works.
constexpr int residual_exponent = -4000;
constexpr int solve_limit = 4;
constexpr int power_steps = 2;

hp_float dot(const hp_vector& x, const hp_vector& y)
{
    hp_float sum = 0;
    for (std::uint64_t i = 0; i < x.size(); ++i)
        scalar_ops::multiply_add(sum, x[i], y[i]);
    return sum;
}

void normalise(hp_vector& x)
{
    const hp_float norm = sqrt(dot(x, x));
    for (auto& c : x)
        c /= norm;
}

void take_the_solves_sign(hp_vector& x)
{
    if (sign_rule_flips(x))
        for (auto& c : x)
            c.backend().negate();
}

// Whether max |ata x - rho x| <= limit, rho the Rayleigh quotient x^T ata x.
bool within_residual(const hp_matrix& ata, const hp_vector& x, const hp_float& limit, hp_float& rho)
{
    hp_vector y;
    matrix_by_vector(ata, x, y);
    rho = dot(x, y);
    for (std::uint64_t i = 0; i < x.size(); ++i)
        if (!(abs(y[i] - rho * x[i]) <= limit))
            return false;
    return true;
}

// rows[r] orthogonal to the rows before it; should it lie in their span (two
// solves that found one eigenvector), the unit vector that survives instead.
void orthogonalise(hp_matrix& rows, std::uint64_t r)
{
    const hp_vector solved = rows[r];
    if (gram_schmidt_twice(rows, r))
        return;
    for (std::uint64_t j = 0; j < solved.size(); ++j) {
        rows[r].assign(solved.size(), hp_float(0));
        rows[r][j] = 1;
        if (gram_schmidt_twice(rows, r))
            return;
    }
}

// rows[r] as the eigenvector of ata in the complement of the rows before it,
// which hold the larger eigenvalues: two power steps there (each divides the
// components of the smaller eigenvalues by their ratio to the largest, which
// a level that lost its eigenvalue cannot do), then inverse iteration at the
// Rayleigh quotient (each solve's error is the shift's over the gap, the next
// quotient's its square), every iterate orthogonalised again, until the
// residual is within limit; at most four solves. The rank-revealing solve
// picks its free unknown where the vector is large, which the plain solve,
// fixing the last component, cannot.
void solve_in_the_complement(const hp_matrix& ata, hp_matrix& rows, std::uint64_t r, const hp_float& limit)
{
    hp_float rho;
    orthogonalise(rows, r);
    if (within_residual(ata, rows[r], limit, rho))
        return;
    for (int step = 0; step < power_steps; ++step) {
        hp_vector y;
        matrix_by_vector(ata, rows[r], y);
        rows[r] = std::move(y);
        orthogonalise(rows, r);
    }
    for (int solve = 0; solve < solve_limit && !within_residual(ata, rows[r], limit, rho); ++solve) {
        hp_vector y = std::move(null_space_basis(ata, rho, 1)[0]);
        normalise(y);
        if (!isfinite(y[0]))
            return;
        rows[r] = std::move(y);
        orthogonalise(rows, r);
    }
}

// ||a x|| for a of any shape, each component summed in index order.
hp_float norm_of_product(const hp_matrix& a, const hp_vector& x)
{
    hp_float squares = 0;
    for (const auto& row : a) {
        const hp_float y = dot(row, x);
        scalar_ops::multiply_add(squares, y, y);
    }
    hp_float norm;
    scalar_ops::square_root(norm, squares);
    return norm;
}

} // namespace

bool mend_right_vectors(const hp_matrix& a, const hp_matrix& ata, hp_vector& sigma, hp_matrix& rows)
{
    const std::uint64_t k = rows.size();
    const std::uint64_t first = first_row_off_orthonormal(rows);
    if (first == k)
        return false;
    hp_float scale = 0;
    for (const auto& row : ata)
        for (const auto& x : row)
            scale = max(scale, hp_float(abs(x)));
    const hp_float limit = ldexp(hp_float(ata.size()) * scale, residual_exponent);
    for (std::uint64_t r = first; r < k; ++r) {
        if (sigma[r] > 0)
            solve_in_the_complement(ata, rows, r, limit);
        else
            orthogonalise(rows, r);
        take_the_solves_sign(rows[r]);
        if (sigma[r] > 0)
            sigma[r] = norm_of_product(a, rows[r]);
    }
    return true;
}

} // namespace decomposition_detail
