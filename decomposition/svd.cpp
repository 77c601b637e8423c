// compute_svd -- A = U S V^T from the eigen-decomposition of A^T A
#include "decomposition.hpp"
#include "phase_profile.hpp"
#include "parallel.hpp"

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
