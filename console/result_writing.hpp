// The result of a batch run as the text of each output format.
#pragma once

#include "decomposition.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct batch_result {
    std::uint64_t m = 0;  // the shape of A
    std::uint64_t n = 0;
    hp_matrix s;          // k x k, k = min(m, n), the singular values on its diagonal
    hp_matrix u;          // m x k
    hp_matrix v;          // n x k
    svd_quality quality;  // with the method that gave the result, and why it fell back
    std::optional<unsigned> seed;  // for --random
    int threads = 0;
    double seconds = 0;   // the decomposition's wall time
};

struct result_options {
    int digits = 0;            // significant digits
    bool values_only = false;  // no U and no V
    bool bounds = false;       // the error bounds and the quality measures (always in JSON)
};

// One file of a result written one file per factor: its part ("S", "U", "V"
// or "bounds") and its text.
struct result_file {
    std::string part;
    std::string text;
};

// The diagonal of s.
hp_vector singular_values_of(const batch_result& r);

// The positions (from 0) of the singular values printed as 0 that the method
// could not resolve, and the same as text: "1, 2", empty for none.
std::vector<std::size_t> unresolved_positions(const batch_result& r);
std::string unresolved_list(const batch_result& r);

// Where such values lie, for the method that gave the result: "below what
// the power method resolves (2^-2000 sigma_1) or below the range of 4096-bit
// numbers"; the refinement keeps small values and loses only those that the
// scaling of the matrix puts below the range.
std::string unresolved_cause(const batch_result& r);

// The line of the text format that explains the mark "?" of such values.
std::string unresolved_note(const batch_result& r);

// What every format records of the run, as names and values: the seed (with
// --random), the method that gave the result, why the refinement fell back
// (where it did), the precision in bits, the version and the build.
std::vector<std::pair<std::string, std::string>> run_record(const batch_result& r);

// The record of the run as "# name: value" lines, then the dialogue's layout:
// "\nS = \n" and S one row per line, every element followed by a blank, an
// empty line, a value the method could not resolve marked "?" and the mark
// explained by unresolved_note after the block; then U and V alike. With
// values_only the singular values on one line under "\nsingular values = \n";
// with bounds the error bounds the same way and one line per quality measure,
// rounded upward.
std::string text_result(const batch_result& r, const result_options& options);

// The record of the run and the name of each block as '#' comments, which
// numpy.loadtxt skips, each block comma-separated rows: singular_values (one
// row, then "# unresolved: i, j" where the method could not resolve some), error_bounds and quality with bounds, U, V.
std::string csv_result(const batch_result& r, const result_options& options);

// One numpy-readable file per part, each beginning with the record as '#'
// comments: S (the singular values in one row), U, V, and with bounds the
// error bounds in one row with the quality measures as comments.
std::vector<result_file> csv_result_files(const batch_result& r, const result_options& options);

// One JSON object; every number of the decomposition a string, so that no
// reader takes it through a double.
std::string json_result(const batch_result& r, const result_options& options);

// MatrixMarket arrays one after the other, each with its own banner and a
// comment naming it: the singular values (k x 1), with bounds the error bounds
// (k x 1), then U (m x k) and V (n x k). Quality measures and the record of the
// run as comments. Several arrays: one valid MatrixMarket file per part comes
// from matrix_market_result_files.
std::string matrix_market_result(const batch_result& r, const result_options& options);

// One MatrixMarket array file per part, the record as comments: S (the
// singular values, k x 1), U, V, and with bounds the error bounds (k x 1) with
// the quality measures as comments.
std::vector<result_file> matrix_market_result_files(const batch_result& r, const result_options& options);
