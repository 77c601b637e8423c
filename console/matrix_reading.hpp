// A matrix from the bytes of a file: plain rows of numbers, a MatrixMarket
// array or a NumPy .npy array. The shape is read first, so that a caller can
// refuse a matrix too large for the machine before any entry is converted.
//
// Plain text (CSV among it): one row per line; entries separated by blanks
// (spaces, tabs) or by commas, with at most one comma between two entries;
// "#" starts a comment up to the end of the line; lines with no entry are
// skipped. With header_row, the first line with an entry names the columns
// and is skipped; it must hold a word that is no number.
// MatrixMarket: the banner "%%MatrixMarket matrix array real general" (or
// integer for real, symmetric for general; its words in any case), "%"
// comment lines, the line "rows cols", then the entries column after column,
// blank-separated; a symmetric file holds the lower triangle, diagonal
// included; the entries of an integer file are decimal integers.
// A UTF-8 byte-order mark in front of either is skipped; columns on line 1
// count from behind it.
// .npy: NumPy's format, versions 1 to 3, of float64 ('<f8') or int64 ('<i8')
// numbers, 1-D (read as one row) or 2-D, in C or Fortran order, each number
// taken exactly.
//
// Every text entry is a string for parse_number. Whatever is wrong throws
// batch_failure with EX_DATAERR and the message "NAME:LINE:COLUMN: what",
// lines and columns counted from 1, columns in bytes; in a .npy file, which
// has no lines, LINE is 1 and COLUMN the byte's offset from the start plus 1.
// The first fault in the file's order is the one reported.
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

// Where a .npy file keeps its numbers: rows x cols little-endian 8-byte
// values from offset on.
struct npy_numbers {
    enum class number_type { float64, int64 } type = number_type::float64;
    std::size_t offset = 0;
    bool fortran_order = false;  // column after column
};

struct matrix_layout {
    enum class file_kind { plain, matrix_market, npy } kind = file_kind::plain;
    std::uint64_t rows = 0;
    std::uint64_t cols = 0;
    bool symmetric = false;  // each entry fills (row, col) and (col, row)
    bool integers = false;   // each entry must be written as an integer
    std::vector<matrix_entry_position> entries;  // in the order of the text; empty for .npy
    npy_numbers npy;  // where kind is npy
};

struct matrix_reading_options {
    bool header_row = false;  // a plain file's first row names the columns
};

// The shape and the entries of text, every fault but those of single numbers
// found: ragged rows, an empty matrix, a bad or unfinished header, missing or
// surplus entries. header_row with a MatrixMarket or .npy file is refused
// with EX_USAGE: their headers are part of the format.
matrix_layout read_matrix_layout(std::string_view text, const std::string& name,
                                 const matrix_reading_options& options = {});

// The rows x cols matrix of the layout's entries, text converted in
// parallel; a token that is no number (or no integer where the header says
// integer), NaN, infinity or beyond hp_float's range is refused.
hp_matrix read_matrix_entries(std::string_view text, const matrix_layout& layout,
                              const std::string& name);

// Both steps.
hp_matrix read_matrix(std::string_view text, const std::string& name);
