// An independent double-precision SVD to check the printed factors against,
// and the comparison of printed five-decimal texts with it.
#pragma once

#include <string>
#include <vector>

namespace test_support {

using double_matrix = std::vector<std::vector<double>>;
using text_matrix = std::vector<std::vector<std::string>>;

// A = U diag(s) V^T by Eigen's two-sided Jacobi SVD of the square matrix a:
// s in decreasing order, every column of V with a non-negative last component
// and the matching column of U flipped with it.
struct oracle_svd {
    std::vector<double> s;
    double_matrix u;
    double_matrix v;
};
oracle_svd double_precision_svd(const double_matrix& a);

// The program's text of a value: fixed point with five decimals, "-" for a
// negative value even when it rounds to zero.
std::string five_decimals(double x);

// Whether printed is the five-decimal text of the value that oracle
// approximates: the text of oracle itself, or, when oracle lies within 1e-9
// of a rounding boundary (a true tie at double precision, zero included for
// the sign), the text on the other side of it.
bool agrees_to_printed_digits(const std::string& printed, double oracle);

// Empty when the printed S, U and V of the decomposition of a agree with the
// oracle of a to every printed digit and S prints exact zeros off its
// diagonal; otherwise a description of the first disagreements. A column of U
// whose singular value is exactly zero is not unique and must only be finite.
std::string compare_with_oracle(const double_matrix& a, const text_matrix& s,
                                const text_matrix& u, const text_matrix& v);

} // namespace test_support
