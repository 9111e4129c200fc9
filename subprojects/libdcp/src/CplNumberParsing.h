#pragma once

#include <cstdint>
#include <string>

#include <CppUtils/Math/Rational.h>

namespace Orvane::LibDcp::CplNumberParsing {

// "numerator denominator" as CPLs write rates and SMPTE aspect ratios. Both must fit 32 bits and the
// denominator must not be zero; anything else throws OrvaneException
// "Invalid rational number value %s in Cpl" (OutOfRangeException, with that text, for numbers beyond 32 bits).
CppUtils::Math::Rational ParseRational(const std::string& text);

// Leading unsigned decimal number of the text (durations, offsets). Text without a number, or a negative
// one, throws OrvaneException "Incorrect integer value found: %s"; a value beyond 64 bits throws
// OutOfRangeException.
std::uint64_t ParseUnsigned(const std::string& text);

// Result of reading an Interop ScreenAspectRatio ("1.85" or "1998 1080").
struct InteropAspectRatio {
    double ratio = 0;
    bool hasRational = false;
    CppUtils::Math::Rational rational;
};

// Reads one or two decimal numbers with a full stop as separator whatever the process locale. A ratio
// that is zero, not finite, or a pair that does not fit 32-bit integers throws OrvaneException
// "Incorrect ScreenAspectRatio found" (OutOfRangeException, with that text, when not finite or too large).
InteropAspectRatio ParseInteropAspectRatio(const std::string& text);

} // namespace Orvane::LibDcp::CplNumberParsing
