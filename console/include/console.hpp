// The console front end: the dialogue, batch mode, the pseudo-random test
// matrix and the text form of a matrix.
#pragma once

#include "linalg.hpp"

#include <cstdint>

// The dialogue of a run without arguments: prompt for N, print a random
// N x N matrix and its factors, wait for one more line. Returns 0.
int run_dialogue();

// Batch mode, `svd [OPTIONS] [FILE]`: decomposes the matrix of FILE, of
// standard input for "-", or of --random N, and writes the result; returns the
// exit status (0, or 64 usage, 65 bad data, 66 cannot open, 69 too large for
// this machine's memory, 74 cannot write).
int run_batch(int argc, const char* const* argv);

// m becomes rows x cols, every element r / 32767 for the next draw r in
// 0 ... 32767 of draws, row after row.
void generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols, random_sequence& draws);

// The same from a sequence seeded with seed; returns the sequence as the
// matrix leaves it, which the decomposition's start vectors continue.
random_sequence generate_seeded_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols, unsigned seed);

// The dialogue's seed: the current time in seconds, its low 32 bits.
unsigned clock_seed();

// generate_seeded_matrix with the clock's seed, as the dialogue draws A.
random_sequence generate_matrix(hp_matrix& m, std::uint64_t rows, std::uint64_t cols);

// Writes m to standard output, one row per line, every element in fixed
// point with five decimals followed by one blank, then one empty line.
void print_matrix(hp_matrix m);
