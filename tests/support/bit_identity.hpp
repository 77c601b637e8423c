// Bit-for-bit comparison of hp_float values, vectors and matrices (vectors of
// rows): sign, exponent and every limb of the significand. Unlike ==, it tells
// -0 from +0 and compares NaNs by their representation, so it can state that a
// kernel copied a value exactly or that two runs rounded identically.
//
// same_bits_any_nan is the same comparison except that any NaN matches any
// NaN, for expected values written down by hand where only NaN-ness is known.
#pragma once

#include "numbers.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace bit_identity_detail {

inline bool same_representation(const hp_float& a, const hp_float& b)
{
    const auto& x = a.backend();
    const auto& y = b.backend();
    if (x.sign() != y.sign() || x.exponent() != y.exponent())
        return false;
    const auto& xb = x.bits();
    const auto& yb = y.bits();
    if (xb.size() != yb.size())
        return false;
    for (std::size_t k = 0; k < xb.size(); ++k)
        if (xb.limbs()[k] != yb.limbs()[k])
            return false;
    return true;
}

inline bool same_or_both_nan(const hp_float& a, const hp_float& b)
{
    if (boost::multiprecision::isnan(a) || boost::multiprecision::isnan(b))
        return boost::multiprecision::isnan(a) && boost::multiprecision::isnan(b);
    return same_representation(a, b);
}

inline std::string describe(const hp_float& v)
{
    std::ostringstream out;
    out << std::setprecision(25) << v << " (sign " << v.backend().sign() << ", exponent "
        << v.backend().exponent() << ", " << v.backend().bits().size() << " limbs)";
    return out.str();
}

template <class Equal>
::testing::AssertionResult compare(const hp_float& a, const hp_float& b, Equal equal)
{
    if (equal(a, b))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << describe(a) << " differs from " << describe(b);
}

template <class Equal>
::testing::AssertionResult compare(const std::vector<hp_float>& a, const std::vector<hp_float>& b,
                                   Equal equal)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!equal(a[i], b[i]))
            return ::testing::AssertionFailure() << "element " << i << ": " << compare(a[i], b[i], equal).message();
    return ::testing::AssertionSuccess();
}

template <class Equal>
::testing::AssertionResult compare(const std::vector<std::vector<hp_float>>& a, const std::vector<std::vector<hp_float>>& b,
                                   Equal equal)
{
    if (a.size() != b.size())
        return ::testing::AssertionFailure() << "row counts " << a.size() << " and " << b.size();
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].size() != b[i].size())
            return ::testing::AssertionFailure()
                   << "row " << i << " lengths " << a[i].size() << " and " << b[i].size();
        for (std::size_t j = 0; j < a[i].size(); ++j)
            if (!equal(a[i][j], b[i][j]))
                return ::testing::AssertionFailure()
                       << "cell (" << i << ", " << j << "): " << compare(a[i][j], b[i][j], equal).message();
    }
    return ::testing::AssertionSuccess();
}

} // namespace bit_identity_detail

template <class T>
::testing::AssertionResult same_bits(const T& a, const T& b)
{
    return bit_identity_detail::compare(a, b, bit_identity_detail::same_representation);
}

template <class T>
::testing::AssertionResult same_bits_any_nan(const T& a, const T& b)
{
    return bit_identity_detail::compare(a, b, bit_identity_detail::same_or_both_nan);
}
