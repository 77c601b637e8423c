// Shared fixtures of the decomposition tests: test matrices (random ones and
// ones with prescribed eigenvalues), the printed form of results, captured
// progress marks and precision measures.
#pragma once

#include "decomposition_context.hpp"
#include "linalg.hpp"
#include "svd_oracle.hpp"
#include "thin_svd.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace decomposition_testing {

using test_support::double_matrix;
using test_support::text_matrix;

inline hp_matrix to_hp(const double_matrix& a)
{
    hp_matrix m(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        for (double x : a[i])
            m[i].push_back(x);
    return m;
}

// The program's test matrix of order n drawn from random_sequence(seed), in
// the doubles it is drawn as.
inline double_matrix random_test_matrix(unsigned seed, std::size_t n)
{
    const hp_matrix drawn = drawn_matrix(seed, n, n);
    double_matrix a(n);
    for (std::size_t i = 0; i < n; ++i)
        for (const hp_float& x : drawn[i])
            a[i].push_back(x.convert_to<double>());
    return a;
}

// The text the program prints for an element.
inline std::string printed(const hp_float& x)
{
    std::ostringstream out;
    out << std::fixed << std::setprecision(5) << x;
    return out.str();
}

inline text_matrix printed(const hp_matrix& m)
{
    text_matrix text(m.size());
    for (std::size_t i = 0; i < m.size(); ++i)
        for (const auto& x : m[i])
            text[i].push_back(printed(x));
    return text;
}

// A seed after which the first draw is 0 and the next two are not.
inline unsigned seed_with_first_draw_zero()
{
    for (unsigned seed = 1;; ++seed) {
        random_sequence draws(seed);
        if (draws.next() == 0 && draws.next() != 0 && draws.next() != 0)
            return seed;
    }
}

// The largest |m[i][j] - reference[i][j]|; NaN when any difference is NaN.
inline hp_float max_abs_difference(const hp_matrix& m, const hp_matrix& reference)
{
    hp_float worst = 0;
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = 0; j < m[i].size(); ++j) {
            const hp_float d = abs(m[i][j] - reference[i][j]);
            if (isnan(d))
                return d;
            if (d > worst)
                worst = d;
        }
    return worst;
}

// Q diag(d) Q^T for d of 8 doubles, Q the product of three Householder
// reflections I - w w^T / 8 with integer w, w^T w = 16: Q is orthogonal with
// entries that are multiples of 2^-9, so every product and sum is exact and
// the eigenvalues are exactly d. The eigenvectors (the columns of Q) have no
// zero component, nor do the ones of the deflated matrices for these d.
inline hp_matrix with_eigenvalues(const hp_vector& d)
{
    const std::size_t n = 8;
    const int reflectors[3][n] = {
        {3, 1, 1, 1, 1, 1, 1, 1},
        {1, -1, 3, 1, -1, 1, 1, -1},
        {1, 1, -1, 1, 3, -1, 1, 1},
    };
    hp_matrix q = identity(n);
    for (const auto& w : reflectors) {
        hp_matrix h = identity(n), product;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                h[i][j] -= hp_float(w[i] * w[j]) / 8;
        matrix_by_matrix(q, h, product);
        q = std::move(product);
    }
    hp_matrix qd = q, qt, m;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            qd[i][j] = q[i][j] * d[j];
    matrix_transpose(q, qt);
    matrix_by_matrix(qd, qt, m);
    return m;
}

// |value - expected| <= 2^e max(1, |expected|).
inline ::testing::AssertionResult within_relative(const hp_float& value, const hp_float& expected, int e)
{
    const hp_float scale = abs(expected) > 1 ? hp_float(abs(expected)) : hp_float(1);
    const hp_float error = abs(value - expected);
    if (error <= power_of_two(e) * scale)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "off by 2^" << (error == 0 ? 0 : static_cast<long>(ilogb(error))) << " from "
           << static_cast<double>(expected) << ", allowed 2^" << e << " relative";
}

// m - lambda I.
inline hp_matrix shifted(hp_matrix m, const hp_float& lambda)
{
    for (std::size_t i = 0; i < m.size(); ++i)
        m[i][i] -= lambda;
    return m;
}

// compute_svd through the decomposition's own entry, for a context that
// records what a test asks of it.
inline void decompose_in(decomposition_detail::decomposition_context& context, hp_matrix a, hp_matrix& s,
                         hp_matrix& u, hp_matrix& v)
{
    decomposition_detail::thin_svd(std::move(a), s, u, v, nullptr, context, nullptr);
}

// Standard output of the enclosed code, restored on destruction.
class captured_output {
public:
    captured_output() : previous_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~captured_output() { std::cout.rdbuf(previous_); }
    captured_output(const captured_output&) = delete;
    captured_output& operator=(const captured_output&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* previous_;
};

} // namespace decomposition_testing
