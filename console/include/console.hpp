// The console front end: the pseudo-random test matrix and the text form of a matrix.
#pragma once

#include "linalg.hpp"

#include <cstdint>

// m becomes rows x cols, every element r / 32767 for a fresh draw r in
// 0 ... 32767, from a generator seeded with the current time in seconds.
void generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols);

// Writes m to standard output, one row per line, every element in fixed
// point with five decimals followed by one blank, then one empty line.
void print_matrix(hp_matrix m);
