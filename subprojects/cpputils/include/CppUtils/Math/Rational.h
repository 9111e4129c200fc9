#pragma once

#include <cstdint>

namespace Orvane::CppUtils::Math {

// An integer fraction for edit and frame rates. Stored as given: no reduction, no sign
// normalisation, a zero denominator is kept.
class Rational {
public:
    int32_t numerator;
    int32_t denominator;

    // 1/1.
    Rational();
    Rational(int32_t numerator, int32_t denominator);

    // numerator / denominator in floating point (infinity or NaN for a zero denominator).
    double Quotient() const;

    // Comparisons use the cross products, so 48/2 equals 24/1. With a negative denominator the
    // order is reversed, since nothing is normalised.
    bool operator==(const Rational& other) const;
    bool operator!=(const Rational& other) const;
    bool operator<(const Rational& other) const;
    bool operator>(const Rational& other) const;
};

} // namespace Orvane::CppUtils::Math
