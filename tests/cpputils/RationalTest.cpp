/*
 * Tests Rational, a numerator and denominator pair kept exactly as given, with no reduction and no
 * sign normalisation. Quotient returns their ratio as a double, and the equality and order
 * operators compare cross products. The large-value cases check that those products are formed
 * without overflowing int.
 */
#include "CppUtils/Math/Rational.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using Orvane::CppUtils::Math::Rational;

namespace {

TEST(RationalTest, DefaultIsOneOverOneAndValuesAreKeptAsGiven) {
    const Rational one;
    EXPECT_EQ(one.numerator, 1);
    EXPECT_EQ(one.denominator, 1);
    const Rational kept(48, -2);
    EXPECT_EQ(kept.numerator, 48);
    EXPECT_EQ(kept.denominator, -2);
    const Rational zero(24, 0);
    EXPECT_EQ(zero.denominator, 0);
}

TEST(RationalTest, QuotientInFloatingPoint) {
    EXPECT_NEAR(Rational(24000, 1001).Quotient(), 23.976, 0.001);
    EXPECT_DOUBLE_EQ(Rational(48, 2).Quotient(), 24.0);
    // Like double division, n/0 gives infinity and 0/0 gives NaN.
    EXPECT_TRUE(std::isinf(Rational(24, 0).Quotient()));
    EXPECT_TRUE(std::isnan(Rational(0, 0).Quotient()));
}

TEST(RationalTest, EqualityUsesCrossProducts) {
    EXPECT_TRUE(Rational(48, 2) == Rational(24, 1));
    EXPECT_FALSE(Rational(48, 2) != Rational(24, 1));
    EXPECT_TRUE(Rational(24000, 1001) != Rational(24, 1));
}

TEST(RationalTest, OrderUsesCrossProducts) {
    EXPECT_TRUE(Rational(24000, 1001) < Rational(24, 1));
    EXPECT_TRUE(Rational(24, 1) > Rational(24000, 1001));
    EXPECT_FALSE(Rational(24, 1) < Rational(48, 2));
    EXPECT_FALSE(Rational(24, 1) > Rational(48, 2));
    // Nothing is normalised: a negative denominator reverses the order.
    EXPECT_TRUE(Rational(1, -2) > Rational(1, 3));
}

TEST(RationalTest, LargeValuesCompareWithoutOverflow) {
    // Each cross product here is far beyond 32 bits.
    const Rational big(INT_MAX, 1);
    const Rational bigger(INT_MAX, INT_MAX - 1);
    // INT_MAX squared against (INT_MAX-1) squared, both near 4.6e18.
    EXPECT_TRUE(Rational(INT_MAX - 1, INT_MAX) < Rational(INT_MAX, INT_MAX - 1));
    // Both cross products are INT_MAX times (INT_MIN+1), so they are equal.
    EXPECT_TRUE(Rational(INT_MAX, INT_MAX) == Rational(INT_MIN + 1, INT_MIN + 1));
    EXPECT_TRUE(Rational(INT_MIN, 1) < Rational(INT_MAX, 1));
    EXPECT_TRUE(big > bigger);
    // INT_MIN times INT_MAX is negative and INT_MAX squared is positive, which gives the order.
    EXPECT_TRUE(Rational(INT_MIN, INT_MAX) < Rational(INT_MAX, INT_MAX));
}

} // namespace
