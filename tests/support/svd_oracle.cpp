// double_precision_svd, five_decimals, compare_with_oracle -- the Eigen
// oracle of the decomposition and its comparison with printed texts
#include "svd_oracle.hpp"

#include <Eigen/SVD>

#include <cmath>
#include <cstdio>
#include <sstream>

namespace test_support {

namespace {

// Far below half a unit of the fifth decimal (5e-6), so a second text is accepted only next to a
// rounding boundary: 0.1234549999 prints as 0.12345, and with the margin added as 0.12346.
constexpr double tie_margin = 1e-9;
// Limits the lines written, not the mismatches counted.
constexpr int reported_mismatches = 8;

bool is_non_finite_text(const std::string& text)
{
    return text == "nan" || text == "inf" || text == "-inf";
}

class mismatch_log {
public:
    void add(const char* name, std::size_t i, std::size_t j, const std::string& printed,
             const std::string& expected)
    {
        // The increment runs on every call, so the total stays exact after the detail stops: 20
        // mismatches give a heading of 20 and eight lines.
        if (count_++ < reported_mismatches)
            out_ << name << "[" << i << "][" << j << "] printed " << printed << ", expected "
                 << expected << "\n";
    }
    void add_shape(const char* name, std::size_t rows, std::size_t n)
    {
        ++count_;
        out_ << name << " has " << rows << " rows of the wrong shape, expected " << n << " x "
             << n << "\n";
    }
    std::string text() const
    {
        // The empty string is the success signal that compare_with_oracle tests and passes on, so
        // the heading must not appear for a count of zero.
        if (count_ == 0)
            return {};
        std::ostringstream all;
        all << count_ << " mismatch(es):\n" << out_.str();
        return all.str();
    }

private:
    int count_ = 0;
    std::ostringstream out_;
};

// Checks every row, since compare_with_oracle then indexes all n x n cells without bounds checks.
// An empty matrix passes for n = 0.
bool is_square(const text_matrix& m, std::size_t n)
{
    if (m.size() != n)
        return false;
    for (const auto& row : m)
        if (row.size() != n)
            return false;
    return true;
}

} // namespace

// Needs a to be square: n comes from the row count alone, and n entries are read from each row.
oracle_svd double_precision_svd(const double_matrix& a)
{
    const auto n = static_cast<Eigen::Index>(a.size());
    Eigen::MatrixXd m(n, n);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index j = 0; j < n; ++j)
            m(i, j) = a[i][j];
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(m, Eigen::ComputeFullU | Eigen::ComputeFullV);

    oracle_svd result;
    result.s.resize(n);
    result.u.assign(n, std::vector<double>(n));
    result.v.assign(n, std::vector<double>(n));
    for (Eigen::Index k = 0; k < n; ++k) {
        result.s[k] = svd.singularValues()(k);
        // Singular vectors are fixed only up to a common sign per pair. Flipping both columns
        // leaves U diag(s) V^T unchanged and makes them comparable; a last component of -0.6
        // becomes 0.6, while zero keeps the sign as it is.
        const double sign = svd.matrixV()(n - 1, k) < 0 ? -1.0 : 1.0;
        for (Eigen::Index i = 0; i < n; ++i) {
            result.u[i][k] = sign * svd.matrixU()(i, k);
            result.v[i][k] = sign * svd.matrixV()(i, k);
        }
    }
    return result;
}

std::string five_decimals(double x)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", x);
    return text;
}

bool agrees_to_printed_digits(const std::string& printed, double oracle)
{
    // The shifted values also cover the sign of zero: 3e-17 prints as 0.00000, and less the margin
    // as -0.00000.
    return printed == five_decimals(oracle) || printed == five_decimals(oracle - tie_margin) ||
           printed == five_decimals(oracle + tie_margin);
}

std::string compare_with_oracle(const double_matrix& a, const text_matrix& s,
                                const text_matrix& u, const text_matrix& v)
{
    const std::size_t n = a.size();
    mismatch_log log;
    if (!is_square(s, n))
        log.add_shape("S", s.size(), n);
    if (!is_square(u, n))
        log.add_shape("U", u.size(), n);
    if (!is_square(v, n))
        log.add_shape("V", v.size(), n);
    // Must return before the loop, which would read outside a matrix of the wrong shape. All three
    // shapes are reported together.
    if (!log.text().empty())
        return log.text();

    const oracle_svd oracle = double_precision_svd(a);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            if (i == j) {
                if (!agrees_to_printed_digits(s[i][j], oracle.s[i]))
                    log.add("S", i, j, s[i][j], five_decimals(oracle.s[i]));
            } else if (s[i][j] != "0.00000") {
                log.add("S", i, j, s[i][j], "0.00000");
            }
            // Column j of U belongs to s[j], hence the index j and not i.
            if (oracle.s[j] == 0) {
                // Any completion of an orthonormal set will do; it only has to be finite.
                if (is_non_finite_text(u[i][j]))
                    log.add("U", i, j, u[i][j], "a finite value");
            } else if (!agrees_to_printed_digits(u[i][j], oracle.u[i][j])) {
                log.add("U", i, j, u[i][j], five_decimals(oracle.u[i][j]));
            }
            if (!agrees_to_printed_digits(v[i][j], oracle.v[i][j]))
                log.add("V", i, j, v[i][j], five_decimals(oracle.v[i][j]));
        }
    return log.text();
}

} // namespace test_support
