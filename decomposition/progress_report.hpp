// The progress of a running decomposition in weighted multiply-adds, for its
// observer, or its "*" marks.
#pragma once

#include "decomposition.hpp"

#include <cstdint>

namespace decomposition_detail {

// compute_svd says whether the bounds follow; thin_svd starts it with the
// shape and the caller's observer and reports the bounds; compute_evd reports
// each level and each eigenvector. Without an observer (or with an empty one)
// a level writes its "*" to standard output.
class decomposition_progress {
public:
    void expect_bounds(bool bounds) { bounds_ = bounds; }
    void start(std::uint64_t m, std::uint64_t n, const svd_progress_observer* observer);
    void report_level(std::uint64_t level, std::uint64_t order, std::uint64_t passes,
                      std::uint64_t residual_evaluations);
    void report_eigenvector(std::uint64_t k, std::uint64_t order);
    void report_bounds();
    void finish();

private:
    double levels_left() const;
    double eigenvectors_left() const;
    double bounds_work() const;
    double work_left() const;
    void notify(double left) const;

    const svd_progress_observer* observer_ = nullptr;
    bool bounds_ = false;
    svd_phase phase_ = svd_phase::levels;
    std::uint64_t m_ = 0, n_ = 0;
    std::uint64_t levels_done_ = 0;
    std::uint64_t solves_done_ = 0;
    double passes_ = 0, evaluations_ = 0; // over the levels done
    double done_ = 0;
};

} // namespace decomposition_detail
