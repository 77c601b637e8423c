// The result of a batch run as the text of each output format.
#pragma once

#include "decomposition.hpp"

#include <cstdint>
#include <optional>
#include <string>

struct batch_result {
    std::uint64_t m = 0;  // the shape of A
    std::uint64_t n = 0;
    hp_matrix s;          // k x k, k = min(m, n), the singular values on its diagonal
    hp_matrix u;          // m x k
    hp_matrix v;          // n x k
    svd_quality quality;
    std::optional<unsigned> seed;  // for --random
    int threads = 0;
    double seconds = 0;   // the decomposition's wall time
};

struct result_options {
    int digits = 0;            // significant digits, or dialogue_digits
    bool values_only = false;  // no U and no V
    bool bounds = false;       // the error bounds and the quality measures (always in JSON)
};

// The diagonal of s.
hp_vector singular_values_of(const batch_result& r);

// The dialogue's layout: "\nS = \n" and S one row per line, every element
// followed by a blank, an empty line; then U and V alike. With values_only the
// singular values on one line under "\nsingular values = \n"; with bounds the
// error bounds the same way and one line per quality measure.
std::string text_result(const batch_result& r, const result_options& options);

// Blocks of comma-separated rows, each under a line with its name:
// singular_values (one row), error_bounds and quality with bounds, U, V.
std::string csv_result(const batch_result& r, const result_options& options);

// One JSON object; every number of the decomposition a string, so that no
// reader takes it through a double.
std::string json_result(const batch_result& r, const result_options& options);

// MatrixMarket arrays one after the other, each with its own banner and a
// comment naming it: the singular values (k x 1), with bounds the error bounds
// (k x 1), then U (m x k) and V (n x k). Quality measures as comments.
std::string matrix_market_result(const batch_result& r, const result_options& options);
