#pragma once

#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstddef>
#include <cstdint>

namespace Orvane::Mxf {

// BER length coding (SMPTE 336).
namespace Ber {
// Decodes a BER length at data[0..size). Returns the number of bytes used; throws MxfException
// (BadFormat) on a truncated or over-long (more than 8 length bytes) field.
std::size_t DecodeLength(const std::uint8_t* data, std::size_t size, std::uint64_t& length);
// Appends `length` in long form with exactly `width` bytes in all (1 + width-1 value bytes, 2..9);
// width 0 picks the shortest long form of at least 4 bytes, the form AS-DCP writers use.
void AppendLength(Bytes& out, std::uint64_t length, std::size_t width = 0);
// Bytes a long-form length of `width` can hold.
std::uint64_t MaxLengthForWidth(std::size_t width);
} // namespace Ber

// Key and length of one KLV packet, as read from a file.
struct KlvHeader {
    Ul key;
    std::uint64_t length = 0;     // value bytes
    std::uint64_t offset = 0;     // file offset of the key
    std::uint32_t headerSize = 0; // key + length field

    std::uint64_t ValueOffset() const { return offset + headerSize; }
    std::uint64_t EndOffset() const { return offset + headerSize + length; }
};

// Big-endian reading from a byte range. Every read past the end throws MxfException (BadFormat).
class ByteReader {
public:
    ByteReader(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
    explicit ByteReader(const Bytes& data) : _data(data.data()), _size(data.size()) {}

    std::uint8_t U8();
    std::uint16_t U16();
    std::uint32_t U32();
    std::uint64_t U64();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
    Ul ReadUl();
    Uid ReadUid();
    Umid ReadUmid();
    Rational ReadRational();
    Timestamp ReadTimestamp();
    ProductVersion ReadProductVersion();
    Bytes ReadBytes(std::size_t count);
    void Skip(std::size_t count);

    std::size_t Position() const { return _position; }
    std::size_t Remaining() const { return _size - _position; }
    const std::uint8_t* Current() const { return _data + _position; }

private:
    void _Need(std::size_t count) const;

    const std::uint8_t* _data;
    std::size_t _size;
    std::size_t _position = 0;
};

// Big-endian appending to a byte vector.
class ByteWriter {
public:
    explicit ByteWriter(Bytes& out) : _out(out) {}

    void U8(std::uint8_t value);
    void U16(std::uint16_t value);
    void U32(std::uint32_t value);
    void U64(std::uint64_t value);
    void WriteUl(const Ul& value);
    void WriteUid(const Uid& value);
    void WriteUmid(const Umid& value);
    void WriteRational(const Rational& value);
    void WriteTimestamp(const Timestamp& value);
    void WriteProductVersion(const ProductVersion& value);
    void WriteBytes(const std::uint8_t* data, std::size_t size);
    void WriteBytes(const Bytes& data) { WriteBytes(data.data(), data.size()); }

private:
    Bytes& _out;
};

// Text codings of MXF string properties.
namespace MxfString {
// UTF-16BE (the MXF UTF16String type), trailing NULs dropped, to UTF-8.
std::string FromUtf16Be(const std::uint8_t* data, std::size_t size);
// UTF-8 to UTF-16BE without a terminator.
Bytes ToUtf16Be(const std::string& text);
} // namespace MxfString

// Batches and arrays: a 4-byte count, a 4-byte item size, then the items.
namespace Batch {
std::vector<Uid> ReadUids(const std::uint8_t* data, std::size_t size);
std::vector<Ul> ReadUls(const std::uint8_t* data, std::size_t size);
Bytes EncodeUids(const std::vector<Uid>& items);
Bytes EncodeUls(const std::vector<Ul>& items);
} // namespace Batch

} // namespace Orvane::Mxf
