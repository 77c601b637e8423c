// matrix_transpose, matrix_by_matrix, matrix_by_vector -- parallel dense
// transpose and products; the split product of a pass for a team
#include "linalg.hpp"
#include "team_kernels.hpp"
#include "numbers.hpp"

// Forms dense products and the transpose cell by cell, in two styles. The matrix functions and
// matrix_by_vector open their own parallel regions and size their result before any cell is
// written. matrix_vector_products and sum_product_rows open none: they work on the range they are
// given, into storage already sized, and every product of a row must be in place before that row
// is summed. Sums run in index order on one thread, so the thread count does not change the
// rounding.
void matrix_transpose(hp_matrix source, hp_matrix& result)
{
    const std::uint64_t n = source.size();
    result.resize(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        result[i].resize(source[i].size());
#pragma omp parallel for collapse(2) schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            result[i][j] = source[j][i];
}

// result[i][j] <- (((0 + p0) + p1) + ...) + p(n-1), accumulated by one thread.
void matrix_by_matrix(hp_matrix first, const hp_matrix& second, hp_matrix& result)
{
    // first is taken by value, so result may be the caller's own left operand; it must not be
    // second, whose cells would be zeroed here before they are read.
    const std::uint64_t n = first.size();
    result.resize(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t i = 0; i < n; ++i) {
        result[i].resize(first[i].size());
        for (auto& cell : result[i])
            cell = 0;
    }
#pragma omp parallel for collapse(2) schedule(static)
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j)
            for (std::uint64_t l = 0; l < n; ++l)
                scalar_ops::multiply_add(result[i][j], first[i][l], second[l][j]);
}

namespace {

void product_row(const hp_matrix& m, const hp_vector& x, hp_vector& y, std::uint64_t r)
{
    const std::uint64_t n = m.size();
    // The local sum leaves y[r] written once, at the end; y must still not be x, which other rows
    // are reading.
    hp_float sum = 0;
    for (std::uint64_t k = 0; k < n; ++k)
        scalar_ops::multiply_add(sum, m[r][k], x[k]);
    y[r] = sum;
}

} // namespace

void matrix_by_vector(const hp_matrix& m, const hp_vector& x, hp_vector& y)
{
    const std::uint64_t n = m.size();
    y.resize(n);
#pragma omp parallel for schedule(static)
    for (std::uint64_t r = 0; r < n; ++r)
        product_row(m, x, y, r);
}

void matrix_vector_products(const hp_matrix& m, const hp_vector& x, hp_matrix& products, std::uint64_t begin,
                            std::uint64_t end)
{
    const std::uint64_t n = m.size();
    for (std::uint64_t c = begin; c < end; ++c) {
        // Cells are numbered row by row: with n = 3, c = 5 is row 1, column 2. A range may start
        // or stop inside a row, and end may be at most n * n.
        const std::uint64_t r = c / n;
        const std::uint64_t k = c % n;
        scalar_ops::multiply(products[r][k], m[r][k], x[k]);
    }
}

// The additions of product_row, on products rounded beforehand.
void sum_product_rows(const hp_matrix& products, hp_vector& y, std::uint64_t begin, std::uint64_t end)
{
    for (std::uint64_t r = begin; r < end; ++r) {
        hp_float sum = 0;
        for (const hp_float& p : products[r])
            scalar_ops::add(sum, sum, p);
        y[r] = sum;
    }
}
