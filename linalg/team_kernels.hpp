// The dense kernels of linalg.hpp split into the steps of a work team, for the
// callers that keep one parallel region across many steps and synchronise the
// team themselves (the decomposition's power iteration and eliminations), the
// team sizes that make those steps fastest, and the operands of the batched
// products (lane_products) that the steps share out in blocks of eight: a
// pass's rows, an elimination's columns. The block functions run on the
// calling thread alone, on the share it is given; the passes and a
// team_elimination are run by every member of a work team together.
#pragma once

#include "linalg.hpp"
#include "numbers/lane_products.hpp"
#include "numbers/mpfr_bridge.hpp"
#include "numbers/scalar_ops.hpp"
#include "parallel.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace linalg_detail {

// Whether a kernel whose steps form `products_per_step` products each forms
// them eight at a time (lane_products): on the fast arithmetic, where the
// batched path is IFMA, for steps of at least lane_step_products. Every other
// path gives the same bits one product at a time at the speed of the scalar
// operations; a smaller kernel does not ask for the batched path at all, so
// that its choice (a measurement) is not made for a handful of products.
inline constexpr std::uint64_t lane_step_products = 8;
bool lane_kernels_in_use(std::uint64_t products_per_step);

// The blocks of eight columns that `columns` columns fill, the last one
// possibly short.
inline std::uint64_t lane_block_count(std::uint64_t columns)
{
    return (columns + lane_products::lanes - 1) / lane_products::lanes;
}

// Whether x is finite and not zero: the operands that the batched products
// take; the kernels give every other one to the scalar operations, which
// are as fast for them.
inline bool is_lane_operand(const hp_float& x) { return mpfr_bridge::is_regular(x); }

// A row of an elimination's pivot, from a first column on, in blocks of eight
// columns (block b holds columns first + 8 b ...), converted block by block as
// the row is formed, then read by every member of the team. Sized for rows
// of up to `columns` columns.
class lane_row {
public:
    void reserve(std::uint64_t columns);

    // Block b of row from column first on, and whether its columns are all
    // lane operands.
    void convert_block(const hp_vector& row, std::uint64_t first, std::uint64_t b);
    void convert(const hp_vector& row, std::uint64_t first);

    // The block where all its columns are lane operands, else nullptr.
    const lane_products::lane_numbers* block(std::uint64_t b) const
    {
        return regular_[b] ? &blocks_[b] : nullptr;
    }

private:
    std::uint64_t capacity_ = 0;
    std::unique_ptr<lane_products::lane_numbers[]> blocks_;
    std::unique_ptr<bool[]> regular_;
};

// A factor of the rows of an elimination as a broadcast number, converted at
// the first block of its row that a member's share reaches and reused by the
// others: made inside the share's body, so that a row's factor is converted
// at most once per block of cells.
class factor_broadcast {
public:
    // The factor's broadcast number, or nullptr when it is no lane operand.
    const lane_products::broadcast_number* of(const hp_float& factor)
    {
        if (&factor != source_) {
            source_ = &factor;
            regular_ = is_lane_operand(factor);
            if (regular_)
                lane_products::convert(number_, factor);
        }
        return regular_ ? &number_ : nullptr;
    }

private:
    lane_products::broadcast_number number_;
    const hp_float* source_ = nullptr;
    bool regular_ = false;
};

// row[j] = row[j] - pivot_row[j] * factor, with the bits of
// scalar_ops::multiply_subtract(row[j], row[j], pivot_row[j], factor), for the
// columns j of block b of pivot (the pivot row's lanes from column first on;
// nullptr: the scalar operations). factor_lanes is factor's broadcast number
// or nullptr.
void subtract_block_multiple(hp_vector& row, const hp_vector& pivot_row, const lane_row* pivot, std::uint64_t first,
                             std::uint64_t b, const hp_float& factor,
                             const lane_products::broadcast_number* factor_lanes);

// *d[l] = *d[l] - *b[l] * c, with the bits of
// scalar_ops::multiply_subtract(*d[l], *d[l], *b[l], c), for l < count
// (count <= 8): operands gathered from a column, converted here, eight
// products at once where all of them and c are lane operands (c_lanes is c's
// broadcast number or nullptr), else one at a time.
void subtract_gathered_multiples(hp_float* const d[], const hp_float* const b[], int count, const hp_float& c,
                                 const lane_products::broadcast_number* c_lanes);

// The same with the product's operands the other way round, b * c[l]:
// scalar_ops::multiply_subtract(*d[l], *d[l], b, *c[l]).
void subtract_multiples_of_gathered(hp_float* const d[], const hp_float& b, const lane_products::broadcast_number* b_lanes,
                                    const hp_float* const c[], int count);

// A member's quotients of its blocks of a row by the row's pivot. The
// pivot's divisor costs about one division, so it is formed at the member's
// first block only, from the pivot as it is then: the pivot must keep its
// value from then until the member's last block.
class pivot_quotients {
public:
    explicit pivot_quotients(const hp_float& pivot) : pivot_(pivot) {}

    // q[k] = a[k] / pivot for k < count; q may be a.
    void divide(hp_float* q, const hp_float* a, std::size_t count)
    {
        if (!divisor_)
            divisor_.emplace(pivot_);
        scalar_ops::divide(q, a, *divisor_, count);
    }

private:
    const hp_float& pivot_;
    std::optional<scalar_ops::divisor> divisor_;
};

// The calling member's share of the cells of row from column `from` on, by
// work_team::share, block(first, last) for the columns [first, last) of each
// unit: the columns before `lanes_from` as one unit, then blocks of eight
// columns, each converted into lanes (from column lanes_from on) once its
// cells are formed, unless lanes is nullptr.
template <class Block>
void form_row_by_blocks(work_team& team, const hp_vector& row, std::uint64_t from, std::uint64_t lanes_from,
                        lane_row* lanes, Block&& block)
{
    const std::uint64_t size = row.size();
    const std::uint64_t head = lanes_from > from ? 1 : 0;
    const std::uint64_t blocks = lanes_from < size ? lane_block_count(size - lanes_from) : 0;
    team.share(head + blocks, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t u = begin; u < end; ++u) {
            if (u < head) {
                block(from, lanes_from < size ? lanes_from : size);
                continue;
            }
            const std::uint64_t b = u - head;
            const std::uint64_t first = lanes_from + b * lane_products::lanes;
            const std::uint64_t last = first + lane_products::lanes < size ? first + lane_products::lanes : size;
            block(first, last);
            if (lanes != nullptr)
                lanes->convert_block(row, lanes_from, b);
        }
    });
}

// The same, cell(j) for each column j of a unit.
template <class Cell>
void form_row_in_blocks(work_team& team, const hp_vector& row, std::uint64_t from, std::uint64_t lanes_from,
                        lane_row* lanes, Cell&& cell)
{
    form_row_by_blocks(team, row, from, lanes_from, lanes, [&](std::uint64_t first, std::uint64_t last) {
        for (std::uint64_t j = first; j < last; ++j)
            cell(j);
    });
}


// The passes y = m x of the power iteration, formed by a work team in one
// parallel region, over one fixed matrix whose lanes (matrix_lanes) outlive
// the region.

// m in lanes for the passes, in two kinds of blocks of eight numbers: the
// row blocks (r, j), columns 8 j ... 8 j + 7 of row r, for the full blocks of
// eight columns (j < n / 8), and the tail blocks (b, k), rows 8 b ... 8 b + 7
// of column k, for the n % 8 columns after them, so that a short block of
// columns does not take a whole batch in every row. Each block is converted
// by the pass that first uses it. A pass hands every block to one member,
// and the passes are apart by barriers, so no two threads touch a block at
// once.
class matrix_lanes {
public:
    explicit matrix_lanes(const hp_matrix& m);

    // The first column in tail blocks: 8 (n / 8).
    std::uint64_t first_tail_column() const { return first_tail_column_; }

    // Row block (r, j) where its numbers are all lane operands, else nullptr.
    const lane_products::lane_numbers* row_block(std::uint64_t r, std::uint64_t j);
    // Tail block (b, k), k >= first_tail_column(), where its numbers are all
    // lane operands, else nullptr.
    const lane_products::lane_numbers* tail_block(std::uint64_t b, std::uint64_t k);

private:
    enum class state : unsigned char { unconverted, regular, irregular };
    const hp_matrix& m_;
    std::uint64_t n_;
    std::uint64_t full_blocks_;       // of eight columns in a row
    std::uint64_t first_tail_column_;
    std::uint64_t tail_columns_;
    std::unique_ptr<lane_products::lane_numbers[]> row_blocks_;
    std::unique_ptr<state[]> row_states_;
    std::unique_ptr<lane_products::lane_numbers[]> tail_blocks_;
    std::unique_ptr<state[]> tail_states_;
};

// One run of passes in a region. Each pass is one share of the team's, with
// no barrier in it (where x is new to the lanes, its conversion comes first,
// with a barrier after it):
//  - first the tail cells, the products m[r][k] * x[k] of a tail block and
//    x[k], counted per block of eight rows as they are formed;
//  - then the rows, one to a unit: the member that takes row r forms its
//    products of the full column blocks, eight columns to a batch, then waits
//    until the tail cells of its rows are complete (all of them have been
//    handed out before the first row is, so the wait ends), sums the row in
//    index order and converts y[r] at once for the next pass: as a broadcast
//    number in the tail columns, else as part of a block of eight
//    components, converted by the member that sums the block's last row.
// A row's products and its sum stay with one member, in its caches, where
// products handed out in cells of eight rows of a column were summed by
// other members, which had to fetch them from the caches of others: at 15
// threads that traffic made each product about twice as slow.
// So y has the bits of matrix_by_vector, and a pass ends with the caller's
// barrier, which makes the whole of y visible.
class matrix_vector_passes {
public:
    matrix_vector_passes(const hp_matrix& m, matrix_lanes& lanes);

    // Every member calls it for pass `pass` (0, 1, 2, ... over this object's
    // life). x_from_last_pass: x is, unscaled, the y of this object's
    // previous pass, whose conversion that pass made. products has the shape
    // of m (scratch for the products), y its rows. summed(first, end) is called for the rows
    // [first, end) that this member summed, once they are in y.
    template <class Summed>
    void pass(work_team& team, const hp_vector& x, bool x_from_last_pass, hp_matrix& products, hp_vector& y,
              std::uint64_t pass, Summed&& summed)
    {
        const bool lanes = lane_kernels_in_use(n_ * n_);
        if (lanes && !x_from_last_pass) {
            team.share(full_blocks_ + tail_columns_,
                       [&](std::uint64_t begin, std::uint64_t end) { convert_x(x, pass, begin, end); });
            team.wait();
        }
        team.share(tail_cells_ + n_, [&](std::uint64_t begin, std::uint64_t end) {
            if (begin < tail_cells_) {
                form_tail_cells(x, products, pass, lanes, begin, std::min(end, tail_cells_));
                if (end <= tail_cells_)
                    return;
                begin = tail_cells_;
            }
            begin -= tail_cells_;
            end -= tail_cells_;
            form_and_sum_rows(x, products, y, pass, lanes, begin, end);
            summed(begin, end);
        });
    }

private:
    void convert_x(const hp_vector& x, std::uint64_t pass, std::uint64_t begin, std::uint64_t end);
    void form_tail_cells(const hp_vector& x, hp_matrix& products, std::uint64_t pass, bool lanes,
                         std::uint64_t begin, std::uint64_t end);
    void form_and_sum_rows(const hp_vector& x, hp_matrix& products, hp_vector& y, std::uint64_t pass, bool lanes,
                           std::uint64_t begin, std::uint64_t end);

    struct alignas(64) count {
        std::atomic<std::uint64_t> value{0};
    };
    // x of the passes of each parity, its full blocks of eight components in
    // lanes and its tail components as broadcast numbers: pass p reads set
    // p % 2 and converts its y into the other.
    struct converted_vector {
        std::unique_ptr<lane_products::padded_lane_numbers[]> blocks; // shared by every row
        std::unique_ptr<bool[]> block_regular;
        std::unique_ptr<lane_products::broadcast_number[]> tail;
        std::unique_ptr<bool[]> tail_regular;
    };

    const hp_matrix& m_;
    matrix_lanes& lanes_;
    std::uint64_t n_;
    std::uint64_t full_blocks_;   // of eight columns
    std::uint64_t first_tail_column_;
    std::uint64_t tail_columns_;
    std::uint64_t row_blocks_;    // blocks of eight rows, the last possibly short
    std::uint64_t tail_cells_;    // of a pass: row_blocks_ * tail_columns_
    std::unique_ptr<count[]> tail_formed_; // tail cells formed per block of rows, over all passes
    std::unique_ptr<count[]> summed_;      // rows summed per full block of eight, over all passes
    converted_vector x_[2];
    // Per thread of a region of at most omp_get_max_threads() at construction:
    // the products of the full blocks of the row it sums.
    std::vector<hp_vector> own_products_;
};

// The seconds of one 4096-bit multiply-add on the calling thread on the path
// the kernels take: eight at a time by lane_products where lane_kernels_in_use,
// else scalar_ops::multiply_add; on operands with full significands as they
// are after a few passes: the median of `loops` timed loops of about
// `operations` each. The kernels' team sizing and the phase benchmark both
// time with it; the choice of a product path in numbers/ times the products
// alone and keeps its own timing.
double measure_multiply_add_seconds(std::uint64_t operations, int loops);

// measure_multiply_add_seconds on the first call for the path in use (about a
// millisecond), the same value on every later one.
double multiply_add_seconds();

// The teams whose steps finish fastest for an order n (team_for_steps), for
// the work_team of a region; called outside parallel regions.
//  - matrix-vector passes: n^2 products and one barrier a pass;
//  - an elimination of order n: a step of average size, (n - 1) n / 2 cells,
//    and one barrier.
// A step of fewer than smallest_shared_step products runs on one thread,
// without measuring any cost, unless the costs have been measured already.
int team_for_matrix_vector_passes(std::uint64_t n);
int team_for_elimination(std::uint64_t n);

// Below this many units a step runs on one thread unless the costs are known
// already: a few microseconds of work, where a barrier and the cache misses
// of a shared step cost about as much as they save, and where measuring the
// costs (a few milliseconds at the start of a run) would cost more than any
// team could save.
inline constexpr std::uint64_t smallest_shared_step = 256;

// Whether a kernel of a decomposition of order n may share its steps: its
// largest steps, the passes of n^2 products, reach smallest_shared_step.
// Below that every kernel runs on one thread, and no team needs fitting to
// the load.
inline bool steps_shared_at_order(std::uint64_t n) { return n * n >= smallest_shared_step; }

// The Gauss-Jordan elimination of jordan_gaussian_transform, with one barrier
// per step: every member of the work team calls run(m) on the same object
// with the same m. m must be complete and visible to every thread when the
// first of them calls run, and nothing else may touch it until the last has
// returned; on return every thread sees the reduced matrix, from which
// append_null_vector reads the result. One object serves any number of
// eliminations one after the other.
//
// The cells of step i in the rows other than i and i + 1 are shared out over
// the team by work_team::share, eight columns of a row to a unit (whole rows
// per thread leave some threads a row more than others), their products
// formed eight at a time with the pivot row's lanes. Row i + 1, the pivot row
// of step i + 1, is eliminated and at once normalised and converted into
// lanes, its blocks shared out the same way before any other cell of the
// step, so that its divisions (each costs about ten batched products) start
// first and step i + 1 starts with its pivot row ready. An exactly zero pivot takes a slower path on one thread,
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

    // The lanes of the pivot row of step i from column i + 1 on, or nullptr
    // where the products are formed one at a time.
    lane_row* pivot_lanes(std::uint64_t i) { return lanes_ ? &pivot_lanes_[i % 2] : nullptr; }

    void replace_zero_pivot(hp_matrix& m, std::uint64_t i);
    void eliminate(hp_matrix& m, std::uint64_t i, bool column_pending);
    void form_next_pivot_row(hp_matrix& m, std::uint64_t i);
    void clear_pivot_column(hp_matrix& m, std::uint64_t i);

    work_team& team_;
    // Data that one step writes for the next lives in two copies, indexed by
    // the step's parity: the next writer of a copy has passed at least one
    // more barrier than its last reader.
    next_pivot_row next_[2];
    bool next_pivot_is_zero_[2] = {false, false}; // of step i + 1, written in step i
    exchange_outcome outcomes_[2];
    lane_row pivot_lanes_[2];
    bool lanes_ = false; // set by thread 0 before the first barrier of a run
    // The next pivot row is formed in pieces of a block of lanes, counted per
    // block over all steps.
    static constexpr std::uint64_t pieces_per_block = 2;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pieces_formed_;
    std::uint64_t pieces_capacity_ = 0;
};

// The block of matrix_by_matrix(a, b) from row first_row and column
// first_column on, every cell with the bits that matrix_by_matrix gives it:
// result[i - first_row][j - first_column] for the rows i of a (each of b.size()
// columns) and the columns j of the square b. The deflation keeps only the
// trailing block of its product, whose column 0 would cost n^2 products more.
void product_block(const hp_matrix& a, const hp_matrix& b, std::uint64_t first_row, std::uint64_t first_column,
                   hp_matrix& result);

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
