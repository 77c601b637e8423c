// matrix_by_vector -- y = m x, each row accumulated by one thread; the same
// product split into rounded cells and row sums for a work team, and both
// fused, each row summed by the thread that forms its last product
#include "linalg.hpp"
#include "team_kernels.hpp"

namespace {

void product_row(const hp_matrix& m, const hp_vector& x, hp_vector& y, std::uint64_t r)
{
    const std::uint64_t n = m.size();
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

namespace linalg_detail {

void matrix_vector_products(const hp_matrix& m, const hp_vector& x, hp_matrix& products, std::uint64_t begin,
                            std::uint64_t end)
{
    const std::uint64_t n = m.size();
    for (std::uint64_t c = begin; c < end; ++c) {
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

row_product_counts::row_product_counts(std::uint64_t n) : n_(n), formed_(std::make_unique<count[]>(n)) {}

row_product_counts::rows row_product_counts::cells_of_pass(const hp_matrix& m, const hp_vector& x,
                                                           hp_matrix& products, hp_vector& y, std::uint64_t pass,
                                                           std::uint64_t begin, std::uint64_t end)
{
    rows summed;
    if (begin >= end)
        return summed;
    matrix_vector_products(m, x, products, begin, end);
    const std::uint64_t n = n_;
    const std::uint64_t complete = n * (pass + 1);
    const std::uint64_t last_row = (end - 1) / n;
    for (std::uint64_t r = begin / n; r <= last_row; ++r) {
        const std::uint64_t from = r * n > begin ? r * n : begin;
        const std::uint64_t to = (r + 1) * n < end ? (r + 1) * n : end;
        // Release publishes this call's products of the row; the acquire of
        // the call that completes the row sees every call's.
        if (formed_[r].formed.fetch_add(to - from, std::memory_order_acq_rel) + (to - from) != complete)
            continue;
        sum_product_rows(products, y, r, r + 1);
        if (summed.count == 0)
            summed.first = r;
        ++summed.count;
    }
    return summed;
}

} // namespace linalg_detail
