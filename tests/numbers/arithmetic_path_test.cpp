// The scalar operations that a consumer of the libraries gets from its link
// alone, with no definition and no MPFR of its own: built against linalg and
// against each of its two arithmetic twins.
#include "linalg.hpp"
#include "numbers/scalar_ops.hpp"

#include <gtest/gtest.h>

namespace {

template <auto first, auto second>
constexpr bool same_operation = false;
template <auto operation>
constexpr bool same_operation<operation, operation> = true;

TEST(ArithmeticPath, ConsumerGetsThePathOfTheLibraryItLinks)
{
    const bool mpfr_path = same_operation<&scalar_ops::multiply_add, &mpfr_ops::multiply_add>;
    EXPECT_EQ(mpfr_path, static_cast<bool>(EXPECTS_MPFR_PATH))
        << "a consumer of " CONSUMER_OF " gets the " << (mpfr_path ? "MPFR" : "plain") << " path";
}

} // namespace
