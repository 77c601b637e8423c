// compute_svd -- A = U S V^T from the eigen-decomposition of A^T A
#include "decomposition.hpp"
#include "phase_profile.hpp"
#include "parallel.hpp"

#include <algorithm>
#include <utility>

using decomposition_detail::phase;
using decomposition_detail::phase_timer;

void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v)
{
    const load_fitted_team team;
    hp_vector values;
    hp_matrix vectors;
    {
        hp_matrix at, ata;
        {
            const phase_timer timer(phase::assembly);
            matrix_transpose(a, at);
            matrix_by_matrix(std::move(at), a, ata);
        }
        compute_evd(std::move(ata), values, vectors, 0);
    }
    refit_team();
    const phase_timer timer(phase::assembly);
    matrix_transpose(std::move(vectors), v);

    const std::uint64_t n = a.size();
    s.assign(n, hp_vector());
    for (std::uint64_t k = 0; k < values.size(); ++k) {
        s[k].resize(values.size());
        s[k][k] = values[k];
    }

    // U = (A V) S^-1: column k of A V times the rounded reciprocal of s_k.
    hp_matrix s_inverse, av;
    get_inverse_diagonal_matrix(s, s_inverse);
    matrix_by_matrix(std::move(a), v, av);
    matrix_by_matrix(std::move(av), s_inverse, u);
}

// Provisional: square matrices only, no bounds yet.
void compute_svd(hp_matrix a, hp_matrix& s, hp_matrix& u, hp_matrix& v, svd_quality& quality,
                 const svd_progress_observer&)
{
    const std::uint64_t k = a.size();
    compute_svd(std::move(a), s, u, v);
    quality.error_bounds.assign(k, hp_float(0));
    quality.residual = 0;
    quality.orthogonality_u = 0;
    quality.orthogonality_v = 0;
}

std::uint64_t svd_memory_estimate(std::uint64_t m, std::uint64_t n)
{
    const std::uint64_t k = std::max(m, n);
    return 8 * k * k * sizeof(hp_float);
}
