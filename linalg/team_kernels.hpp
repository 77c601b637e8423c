// The dense kernels of linalg.hpp split into the steps of a work team, for the
// callers that keep one parallel region across many steps and synchronise the
// team themselves (the decomposition's power iteration and eliminations), and
// the team sizes that make those steps fastest. The product functions run on
// the calling thread alone, on the share of the cells or rows it is given; a
// team_elimination is run by every member of a work team together.
#pragma once

#include "linalg.hpp"
#include "parallel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>

namespace linalg_detail {

// products[r][k] = m[r][k] * x[k], rounded, for the cells begin <= c < end of
// the n x n cells in row-major order (r = c / n, k = c % n); products must
// already have the shape of m.
void matrix_vector_products(const hp_matrix& m, const hp_vector& x, hp_matrix& products, std::uint64_t begin,
                            std::uint64_t end);

// y[r] = (((0 + products[r][0]) + products[r][1]) + ...) for begin <= r < end:
// with the products above, exactly what matrix_by_vector computes. y must
// already have the rows of products.
void sum_product_rows(const hp_matrix& products, hp_vector& y, std::uint64_t begin, std::uint64_t end);

// The products of each row of the passes y = m x that a team forms together,
// counted as they are formed, so that the member that forms the last product
// of a row sums that row at once: a pass then needs no barrier between its
// products and its sums. Made outside the region for one run of passes over
// an n x n matrix; every member calls cells_of_pass for the cells it takes.
class row_product_counts {
public:
    explicit row_product_counts(std::uint64_t n);

    // matrix_vector_products for the cells begin <= c < end of pass `pass`
    // (0, 1, 2, ... over this object's life), then sum_product_rows for every
    // row whose last product of the pass this call formed: the rows
    // [first, first + count), which are contiguous. Each row is summed in index
    // order by one thread, so y has the bits of matrix_by_vector. The caller's
    // barrier after the pass makes the whole of y visible.
    struct rows {
        std::uint64_t first = 0;
        std::uint64_t count = 0;
    };
    rows cells_of_pass(const hp_matrix& m, const hp_vector& x, hp_matrix& products, hp_vector& y,
                       std::uint64_t pass, std::uint64_t begin, std::uint64_t end);

private:
    struct alignas(64) count {
        std::atomic<std::uint64_t> formed{0};
    };
    std::uint64_t n_;
    std::unique_ptr<count[]> formed_;
};

// The seconds of one 4096-bit multiply-add on the calling thread, on operands
// with full significands as they are after a few passes: the median of
// `loops` timed loops of `operations` each. The kernels' team sizing and the
// phase benchmark both time with it; the choice of a significand product in
// numbers/ times that product alone and keeps its own timing.
double measure_multiply_add_seconds(std::uint64_t operations, int loops);

// measure_multiply_add_seconds on the first call (a few milliseconds), the
// same value on every later one.
double multiply_add_seconds();

// The teams whose steps finish fastest for an order n (team_for_steps), for
// the work_team of a region; called outside parallel regions.
//  - matrix-vector passes: n^2 products and one barrier a pass;
//  - an elimination of order n: a step of average size, (n - 1) n / 2 cells,
//    and one barrier;
int team_for_matrix_vector_passes(std::uint64_t n);
int team_for_elimination(std::uint64_t n);

// The Gauss-Jordan elimination of jordan_gaussian_transform, with one barrier
// per step: every member of the work team calls run(m) on the same object
// with the same m. m must be complete and visible to every thread when the
// first of them calls run, and nothing else may touch it until the last has
// returned; on return every thread sees the reduced matrix, from which
// append_null_vector reads the result. One object serves any number of
// eliminations one after the other.
//
// The cells of step i in the rows other than i and i + 1 are shared out over
// the team by work_team::share (whole rows per thread leave some threads a row
// more than others). Row i + 1, the pivot row of step i + 1, is eliminated and
// at once normalised, its cells shared out the same way, so that step i + 1
// starts with its pivot row ready. An exactly zero pivot takes a slower path on one thread,
// between two barriers. Every cell goes through the same operations in the
// same order as in an elimination one step after the other, whichever thread
// computes it.
class team_elimination {
public:
    explicit team_elimination(work_team& team) : team_(team) {}

    void run(hp_matrix& m);

private:
    // Row i + 1 as it enters step i, for the threads that eliminate its columns.
    struct next_pivot_row {
        hp_float factor; // m[i + 1][i]
        hp_float pivot;  // m[i + 1][i + 1]
    };

    struct exchange_outcome {
        bool step_skipped = false;
        bool next_pivot_is_zero = false; // the pivot of step i + 1, when step i is skipped
    };

    void replace_zero_pivot(hp_matrix& m, std::uint64_t i);
    bool eliminate(hp_matrix& m, std::uint64_t i);
    void clear_pivot_column(hp_matrix& m, std::uint64_t i);

    work_team& team_;
    // Data that one step writes for the next lives in two copies, indexed by
    // the step's parity: the next writer of a copy has passed at least one
    // more barrier than its last reader.
    next_pivot_row next_[2];
    exchange_outcome outcomes_[2];
};

// Appends to x the null vector that jordan_gaussian_transform returns for the
// matrix that m has been reduced from: minus the last column, then 1 in place
// of the last component.
void append_null_vector(const hp_matrix& m, hp_vector& x);

// The row that takes the place of an exactly zero pivot m[i][i]: the first row
// below i that holds a non-zero in column i, or m.size() when none does. Every
// elimination of this library and above it exchanges by this one rule, so that
// the last pivot of a shortened elimination stays the cell that
// jordan_gaussian_transform leaves.
std::uint64_t row_for_zero_pivot(const hp_matrix& m, std::uint64_t i);

} // namespace linalg_detail
