/*
 * Parses the numeric texts of a CPL independently of the process locale. ParseRational and
 * ParseInteropAspectRatio walk the text with a shared position through _ReadSigned64 or
 * _ReadDouble, each skipping leading white space and advancing only past what it read.
 * ParseUnsigned relies on std::stoull after refusing a minus sign. Malformed text throws
 * OrvaneException and values too large throw OutOfRangeException.
 */
#include "CplNumberParsing.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <LibDcp/Utils.h>

namespace Orvane::LibDcp::CplNumberParsing {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

namespace {

std::size_t _SkipSpaces(const std::string& text, std::size_t position)
{
    // White space is whatever Utils::IsWhiteSpace accepts; because the readers call this first,
    // spaces before a number never count as a missing number.
    while (position < text.size() && Utils::IsWhiteSpace(text[position])) {
        ++position;
    }
    return position;
}

// TooLarge is kept apart from NoNumber so callers can throw OutOfRangeException rather than the
// format error.
enum class _Read { Number, NoNumber, TooLarge };

// Reads an optionally signed decimal integer at `position`.
_Read _ReadSigned64(const std::string& text, std::size_t& position, std::int64_t& value)
{
    std::size_t cursor = _SkipSpaces(text, position);
    bool negative = false;
    if (cursor < text.size() && (text[cursor] == '+' || text[cursor] == '-')) {
        negative = text[cursor] == '-';
        ++cursor;
    }
    const std::size_t digitsStart = cursor;
    std::uint64_t magnitude = 0;
    // A negative value may reach one past INT64_MAX in magnitude: "-9223372036854775808" fits,
    // while the same digits without the sign are TooLarge.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    while (cursor < text.size() && text[cursor] >= '0' && text[cursor] <= '9') {
        const auto digit = static_cast<std::uint64_t>(text[cursor] - '0');
        // Checked before multiplying so magnitude never wraps: with the positive limit
        // 9223372036854775807, magnitude 922337203685477580 accepts digit 7 but refuses 8.
        if (magnitude > (limit - digit) / 10) {
            return _Read::TooLarge;
        }
        magnitude = magnitude * 10 + digit;
        ++cursor;
    }
    // A lone sign or no digit at all leaves position where it was.
    if (cursor == digitsStart) {
        return _Read::NoNumber;
    }
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    position = cursor;
    return _Read::Number;
}

bool _FitsInt32(std::int64_t value)
{
    return value >= std::numeric_limits<std::int32_t>::min() && value <= std::numeric_limits<std::int32_t>::max();
}

// strtod-like reading of one number at `position` (C locale); 0 and no advance when none can be read.
double _ReadDouble(const std::string& text, std::size_t& position)
{
    std::size_t cursor = _SkipSpaces(text, position);
    if (cursor < text.size() && text[cursor] == '+') {
        // from_chars takes no plus sign; a "+-" must not read as a negative number.
        if (cursor + 1 < text.size() && text[cursor + 1] == '-') {
            return 0;
        }
        ++cursor;
    }
    double value = 0;
    const char* begin = text.data() + cursor;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(begin, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
        return 0;
    }
    position = static_cast<std::size_t>(result.ptr - text.data());
    // Overflow still advances past the digits and is reported as infinity, which
    // ParseInteropAspectRatio turns into OutOfRangeException.
    if (result.ec == std::errc::result_out_of_range) {
        return std::numeric_limits<double>::infinity();
    }
    return value;
}

} // namespace

CppUtils::Math::Rational ParseRational(const std::string& text)
{
    const auto fail = [&text]() {
        return OrvaneException(StringUtils::FormatString("Invalid rational number value %s in Cpl", text.c_str()));
    };
    const auto tooLarge = [&fail]() { return CppUtils::OutOfRangeException(fail().what()); };
    std::size_t position = 0;
    std::int64_t numerator = 0;
    std::int64_t denominator = 0;
    const _Read first = _ReadSigned64(text, position, numerator);
    if (first == _Read::NoNumber) {
        throw fail();
    }
    if (first == _Read::TooLarge) {
        throw tooLarge();
    }
    // Exactly one space must follow the numerator: "24 1" reads 24, steps over the space at index
    // 2 and reads 1, ending at index 4, the end of the text. Any further spaces before the
    // denominator are skipped by _ReadSigned64, but trailing text such as in "24 1 " fails the end
    // check.
    if (position >= text.size() || text[position] != ' ') {
        throw fail();
    }
    ++position;
    const _Read second = _ReadSigned64(text, position, denominator);
    if (second == _Read::NoNumber) {
        throw fail();
    }
    if (second == _Read::TooLarge) {
        throw tooLarge();
    }
    if (position != text.size()) {
        throw fail();
    }
    // Width is checked only after the syntax, so "5000000000 1" throws OutOfRangeException while
    // "5000000000 x" throws the plain format error.
    if (!_FitsInt32(numerator) || !_FitsInt32(denominator)) {
        throw tooLarge();
    }
    if (denominator == 0) {
        throw fail();
    }
    return CppUtils::Math::Rational(static_cast<int>(numerator), static_cast<int>(denominator));
}

std::uint64_t ParseUnsigned(const std::string& text)
{
    const std::size_t start = _SkipSpaces(text, 0);
    // std::stoull would accept "-1" and return 18446744073709551615, so a minus sign after leading
    // white space is refused here; otherwise only the leading number is read, e.g. "12abc" gives
    // 12.
    if (start < text.size() && text[start] == '-') {
        throw OrvaneException(StringUtils::FormatString("Incorrect integer value found: %s", "negative value"));
    }
    try {
        return std::stoull(text, nullptr, 10);
    } catch (const std::invalid_argument& e) {
        throw OrvaneException(StringUtils::FormatString("Incorrect integer value found: %s", e.what()));
    } catch (const std::out_of_range& e) {
        throw CppUtils::OutOfRangeException(StringUtils::FormatString("Incorrect integer value found: %s", e.what()));
    }
}

InteropAspectRatio ParseInteropAspectRatio(const std::string& text)
{
    std::size_t position = 0;
    const double first = _ReadDouble(text, position);
    // A missing or unreadable second number reads as 0 and selects the single-number form; any
    // text after the numbers is ignored.
    const double second = _ReadDouble(text, position);

    InteropAspectRatio result;
    if (second != 0) {
        result.ratio = first / second;
        // The pair is truncated to integers for the rational while ratio keeps the exact quotient:
        // "1998 1080" gives ratio 1.85 and rational 1998/1080, and "1.85 0.5" gives ratio 3.7 but
        // throws, because the denominator truncates to 0.
        const double numerator = std::trunc(first);
        const double denominator = std::trunc(second);
        const double low = std::numeric_limits<std::int32_t>::min();
        const double high = std::numeric_limits<std::int32_t>::max();
        if (!(numerator >= low && numerator <= high && denominator >= low && denominator <= high)) {
            throw CppUtils::OutOfRangeException("Incorrect ScreenAspectRatio found");
        }
        if (denominator == 0) {
            throw OrvaneException("Incorrect ScreenAspectRatio found");
        }
        result.hasRational = true;
        result.rational = CppUtils::Math::Rational(static_cast<int>(numerator), static_cast<int>(denominator));
    } else {
        result.ratio = first;
    }
    // Infinity from an overflowing read or a huge quotient is an OutOfRangeException; a ratio of
    // zero or NaN is the format error.
    if (std::isinf(result.ratio)) {
        throw CppUtils::OutOfRangeException("Incorrect ScreenAspectRatio found");
    }
    if (result.ratio == 0 || std::isnan(result.ratio)) {
        throw OrvaneException("Incorrect ScreenAspectRatio found");
    }
    return result;
}

} // namespace Orvane::LibDcp::CplNumberParsing
