// Kernels for callers that keep one parallel region across several steps and
// synchronise the team themselves. matrix_by_vector_rows runs on the calling
// thread alone; a team_elimination is run by every thread of the current team
// together.
#pragma once

#include "linalg.hpp"
#include "team_barrier.hpp"

#include <cstdint>

// y[r] for begin <= r < end, exactly as matrix_by_vector computes it; y must
// already have the rows of m and must not be the same object as x.
void matrix_by_vector_rows(const hp_matrix& m, const hp_vector& x, hp_vector& y, std::uint64_t begin,
                           std::uint64_t end);

// The Gauss-Jordan elimination of jordan_gaussian_transform, with one barrier
// per step: every thread of the current team calls run(m) on the same object
// with the same m. m must be complete and visible to every thread when the
// first of them calls run, and nothing else may touch it until the last has
// returned; on return every thread sees the reduced matrix, from which
// append_null_vector reads the result. One object serves any number of
// eliminations one after the other.
//
// The rows of step i other than i and i + 1 keep the static split of the rows.
// Row i + 1, the pivot row of step i + 1, is eliminated and at once normalised
// with its columns split over the team, so that step i + 1 starts with its
// pivot row ready. An exactly zero pivot takes a slower path on one thread,
// between two barriers. Every cell goes through the same operations in the
// same order as in an elimination one step after the other, whichever thread
// computes it.
class team_elimination {
public:
    explicit team_elimination(team_barrier& barrier) : barrier_(barrier) {}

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

    team_barrier& barrier_;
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
