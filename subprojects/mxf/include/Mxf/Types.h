#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Mxf {

using Bytes = std::vector<std::uint8_t>;

// A 16-byte identifier (InstanceUID, AssetUUID, key id, ...) in its stored byte order.
struct Uid {
    std::array<std::uint8_t, 16> bytes{};

    bool IsNil() const;
    // Lower-case 8-4-4-4-12 text.
    std::string ToString() const;
    // Parses 8-4-4-4-12 text (optionally behind "urn:uuid:") or 32 hex digits; throws MxfException.
    static Uid FromString(const std::string& text);
    static Uid Random();

    bool operator==(const Uid& other) const { return bytes == other.bytes; }
    bool operator!=(const Uid& other) const { return bytes != other.bytes; }
    bool operator<(const Uid& other) const { return bytes < other.bytes; }
};

// A 32-byte basic UMID: the 12-byte SMPTE label, length, instance number, then the 16-byte material number.
struct Umid {
    std::array<std::uint8_t, 32> bytes{};

    // The material number: the last 16 bytes. For a track file's file package it is the AssetUUID.
    Uid MaterialNumber() const;
    // A UMID for a material number with the label AS-DCP track files use (no instance number).
    static Umid FromMaterialNumber(const Uid& material);
    bool IsNil() const;
    std::string ToString() const;

    bool operator==(const Umid& other) const { return bytes == other.bytes; }
    bool operator!=(const Umid& other) const { return bytes != other.bytes; }
};

struct Rational {
    std::int32_t numerator = 0;
    std::int32_t denominator = 0;

    bool operator==(const Rational& other) const
    {
        return numerator == other.numerator && denominator == other.denominator;
    }
    bool operator!=(const Rational& other) const { return !(*this == other); }
};

// MXF timestamp: date and time with quarter-milliseconds (stored as 1/4 ms units, 0..249).
struct Timestamp {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::uint8_t quarterMilliseconds = 0;

    // The current UTC time.
    static Timestamp Now();
    bool operator==(const Timestamp& other) const;
};

// MXF product version: major, minor, patch, build, release.
struct ProductVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::uint16_t patch = 0;
    std::uint16_t build = 0;
    std::uint16_t release = 0;

    bool operator==(const ProductVersion& other) const;
};

// Hex text of bytes, lower case, no separators.
std::string ToHex(const std::uint8_t* data, std::size_t size);
std::string ToHex(const Bytes& data);

} // namespace Orvane::Mxf
