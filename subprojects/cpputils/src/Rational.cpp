/*
 * Holds a fraction of two 32-bit integers, defaulting to 1/1. The comparisons cross-multiply in
 * 64-bit arithmetic, so they never divide and never round, and Quotient gives the value as a
 * double.
 */
#include "CppUtils/Math/Rational.h"

namespace Orvane::CppUtils::Math {

Rational::Rational() : numerator(1), denominator(1) {}

Rational::Rational(int32_t numerator, int32_t denominator) : numerator(numerator), denominator(denominator) {}

double Rational::Quotient() const {
    // Plain IEEE division, so a zero denominator gives infinity or NaN rather than a trap.
    return static_cast<double>(numerator) / static_cast<double>(denominator);
}

// Products of two 32-bit values always fit in 64 bits.
bool Rational::operator==(const Rational& other) const {
    // For example, 1/2 == 2/4 because 1*4 == 2*2.
    return int64_t{numerator} * other.denominator == int64_t{denominator} * other.numerator;
}

bool Rational::operator!=(const Rational& other) const {
    return !(*this == other);
}

bool Rational::operator<(const Rational& other) const {
    // The ordering is right when both denominators are positive, e.g. 1/3 < 1/2 because 1*2 < 3*1.
    return int64_t{numerator} * other.denominator < int64_t{denominator} * other.numerator;
}

bool Rational::operator>(const Rational& other) const {
    return int64_t{numerator} * other.denominator > int64_t{denominator} * other.numerator;
}

} // namespace Orvane::CppUtils::Math
