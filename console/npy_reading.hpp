// The two steps of read_matrix for a NumPy .npy file: its header, then its
// raw numbers.
#pragma once

#include "matrix_reading.hpp"

#include <string>
#include <string_view>

// Whether bytes start with the .npy magic string.
bool is_npy(std::string_view bytes);

// The shape and the place of the numbers; refuses a version, data type,
// dimension or header it cannot read, and a data size that does not match
// the shape.
matrix_layout npy_layout(std::string_view bytes, const std::string& name);

// The numbers, each exactly; NaN and infinity are refused at their offset.
hp_matrix npy_entries(std::string_view bytes, const matrix_layout& layout, const std::string& name);
