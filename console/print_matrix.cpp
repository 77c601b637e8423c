// print_matrix -- one line per row, every element fixed point with five decimals

// g++ 12 at -O3 reports a false -Wrestrict inside the std::string copy that
// Boost's formatting inlines here (GCC bug 105329); the copy is sound.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include "console.hpp"

#include <iomanip>
#include <iostream>

void print_matrix(hp_matrix m)
{
    // Boost's stream insertion already writes the required text for every
    // value: all integer digits at any magnitude, "-0.00000" for a negative
    // value that rounds to zero, "inf", "-inf", and "nan" without a sign.
    for (const hp_vector& row : m) {
        for (const hp_float& element : row) {
            std::cout << std::setprecision(5) << std::fixed << element << " ";
        }
        std::cout << "\n";
    }
    std::cout << "\n";
}
