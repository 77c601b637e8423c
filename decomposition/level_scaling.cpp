// dominant_eigenvalue_of_level -- the power iteration of a level on its matrix
// scaled by a power of two where its magnitude makes the absolute tolerances
// meaningless
#include "level_scaling.hpp"
#include "decomposition_context.hpp"
#include "numbers.hpp"

namespace decomposition_detail {

hp_float largest_magnitude(const hp_matrix& matrix)
{
    hp_float best = 0;
    for (const auto& row : matrix)
        for (const auto& x : row)
            if (abs(x) > best)
                best = abs(x);
    return best;
}

eigenvalue_search dominant_eigenvalue_of_level(const hp_matrix& matrix, std::uint64_t level,
                                               decomposition_context& context)
{
    const hp_float scale = largest_magnitude(matrix);
    if (level == 0)
        context.top_level_scale = scale;
    if (scale == 0 || !isfinite(scale))
        return find_dominant_eigenvalue(matrix, context);
    const long e = static_cast<long>(ilogb(scale));
    // Within 2^-32 ... 2^32 the tolerances 1e-9, 1e-21 and 1e-6 max(1, |lambda|)
    // keep their meaning; far below the top level's scale the matrix is
    // rounding noise of eigenvalues that are zero, which scaling would only
    // turn into an iteration that cannot converge.
    if ((e >= -level_scale_free_exponent && e < level_scale_free_exponent) ||
        scale < ldexp(context.top_level_scale, level_noise_exponent))
        return find_dominant_eigenvalue(matrix, context);
    const int shift = static_cast<int>(-(e + 1));
    hp_matrix scaled = matrix;
    for (auto& row : scaled)
        for (auto& x : row)
            x = ldexp(x, shift);
    eigenvalue_search search = find_dominant_eigenvalue(scaled, context);
    search.value = ldexp(search.value, -shift);
    search.estimate = ldexp(search.estimate, -shift);
    return search;
}

} // namespace decomposition_detail
