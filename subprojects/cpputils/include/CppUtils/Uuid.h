#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace Orvane::CppUtils {

// A 16-byte identifier, kept in the byte order of its text form (first byte = first two digits).
class Uuid {
public:
    static constexpr std::size_t BYTE_SIZE = 16;
    // Length of "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
    static constexpr std::size_t STRING_SIZE = 36;
    // Length of "urn:uuid:" followed by the plain form.
    static constexpr std::size_t URN_SIZE = 45;

    static const Uuid NIL;
    static const char* const NIL_STRING;
    static const char* const NIL_URN;

    // The nil value.
    constexpr Uuid() : _bytes{} {}
    Uuid(const Uuid& other) = default;
    Uuid& operator=(const Uuid& other) = default;

    // Parses the plain or the "urn:uuid:" form, digits in either case.
    // Throws InvalidParameterException "Invalid uuid string: ..." when the text does not parse.
    Uuid(std::string text);
    // Copies 16 bytes as they are.
    explicit Uuid(const unsigned char* bytes);

    // True when the text constructor would accept the text.
    static bool IsValid(const std::string& text);
    // A new random version-4 value, drawn from /dev/urandom.
    static Uuid Generate();

    // Lower-case 8-4-4-4-12 text.
    std::string ToString() const;
    // "urn:uuid:" followed by ToString(), the form of the documents' Id elements.
    std::string ToUrn() const;

    // The 16 bytes, for copying into raw byte layouts.
    const unsigned char* GetBytes() const { return _bytes; }

    bool operator==(const Uuid& other) const;
    bool operator!=(const Uuid& other) const;

private:
    unsigned char _bytes[BYTE_SIZE];
};

// Byte-wise unsigned order, first byte most significant.
bool operator<(const Uuid& left, const Uuid& right);

} // namespace Orvane::CppUtils

namespace std {
template <>
struct hash<Orvane::CppUtils::Uuid> {
    std::size_t operator()(const Orvane::CppUtils::Uuid& value) const noexcept;
};
} // namespace std
