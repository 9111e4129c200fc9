/*
 * Converts the MXF identifier types (UUIDs, UMIDs and ULs) to and from hex text, and supplies
 * their nil tests, comparisons and a UTC timestamp source. Each text formatter builds on ToHex,
 * and both UUID and UL parsing go through _ParseHexBytes, which ignores '-' and '.', so either
 * separator style reads back. Random UUIDs come from OpenSSL's RAND_bytes. A UMID carries a UUID
 * as its material number from byte offset 16, and the two conversions between them are inverses on
 * those bytes.
 */
#include "Mxf/Types.h"

#include "Mxf/MxfException.h"
#include "Mxf/Ul.h"

#include <openssl/rand.h>

#include <cctype>
#include <ctime>

namespace Orvane::Mxf {

namespace {

// Returns the nibble value of one hex digit in either case, or -1 so callers can reject the text.
int _HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

// Emits two lowercase digits per byte, high nibble first, so {0xAB, 0x05} gives "ab05".
std::string ToHex(const std::uint8_t* data, std::size_t size)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 0x0f];
    }
    return text;
}

std::string ToHex(const Bytes& data) { return ToHex(data.data(), data.size()); }

// Hex digits of `text` (separators '-' and '.' skipped) into exactly `out.size()` bytes.
template <std::size_t N>
static bool _ParseHexBytes(const std::string& text, std::array<std::uint8_t, N>& out)
{
    // `high` holds a pending first nibble, or -1 when the next digit starts a new byte.
    std::size_t count = 0;
    int high = -1;
    for (char c : text) {
        if (c == '-' || c == '.') continue;
        int value = _HexValue(c);
        // Rejects a non-hex character or any digit past N bytes, so overlong text fails instead of
        // overflowing `out`.
        if (value < 0 || count >= N) return false;
        if (high < 0) {
            high = value;
        } else {
            out[count++] = static_cast<std::uint8_t>(high << 4 | value);
            high = -1;
        }
    }
    // A leftover odd digit fails too: with N = 2, "0a-1B" yields {0x0a, 0x1b}, but "0a1" does not
    // parse.
    return count == N && high < 0;
}

bool Uid::IsNil() const
{
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::string Uid::ToString() const
{
    std::string hex = ToHex(bytes.data(), bytes.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

Uid Uid::FromString(const std::string& text)
{
    std::string body = text;
    // The prefix is matched only at position 0.
    if (body.rfind("urn:uuid:", 0) == 0) body = body.substr(9);
    Uid uid;
    // 36 fits the dashed form and 32 the bare form, but dash positions are not checked because the
    // parser drops every '-'.
    if ((body.size() != 36 && body.size() != 32) || !_ParseHexBytes(body, uid.bytes))
        throw MxfException(ResultCode::InvalidParameter, "Invalid UUID text: " + text);
    return uid;
}

Uid Uid::Random()
{
    Uid uid;
    if (RAND_bytes(uid.bytes.data(), static_cast<int>(uid.bytes.size())) != 1)
        throw MxfException(ResultCode::CryptoFailure, "Random number generation failed");
    // Forces the RFC 4122 version-4 nibble and variant bits so the random value is a valid random
    // UUID.
    uid.bytes[6] = static_cast<std::uint8_t>((uid.bytes[6] & 0x0f) | 0x40);
    uid.bytes[8] = static_cast<std::uint8_t>((uid.bytes[8] & 0x3f) | 0x80);
    return uid;
}

Uid Umid::MaterialNumber() const
{
    Uid uid;
    std::copy(bytes.begin() + 16, bytes.end(), uid.bytes.begin());
    return uid;
}

Umid Umid::FromMaterialNumber(const Uid& material)
{
    Umid umid;
    // Material lands at offset 16, which is where MaterialNumber reads it back.
    std::copy(Uls::UMID_LABEL.begin(), Uls::UMID_LABEL.end(), umid.bytes.begin());
    umid.bytes[12] = 0x13;  // length of the rest
    std::copy(material.bytes.begin(), material.bytes.end(), umid.bytes.begin() + 16);
    return umid;
}

bool Umid::IsNil() const
{
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::string Umid::ToString() const { return ToHex(bytes.data(), bytes.size()); }

Timestamp Timestamp::Now()
{
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // Uses POSIX gmtime_r, so the stamp is UTC with whole-second resolution and
    // quarterMilliseconds is left at its default.
    gmtime_r(&now, &parts);
    Timestamp stamp;
    stamp.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    stamp.month = static_cast<std::uint8_t>(parts.tm_mon + 1);
    stamp.day = static_cast<std::uint8_t>(parts.tm_mday);
    stamp.hour = static_cast<std::uint8_t>(parts.tm_hour);
    stamp.minute = static_cast<std::uint8_t>(parts.tm_min);
    stamp.second = static_cast<std::uint8_t>(parts.tm_sec);
    return stamp;
}

bool Timestamp::operator==(const Timestamp& o) const
{
    return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute &&
           second == o.second && quarterMilliseconds == o.quarterMilliseconds;
}

bool ProductVersion::operator==(const ProductVersion& o) const
{
    return major == o.major && minor == o.minor && patch == o.patch && build == o.build && release == o.release;
}

bool Ul::MatchesIgnoringVersion(const Ul& other) const { return MatchesPrefix(other, 16); }

bool Ul::MatchesPrefix(const Ul& other, std::size_t count) const
{
    // Byte 7 is never compared, and `count` is capped at 16, so a larger count compares the whole
    // label.
    for (std::size_t i = 0; i < count && i < 16; ++i)
        if (i != 7 && bytes[i] != other.bytes[i]) return false;
    return true;
}

bool Ul::IsSmpteLabel() const
{
    return bytes[0] == 0x06 && bytes[1] == 0x0e && bytes[2] == 0x2b && bytes[3] == 0x34;
}

bool Ul::IsNil() const
{
    for (auto b : bytes)
        if (b) return false;
    return true;
}

std::string Ul::ToString() const
{
    std::string text;
    std::string hex = ToHex(bytes.data(), bytes.size());
    for (std::size_t i = 0; i < 16; ++i) {
        // Produces sixteen dot-separated pairs, which FromString accepts back since '.' is
        // skipped.
        if (i) text += '.';
        text += hex.substr(i * 2, 2);
    }
    return text;
}

Ul Ul::FromString(const std::string& text)
{
    Ul ul;
    if (!_ParseHexBytes(text, ul.bytes))
        throw MxfException(ResultCode::InvalidParameter, "Invalid UL text: " + text);
    return ul;
}

} // namespace Orvane::Mxf
