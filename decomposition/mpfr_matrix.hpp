// mpfr_matrix -- a dense matrix of MPFR numbers of one precision, row after
// row in one block, for the refinement's products at a chosen precision
#pragma once

#include "linalg.hpp"

#include <gmp.h>
#include <mpfr.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace decomposition_detail {

class mpfr_matrix {
public:
    mpfr_matrix() = default;
    // The significands lie in one block, row after row, next to each other:
    // no allocation per cell, and a row's numbers in consecutive memory.
    mpfr_matrix(std::uint64_t rows, std::uint64_t cols, mpfr_prec_t precision)
        : rows_(rows), cols_(cols), precision_(precision), cells_(rows * cols),
          limbs_(rows * cols * limbs_per_cell(precision))
    {
        const std::uint64_t k = limbs_per_cell(precision);
        for (std::uint64_t c = 0; c < cells_.size(); ++c)
            mpfr_custom_init_set(&cells_[c], MPFR_ZERO_KIND, 0, precision, limbs_.data() + c * k);
    }
    mpfr_matrix(mpfr_matrix&& other) noexcept { swap(other); }
    mpfr_matrix& operator=(mpfr_matrix&& other) noexcept
    {
        swap(other);
        return *this;
    }
    mpfr_matrix(const mpfr_matrix&) = delete;
    mpfr_matrix& operator=(const mpfr_matrix&) = delete;

    std::uint64_t rows() const { return rows_; }
    std::uint64_t cols() const { return cols_; }
    mpfr_prec_t precision() const { return precision_; }
    mpfr_ptr at(std::uint64_t i, std::uint64_t j) { return &cells_[i * cols_ + j]; }
    mpfr_srcptr at(std::uint64_t i, std::uint64_t j) const { return &cells_[i * cols_ + j]; }
    mpfr_ptr row(std::uint64_t i) { return &cells_[i * cols_]; }
    mpfr_srcptr row(std::uint64_t i) const { return &cells_[i * cols_]; }

    // Every cell to precision p, its value rounded to nearest (exact when p
    // grows). The cells move to a new block: pointers to them go stale.
    void set_precision(mpfr_prec_t p)
    {
        mpfr_matrix r(rows_, cols_, p);
        const std::uint64_t count = cells_.size();
#pragma omp parallel for schedule(static) if (worth_a_parallel_region(count * 16))
        for (std::uint64_t c = 0; c < count; ++c)
            mpfr_set(&r.cells_[c], &cells_[c], MPFR_RNDN);
        swap(r);
    }

private:
    static std::uint64_t limbs_per_cell(mpfr_prec_t p)
    {
        return (mpfr_custom_get_size(p) + sizeof(mp_limb_t) - 1) / sizeof(mp_limb_t);
    }
    void swap(mpfr_matrix& other) noexcept
    {
        std::swap(rows_, other.rows_);
        std::swap(cols_, other.cols_);
        std::swap(precision_, other.precision_);
        cells_.swap(other.cells_);
        limbs_.swap(other.limbs_);
    }

    std::uint64_t rows_ = 0, cols_ = 0;
    mpfr_prec_t precision_ = MPFR_PREC_MIN;
    std::vector<__mpfr_struct> cells_;
    std::vector<mp_limb_t> limbs_;
};

// r = x_0 y_0 + ... + x_(n-1) y_(n-1), each product and each sum rounded to
// nearest at the precisions of product and r, in increasing index; x_l at
// x + l x_stride and y_l at y + l y_stride (a row has stride 1, a column the
// matrix's cols()).
inline void dot(mpfr_ptr r, mpfr_srcptr x, std::uint64_t x_stride, mpfr_srcptr y, std::uint64_t y_stride,
                std::uint64_t n, mpfr_ptr product)
{
    mpfr_set_zero(r, 1);
    for (std::uint64_t l = 0; l < n; ++l) {
        mpfr_mul(product, x + l * x_stride, y + l * y_stride, MPFR_RNDN);
        mpfr_add(r, r, product, MPFR_RNDN);
    }
}

inline void dot(mpfr_ptr r, mpfr_srcptr x, mpfr_srcptr y, std::uint64_t n, mpfr_ptr product)
{
    dot(r, x, 1, y, 1, n, product);
}

// A copy of m rounded to precision p; of m^T when transpose.
mpfr_matrix rounded_copy(const mpfr_matrix& m, mpfr_prec_t p, bool transpose = false);

// x (m x n) as an MPFR matrix, exactly, at the fewest whole limbs that hold
// every entry (a matrix of doubles takes one limb a cell, and a product with
// it costs a fraction of one at the working precision); transposed when
// asked, so that the columns of x are its rows.
mpfr_matrix mpfr_matrix_of(const hp_matrix& x, bool transpose);

// The cell rounded to the working precision.
hp_float hp_float_of(mpfr_srcptr x);

} // namespace decomposition_detail
