// A matrix from the text of a file: plain rows of numbers or a MatrixMarket
// array. The shape is read first, so that a caller can refuse a matrix too
// large for the machine before any entry is converted.
//
// Plain text: one row per line; entries separated by blanks (spaces, tabs) or
// by commas, with at most one comma between two entries; "#" starts a comment
// up to the end of the line; lines with no entry are skipped.
// MatrixMarket: the banner "%%MatrixMarket matrix array real general" (or
// integer for real, symmetric for general), "%" comment lines, the line
// "rows cols", then the entries column after column, blank-separated; a
// symmetric file holds the lower triangle, diagonal included.
//
// Every entry is a string for parse_number. Whatever is wrong throws
// batch_failure with EX_DATAERR and the message "NAME:LINE:COLUMN: what",
// lines and columns counted from 1, columns in bytes; the first fault in the
// file's order is the one reported.
#pragma once

#include "linalg.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct matrix_entry_position {
    std::size_t offset = 0;  // in the text
    std::size_t length = 0;
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::uint64_t row = 0;  // the cell of the matrix it fills
    std::uint64_t col = 0;
};

struct matrix_layout {
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    bool symmetric = false;  // each entry fills (row, col) and (col, row)
    std::vector<matrix_entry_position> entries;  // in the order of the text
};

// The shape and the entries of text, every fault but those of single numbers
// found: ragged rows, an empty matrix, a bad or unfinished MatrixMarket header,
// missing or surplus entries.
matrix_layout read_matrix_layout(std::string_view text, const std::string& name);

// The rows x cols matrix of the layout's entries, converted in parallel; a
// token that is no number, NaN, infinity or beyond hp_float's range is refused.
hp_matrix read_matrix_entries(std::string_view text, const matrix_layout& layout,
                              const std::string& name);

// Both steps.
hp_matrix read_matrix(std::string_view text, const std::string& name);
