// eigenvalues_alone, complete_eigenvectors -- each eigenspace of the top-level
// matrix solved as a whole where the eigenvalue comes more than once, is zero,
// or where the plain solve misses its eigenvector
#include "eigenspaces.hpp"
#include "gram_schmidt.hpp"
#include "null_space.hpp"
#include "numbers.hpp"
#include "numbers/scalar_ops.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <vector>

namespace decomposition_detail {

namespace {

struct eigenvalue_group {
    std::vector<std::uint64_t> members; // indices into the eigenvalues
    bool zero = false;
};

// Decreasing order with NaN last, a strict weak order even on non-finite input.
bool comes_before(const hp_float& x, const hp_float& y)
{
    if (isnan(y))
        return !isnan(x);
    return x > y;
}

hp_float largest_magnitude(const hp_vector& values)
{
    hp_float best = 0;
    for (const auto& x : values)
        if (abs(x) > best)
            best = abs(x);
    return best;
}

// The zero group (eigenvalues at most 2^-4000 of the largest magnitude,
// negative ones included) and the clusters of the rest: neighbours in sorted
// order closer than the cluster tolerance join one group.
std::vector<eigenvalue_group> group_eigenvalues(const hp_vector& values)
{
    const std::uint64_t n = values.size();
    std::vector<eigenvalue_group> groups;
    const hp_float largest = largest_magnitude(values);
    // Without a finite scale (non-finite input) every eigenvalue stands alone.
    if (!isfinite(largest) || largest == 0) {
        if (largest == 0 && n > 0) {
            groups.push_back({{}, true});
            for (std::uint64_t k = 0; k < n; ++k)
                groups.back().members.push_back(k);
            return groups;
        }
        for (std::uint64_t k = 0; k < n; ++k)
            groups.push_back({{k}, false});
        return groups;
    }
    const hp_float zero_limit = ldexp(largest, zero_eigenvalue_exponent);
    const hp_float cluster_limit = ldexp(largest, cluster_tolerance_exponent);
    eigenvalue_group zero{{}, true};
    std::vector<std::uint64_t> order;
    for (std::uint64_t k = 0; k < n; ++k) {
        if (values[k] <= zero_limit)
            zero.members.push_back(k);
        else
            order.push_back(k);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint64_t x, std::uint64_t y) { return comes_before(values[x], values[y]); });
    for (std::uint64_t i = 0; i < order.size(); ++i) {
        if (i == 0 || !(values[order[i - 1]] - values[order[i]] <= cluster_limit))
            groups.push_back({{}, false});
        groups.back().members.push_back(order[i]);
    }
    if (!zero.members.empty())
        groups.push_back(std::move(zero));
    for (auto& g : groups)
        std::sort(g.members.begin(), g.members.end());
    return groups;
}

// The sign of the method's solve (sign_rule_flips), so that a vector solved
// again prints as the method's own would.
void fix_sign(hp_vector& x)
{
    if (sign_rule_flips(x))
        for (auto& c : x)
            c.backend().negate();
}

// y = matrix x, each component by one thread.
hp_vector product(const hp_matrix& matrix, const hp_vector& x)
{
    hp_vector y;
    matrix_by_vector(matrix, x, y);
    return y;
}

// An orthonormal basis of the near-null space of matrix - lambda I of
// dimension d, as rows. A basis vector that Gram-Schmidt finds dependent on
// the ones before it is replaced by the unit vector the set spans least.
hp_matrix orthonormal_eigenspace(const hp_matrix& matrix, const hp_float& lambda, std::uint64_t d)
{
    const std::uint64_t n = matrix.size();
    hp_matrix basis = null_space_basis(matrix, lambda, d);
    for (std::uint64_t r = 0; r < d; ++r) {
        if (gram_schmidt_twice(basis, r))
            continue;
        for (std::uint64_t j = 0; j < n; ++j) {
            basis[r].assign(n, hp_float(0));
            basis[r][j] = 1;
            if (gram_schmidt_twice(basis, r))
                break;
        }
    }
    return basis;
}

// The eigenvectors and eigenvalues of matrix inside the space that the rows of
// q span: the eigen-solve of q matrix q^T, mapped back.
void rayleigh_ritz(const hp_matrix& matrix, hp_matrix& q, hp_vector& theta)
{
    const std::uint64_t d = q.size();
    hp_matrix mq(d);
    for (std::uint64_t a = 0; a < d; ++a)
        mq[a] = product(matrix, q[a]);
    hp_matrix h(d, hp_vector(d));
    for (std::uint64_t a = 0; a < d; ++a)
        for (std::uint64_t b = a; b < d; ++b) {
            hp_float sum = 0;
            for (std::uint64_t i = 0; i < q[a].size(); ++i)
                scalar_ops::multiply_add(sum, q[a][i], mq[b][i]);
            h[a][b] = sum;
            h[b][a] = sum;
        }
    hp_matrix w;
    symmetric_jacobi(h, w);
    hp_matrix rotated(d, hp_vector(q[0].size()));
    for (std::uint64_t a = 0; a < d; ++a)
        for (std::uint64_t b = 0; b < d; ++b)
            for (std::uint64_t i = 0; i < q[0].size(); ++i)
                scalar_ops::multiply_add(rotated[a][i], w[b][a], q[b][i]);
    theta.resize(d);
    for (std::uint64_t a = 0; a < d; ++a)
        theta[a] = h[a][a];
    q = std::move(rotated);
}

// max_a max_i |(matrix q_a - theta_a q_a)_i| over n max |matrix| + |theta_a|.
hp_float worst_relative_residual(const hp_matrix& matrix, const hp_matrix& q, const hp_vector& theta)
{
    const std::uint64_t n = matrix.size();
    hp_float scale = 0;
    for (const auto& row : matrix)
        for (const auto& x : row)
            if (abs(x) > scale)
                scale = abs(x);
    hp_float worst = 0;
    for (std::uint64_t a = 0; a < q.size(); ++a) {
        const hp_vector mq = product(matrix, q[a]);
        const hp_float bound = n * scale + abs(theta[a]);
        for (std::uint64_t i = 0; i < n; ++i) {
            const hp_float r = abs(mq[i] - theta[a] * q[a][i]) / bound;
            if (!(r <= worst))
                worst = r;
        }
    }
    return worst;
}

// The eigenvectors (rows of q) and eigenvalues of the eigenspace of dimension d
// near lambda. The basis of the near-null space is as good as lambda: the
// Rayleigh-Ritz values, with errors of the order of the square of the basis's,
// give a better shift for the next basis, until the residuals reach working
// precision or stop shrinking (at most 10 rounds; a solve that works from the
// start takes one).
void solve_eigenspace(const hp_matrix& matrix, hp_float lambda, std::uint64_t d, bool zero, hp_matrix& q,
                      hp_vector& theta)
{
    q = orthonormal_eigenspace(matrix, lambda, d);
    theta.assign(d, lambda);
    if (zero)
        return;
    constexpr int round_limit = 10;
    hp_float previous = std::numeric_limits<hp_float>::infinity();
    for (int round = 0; round < round_limit; ++round) {
        rayleigh_ritz(matrix, q, theta);
        const hp_float r = worst_relative_residual(matrix, q, theta);
        if (r <= ldexp(hp_float(1), working_residual_exponent) || !(r < ldexp(previous, -32)) || round + 1 == round_limit)
            return;
        previous = r;
        lambda = 0;
        for (const auto& t : theta)
            lambda += t;
        lambda /= d;
        q = orthonormal_eigenspace(matrix, lambda, d);
    }
}

// The groups whose eigenvectors the plain solve does not give: the
// clusters, the zero group, and each lone eigenvalue whose vector fails the
// check. Such an eigenvalue is usually one copy of a repeated eigenvalue whose
// level did not refine it to working precision (its copies then differ by far
// more than the cluster tolerance): it is solved together with every
// eigenvalue chained to it by gaps below 2^-40 of their own magnitude.
std::vector<eigenvalue_group> groups_to_solve(const hp_vector& values, const std::vector<bool>& solved)
{
    const std::vector<eigenvalue_group> strict = group_eigenvalues(values);
    std::vector<bool> failing(strict.size(), false);
    for (std::uint64_t g = 0; g < strict.size(); ++g) {
        const std::uint64_t k = strict[g].members[0];
        failing[g] = strict[g].members.size() == 1 && !strict[g].zero && !solved[k];
    }
    std::vector<eigenvalue_group> result;
    // The strict groups come largest first, the zero one last: chains of
    // neighbours in that order.
    std::uint64_t g = 0;
    while (g < strict.size()) {
        if (strict[g].zero) {
            result.push_back(strict[g]);
            ++g;
            continue;
        }
        std::uint64_t end = g + 1;
        const auto smallest = [&](const eigenvalue_group& x) {
            hp_float v = values[x.members[0]];
            for (auto k : x.members)
                if (values[k] < v)
                    v = values[k];
            return v;
        };
        const auto largest = [&](const eigenvalue_group& x) {
            hp_float v = values[x.members[0]];
            for (auto k : x.members)
                if (values[k] > v)
                    v = values[k];
            return v;
        };
        while (end < strict.size() && !strict[end].zero &&
               smallest(strict[end - 1]) - largest(strict[end]) <=
                   ldexp(smallest(strict[end - 1]), loose_cluster_exponent))
            ++end;
        bool any_failing = false;
        for (std::uint64_t h = g; h < end; ++h)
            any_failing = any_failing || failing[h];
        if (any_failing && end - g > 1) {
            eigenvalue_group merged;
            for (std::uint64_t h = g; h < end; ++h)
                merged.members.insert(merged.members.end(), strict[h].members.begin(), strict[h].members.end());
            std::sort(merged.members.begin(), merged.members.end());
            result.push_back(std::move(merged));
        } else {
            for (std::uint64_t h = g; h < end; ++h)
                if (failing[h] || strict[h].members.size() > 1)
                    result.push_back(strict[h]);
        }
        g = end;
    }
    return result;
}

} // namespace

std::vector<bool> eigenvalues_alone(const hp_vector& eigenvalues)
{
    std::vector<bool> alone(eigenvalues.size(), false);
    for (const auto& g : group_eigenvalues(eigenvalues))
        if (!g.zero && g.members.size() == 1)
            alone[g.members[0]] = true;
    return alone;
}

bool complete_eigenvectors(const hp_matrix& matrix, hp_vector& values, hp_matrix& vectors,
                           const std::vector<bool>& solved)
{
    const auto groups = groups_to_solve(values, solved);
    for (const auto& g : groups) {
        const std::uint64_t d = g.members.size();
        hp_float lambda = 0;
        if (!g.zero) {
            for (auto k : g.members)
                lambda += values[k];
            lambda /= d;
        }
        hp_matrix q;
        hp_vector theta;
        solve_eigenspace(matrix, lambda, d, g.zero, q, theta);
        // Largest first within the group, as the eigenvalues were found.
        std::vector<std::uint64_t> by_value(d);
        std::iota(by_value.begin(), by_value.end(), 0);
        std::stable_sort(by_value.begin(), by_value.end(),
                         [&](std::uint64_t x, std::uint64_t y) { return comes_before(theta[x], theta[y]); });
        for (std::uint64_t a = 0; a < d; ++a) {
            const std::uint64_t k = g.members[a];
            vectors[k] = std::move(q[by_value[a]]);
            fix_sign(vectors[k]);
            values[k] = g.zero ? hp_float(0) : theta[by_value[a]];
        }
    }
    // The singular values; a Rayleigh quotient that has fallen below the zero
    // limit is a zero too.
    const hp_float zero_limit = ldexp(largest_magnitude(values), zero_eigenvalue_exponent);
    for (auto& x : values) {
        if (isfinite(zero_limit) && x <= zero_limit)
            x = 0;
        else
            scalar_ops::square_root(x, x);
    }
    return !groups.empty();
}

} // namespace decomposition_detail
