// One line per hp_float with its exact representation: label, sign, exponent,
// limb count and the limbs in hexadecimal, most significant first. Two
// printouts are equal exactly when every value has the same bits.
#pragma once

#include "linalg.hpp"

#include <cstddef>
#include <cstdio>
#include <string>

inline void print_bits(const std::string& label, const hp_float& v)
{
    const auto& b = v.backend();
    std::printf("%s %d %d %zu", label.c_str(), b.sign() ? 1 : 0, static_cast<int>(b.exponent()), b.bits().size());
    for (std::size_t k = b.bits().size(); k-- > 0;)
        std::printf(" %016llx", static_cast<unsigned long long>(b.bits().limbs()[k]));
    std::printf("\n");
}

inline void print_bits(const std::string& label, const hp_vector& v)
{
    for (std::size_t i = 0; i < v.size(); ++i)
        print_bits(label + " (" + std::to_string(i) + "):", v[i]);
}

inline void print_bits(const std::string& label, const hp_matrix& m)
{
    for (std::size_t i = 0; i < m.size(); ++i)
        for (std::size_t j = 0; j < m[i].size(); ++j)
            print_bits(label + " (" + std::to_string(i) + "," + std::to_string(j) + "):", m[i][j]);
}
