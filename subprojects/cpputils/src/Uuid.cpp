/*
 * Stores a 16-byte UUID that can be parsed from the plain 36-character form or the "urn:uuid:"
 * form, generated at random as version 4, printed in lowercase hex, compared byte by byte and
 * hashed. The constructor and IsValid share _Parse, which fills the bytes and returns the reason
 * for a failure as text, so the exception and the validity check cannot disagree. Comparison and
 * equality work on the raw bytes, which sort in the same order as the lowercase text.
 */
#include "CppUtils/Uuid.h"

#include "CppUtils/OrvaneException.h"
#include "CppUtils/StringUtils.h"
#include "ContractCheck.h"

#include <cctype>
#include <cstring>
#include <random>

namespace Orvane::CppUtils {

const Uuid Uuid::NIL;
const char* const Uuid::NIL_STRING = "00000000-0000-0000-0000-000000000000";
const char* const Uuid::NIL_URN = "urn:uuid:00000000-0000-0000-0000-000000000000";

namespace {

// Each digit's index is its value, so _HexValue can work out a digit's value from its position.
const char HEX_DIGITS[] = "0123456789abcdef";
const char URN_PREFIX[] = "urn:uuid:";
// Subtracting 1 drops the terminating NUL, giving the 9 characters of "urn:uuid:".
const std::size_t URN_PREFIX_SIZE = sizeof(URN_PREFIX) - 1;

// Start of each 2-digit group inside the plain form; the dashes between them are not examined.
const std::size_t DIGIT_PAIR_OFFSETS[Uuid::BYTE_SIZE] = {0, 2, 4, 6, 9, 11, 14, 16, 19, 21, 24, 26, 28, 30, 32, 34};

int _HexValue(char digit) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(digit)));
    // '\0' is excluded because strchr would match the terminator and return 16.
    const char* found = lower != '\0' ? std::strchr(HEX_DIGITS, lower) : nullptr;
    return found ? static_cast<int>(found - HEX_DIGITS) : -1;
}

// Fills `bytes` from the text; returns an empty string on success, otherwise the reason.
std::string _Parse(const std::string& text, unsigned char* bytes) {
    if (text.size() != Uuid::STRING_SIZE && text.size() != Uuid::URN_SIZE) {
        return "length not supported";
    }
    // Only the first character chooses the urn form; the rest of the prefix is skipped without
    // being read.
    const std::size_t start = std::tolower(static_cast<unsigned char>(text[0])) == 'u' ? URN_PREFIX_SIZE : 0;
    // A 36-character text read from the urn offset would run past its end.
    if (text.size() - start < Uuid::STRING_SIZE) {
        return "length not supported";
    }
    for (std::size_t i = 0; i < Uuid::BYTE_SIZE; ++i) {
        const char high = text[start + DIGIT_PAIR_OFFSETS[i]];
        const char low = text[start + DIGIT_PAIR_OFFSETS[i] + 1];
        const int highValue = _HexValue(high);
        if (highValue < 0) {
            return StringUtils::FormatString("invalid hex digit '%c'", high);
        }
        const int lowValue = _HexValue(low);
        if (lowValue < 0) {
            return StringUtils::FormatString("invalid hex digit '%c'", low);
        }
        // For example, the digits 'a' and 'F' give (10 << 4) | 15 = 0xAF.
        bytes[i] = static_cast<unsigned char>((highValue << 4) | lowValue);
    }
    return std::string();
}

} // namespace

Uuid::Uuid(std::string text) : _bytes{} {
    // The bytes are parsed into a local array first and copied into _bytes only after parsing
    // succeeds.
    unsigned char bytes[BYTE_SIZE] = {};
    const std::string error = _Parse(text, bytes);
    if (!error.empty()) {
        throw InvalidParameterException(StringUtils::FormatString("Invalid uuid string: %s", error.c_str()));
    }
    std::memcpy(_bytes, bytes, BYTE_SIZE);
}

Uuid::Uuid(const unsigned char* bytes) : _bytes{} {
    ORVANE_CHECK_CONTRACT(bytes != nullptr);
    std::memcpy(_bytes, bytes, BYTE_SIZE);
}

bool Uuid::IsValid(const std::string& text) {
    unsigned char bytes[BYTE_SIZE] = {};
    return _Parse(text, bytes).empty();
}

Uuid Uuid::Generate() {
    std::random_device device("/dev/urandom");
    // The first draw is thrown away.
    (void)device();
    Uuid result;
    for (std::size_t i = 0; i < BYTE_SIZE / sizeof(uint32_t); ++i) {
        const uint32_t value = device();
        // Four 32-bit draws fill the 16 bytes, in host byte order.
        std::memcpy(result._bytes + i * sizeof(uint32_t), &value, sizeof(value));
    }
    // The high nibble of byte 6 becomes 4, which marks version 4; e.g. 0xA7 becomes 0x47.
    result._bytes[6] = static_cast<unsigned char>((result._bytes[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, which marks the variant; e.g. 0xFF becomes 0xBF.
    result._bytes[8] = static_cast<unsigned char>((result._bytes[8] & 0x3F) | 0x80);
    return result;
}

std::string Uuid::ToString() const {
    std::string text;
    text.reserve(STRING_SIZE);
    for (std::size_t i = 0; i < BYTE_SIZE; ++i) {
        text += HEX_DIGITS[_bytes[i] >> 4];
        text += HEX_DIGITS[_bytes[i] & 0x0F];
        // A dash after bytes 3, 5, 7 and 9 gives the 8-4-4-4-12 digit groups.
        if (i == 3 || i == 5 || i == 7 || i == 9) {
            text += '-';
        }
    }
    return text;
}

std::string Uuid::ToUrn() const {
    return URN_PREFIX + ToString();
}

bool Uuid::operator==(const Uuid& other) const {
    return std::memcmp(_bytes, other._bytes, BYTE_SIZE) == 0;
}

bool Uuid::operator!=(const Uuid& other) const {
    return !(*this == other);
}

// Byte order matches the order of the lowercase text, since the hex digits sort the same way as
// their values.
bool operator<(const Uuid& left, const Uuid& right) {
    // memcmp compares as unsigned char, first byte first.
    return std::memcmp(left.GetBytes(), right.GetBytes(), Uuid::BYTE_SIZE) < 0;
}

} // namespace Orvane::CppUtils

// The 16 bytes are folded into two 64-bit halves. The second half is multiplied by an odd constant
// before the XOR, so swapping the halves changes the hash.
std::size_t std::hash<Orvane::CppUtils::Uuid>::operator()(const Orvane::CppUtils::Uuid& value) const noexcept {
    uint64_t halves[2];
    // memcpy avoids reading the byte array through a uint64_t pointer, which could be misaligned.
    std::memcpy(halves, value.GetBytes(), sizeof(halves));
    return std::hash<uint64_t>()(halves[0] ^ (halves[1] * 0x9E3779B97F4A7C15ULL));
}
