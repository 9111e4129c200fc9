/*
 * Provides the byte-level codecs the MXF reader and writer share: BER lengths, a bounds-checked
 * big-endian ByteReader and its ByteWriter counterpart, UTF-16BE string conversion, and batches of
 * 16-byte items. Every ByteReader read reaches _Need, directly or through Skip, before it touches
 * the buffer, so a read that does not fit throws BadFormat before moving the position. Each
 * ByteWriter method appends to the buffer the writer was built on, in the same field order and
 * byte order its reader counterpart uses, so an encoded struct parses back to the same fields.
 */
#include "Mxf/Klv.h"

#include "Mxf/MxfException.h"

#include <algorithm>

namespace Orvane::Mxf {

namespace Ber {

// Stores the value in length and returns how many bytes it took. In the short form, one byte under
// 0x80 is the length itself. In the long form, the low 7 bits of the first byte count the
// big-endian bytes that follow, so 82 01 00 gives length 256 and returns 3.
std::size_t DecodeLength(const std::uint8_t* data, std::size_t size, std::uint64_t& length)
{
    if (size < 1) throw MxfException(ResultCode::BadFormat, "Truncated BER length");
    std::uint8_t first = data[0];
    if (first < 0x80) {
        length = first;
        return 1;
    }
    std::size_t count = first & 0x7f;
    // 0x80 (indefinite length) has no place in MXF; more than 8 bytes cannot be an offset.
    if (count == 0 || count > 8) throw MxfException(ResultCode::BadFormat, "Unsupported BER length form");
    if (size < 1 + count) throw MxfException(ResultCode::BadFormat, "Truncated BER length");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | data[1 + i];
    length = value;
    return 1 + count;
}

// Largest length a long-form field of width bytes (lead byte included) can hold. Width 4 leaves 3
// value bytes, so 0xffffff; width 9 and up holds any 64-bit value; widths under 2 allow only the
// short form's 0x7f.
std::uint64_t MaxLengthForWidth(std::size_t width)
{
    if (width >= 9) return ~std::uint64_t(0);
    if (width < 2) return 0x7f;
    return (std::uint64_t(1) << (8 * (width - 1))) - 1;
}

// Always writes the long form. Width counts the 0x80|n lead byte, and width 0 picks the smallest
// width from 4 up that fits, so length 300 becomes 83 00 01 2c.
void AppendLength(Bytes& out, std::uint64_t length, std::size_t width)
{
    if (width == 0) {
        width = 4;
        while (width < 9 && length > MaxLengthForWidth(width)) ++width;
    }
    // An explicit width outside 2..9, or one too narrow for the length, throws InvalidParameter
    // rather than truncating.
    if (width < 2 || width > 9 || length > MaxLengthForWidth(width))
        throw MxfException(ResultCode::InvalidParameter, "BER length does not fit its width");
    std::size_t count = width - 1;
    out.push_back(static_cast<std::uint8_t>(0x80 | count));
    for (std::size_t i = count; i > 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * (i - 1))));
}

} // namespace Ber

namespace {

// A big-endian number of the reader's next bytes.
template <typename Number>
Number _ReadBigEndian(ByteReader& reader)
{
    // Skip comes first, so a short buffer throws before any byte at `at` is read.
    const std::uint8_t* at = reader.Current();
    reader.Skip(sizeof(Number));
    Number value = 0;
    for (std::size_t i = 0; i < sizeof(Number); ++i) value = static_cast<Number>(value << 8 | at[i]);
    return value;
}

// An identifier of fixed size (UL, UID, UMID) of the reader's next bytes.
template <typename Id>
Id _ReadId(ByteReader& reader)
{
    Id id;
    const std::uint8_t* at = reader.Current();
    reader.Skip(id.bytes.size());
    std::copy(at, at + id.bytes.size(), id.bytes.begin());
    return id;
}

// Appends value most significant byte first, the order _ReadBigEndian reads back.
template <typename Number>
void _AppendBigEndian(Bytes& out, Number value)
{
    for (std::size_t i = sizeof(Number); i > 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * (i - 1))));
}

} // namespace

// Subtracting from _size instead of adding to _position keeps the test from wrapping on a huge
// count; it relies on _position never passing _size, which every advance in this file keeps by
// calling _Need first.
void ByteReader::_Need(std::size_t count) const
{
    if (count > _size - _position) throw MxfException(ResultCode::BadFormat, "Property value too short");
}

std::uint8_t ByteReader::U8()
{
    _Need(1);
    return _data[_position++];
}

std::uint16_t ByteReader::U16() { return _ReadBigEndian<std::uint16_t>(*this); }
std::uint32_t ByteReader::U32() { return _ReadBigEndian<std::uint32_t>(*this); }
std::uint64_t ByteReader::U64() { return _ReadBigEndian<std::uint64_t>(*this); }

Ul ByteReader::ReadUl() { return _ReadId<Ul>(*this); }
Uid ByteReader::ReadUid() { return _ReadId<Uid>(*this); }
Umid ByteReader::ReadUmid() { return _ReadId<Umid>(*this); }

// Two signed 32-bit parts, 8 bytes in all; WriteRational writes the same bits back.
Rational ByteReader::ReadRational()
{
    Rational value;
    value.numerator = I32();
    value.denominator = I32();
    return value;
}

// Fixed 8-byte layout: a 2-byte year, then six single bytes.
Timestamp ByteReader::ReadTimestamp()
{
    Timestamp stamp;
    stamp.year = U16();
    stamp.month = U8();
    stamp.day = U8();
    stamp.hour = U8();
    stamp.minute = U8();
    stamp.second = U8();
    stamp.quarterMilliseconds = U8();
    return stamp;
}

// Five 2-byte fields, 10 bytes in all.
ProductVersion ByteReader::ReadProductVersion()
{
    ProductVersion version;
    version.major = U16();
    version.minor = U16();
    version.patch = U16();
    version.build = U16();
    version.release = U16();
    return version;
}

Bytes ByteReader::ReadBytes(std::size_t count)
{
    _Need(count);
    Bytes bytes(_data + _position, _data + _position + count);
    _position += count;
    return bytes;
}

void ByteReader::Skip(std::size_t count)
{
    _Need(count);
    _position += count;
}

void ByteWriter::U8(std::uint8_t value) { _out.push_back(value); }

void ByteWriter::U16(std::uint16_t value) { _AppendBigEndian(_out, value); }
void ByteWriter::U32(std::uint32_t value) { _AppendBigEndian(_out, value); }
void ByteWriter::U64(std::uint64_t value) { _AppendBigEndian(_out, value); }

void ByteWriter::WriteUl(const Ul& value) { _out.insert(_out.end(), value.bytes.begin(), value.bytes.end()); }
void ByteWriter::WriteUid(const Uid& value) { _out.insert(_out.end(), value.bytes.begin(), value.bytes.end()); }
void ByteWriter::WriteUmid(const Umid& value) { _out.insert(_out.end(), value.bytes.begin(), value.bytes.end()); }

// The signed parts are written as their 32-bit bit patterns, matching the two I32 reads in
// ReadRational.
void ByteWriter::WriteRational(const Rational& value)
{
    U32(static_cast<std::uint32_t>(value.numerator));
    U32(static_cast<std::uint32_t>(value.denominator));
}

void ByteWriter::WriteTimestamp(const Timestamp& value)
{
    U16(value.year);
    U8(value.month);
    U8(value.day);
    U8(value.hour);
    U8(value.minute);
    U8(value.second);
    U8(value.quarterMilliseconds);
}

void ByteWriter::WriteProductVersion(const ProductVersion& value)
{
    U16(value.major);
    U16(value.minor);
    U16(value.patch);
    U16(value.build);
    U16(value.release);
}

void ByteWriter::WriteBytes(const std::uint8_t* data, std::size_t size) { _out.insert(_out.end(), data, data + size); }

namespace MxfString {

// Decodes big-endian UTF-16 to UTF-8. A trailing odd byte is ignored, and a zero unit ends the
// text, so padding after a terminator is dropped. A valid surrogate pair becomes one code point:
// d8 3d de 00 gives U+1F600 and four UTF-8 bytes.
std::string FromUtf16Be(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    std::size_t units = size / 2;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t code = static_cast<std::uint32_t>(data[2 * i] << 8 | data[2 * i + 1]);
        if (code == 0) break;
        // A high surrogate not followed by a low one yields U+FFFD and leaves the next unit to be
        // decoded on its own. A high surrogate in the last unit falls through to the branch below,
        // as does a lone low surrogate.
        if (code >= 0xd800 && code <= 0xdbff && i + 1 < units) {
            std::uint32_t low = static_cast<std::uint32_t>(data[2 * i + 2] << 8 | data[2 * i + 3]);
            if (low >= 0xdc00 && low <= 0xdfff) {
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                ++i;
            } else {
                code = 0xfffd;
            }
        } else if (code >= 0xd800 && code <= 0xdfff) {
            code = 0xfffd;
        }
        // One to four UTF-8 bytes, chosen by the code point's range.
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xc0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xe0 | code >> 12);
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            text += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            text += static_cast<char>(0xf0 | code >> 18);
            text += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            text += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            text += static_cast<char>(0x80 | (code & 0x3f));
        }
    }
    return text;
}

// Encodes UTF-8 as big-endian UTF-16 with no terminator and no byte order mark.
Bytes ToUtf16Be(const std::string& text)
{
    Bytes out;
    std::size_t i = 0;
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
        out.push_back(static_cast<std::uint8_t>(unit));
    };
    while (i < text.size()) {
        std::uint8_t c = static_cast<std::uint8_t>(text[i]);
        // An unexpected lead byte (a stray continuation byte, or 0xf8 and up) keeps U+FFFD and
        // consumes one byte.
        std::uint32_t code = 0xfffd;
        std::size_t extra = 0;
        if (c < 0x80) {
            code = c;
        } else if ((c & 0xe0) == 0xc0) {
            code = c & 0x1f;
            extra = 1;
        } else if ((c & 0xf0) == 0xe0) {
            code = c & 0x0f;
            extra = 2;
        } else if ((c & 0xf8) == 0xf0) {
            code = c & 0x07;
            extra = 3;
        }
        ++i;
        for (std::size_t k = 0; k < extra; ++k, ++i) {
            // A missing or wrong continuation byte gives U+FFFD, and the break skips the loop's
            // ++i, so that byte is read again as the next lead.
            if (i >= text.size() || (static_cast<std::uint8_t>(text[i]) & 0xc0) != 0x80) {
                code = 0xfffd;
                break;
            }
            code = code << 6 | (static_cast<std::uint8_t>(text[i]) & 0x3f);
        }
        // Splits into a surrogate pair: U+1F600 minus 0x10000 is 0xf600, giving d83d then de00.
        if (code >= 0x10000) {
            code -= 0x10000;
            put(0xd800 + (code >> 10));
            put(0xdc00 + (code & 0x3ff));
        } else {
            put(code);
        }
    }
    return out;
}

} // namespace MxfString

namespace Batch {

// A batch is a 4-byte count and a 4-byte item size, followed by count items. Only 16-byte items
// are accepted, and bytes after the last item are ignored; count 2 needs 32 bytes after the 8-byte
// header.
template <typename T>
static std::vector<T> _Read(const std::uint8_t* data, std::size_t size)
{
    ByteReader reader(data, size);
    std::uint32_t count = reader.U32();
    std::uint32_t itemSize = reader.U32();
    // Some writers give an empty batch an item size of 0; with nothing after it, that is a valid empty batch.
    if (count == 0 && itemSize == 0 && reader.Remaining() == 0) return {};
    if (itemSize != 16 || std::uint64_t(count) * itemSize > reader.Remaining())
        throw MxfException(ResultCode::BadFormat, "Malformed batch of 16-byte items");
    std::vector<T> items;
    items.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        T item;
        std::copy(reader.Current(), reader.Current() + 16, item.bytes.begin());
        reader.Skip(16);
        items.push_back(item);
    }
    return items;
}

// Always writes item size 16, even for an empty list, so the output takes _Read's normal path.
template <typename T>
static Bytes _Encode(const std::vector<T>& items)
{
    Bytes out;
    ByteWriter writer(out);
    writer.U32(static_cast<std::uint32_t>(items.size()));
    writer.U32(16);
    for (const auto& item : items) writer.WriteBytes(item.bytes.data(), item.bytes.size());
    return out;
}

std::vector<Uid> ReadUids(const std::uint8_t* data, std::size_t size) { return _Read<Uid>(data, size); }
std::vector<Ul> ReadUls(const std::uint8_t* data, std::size_t size) { return _Read<Ul>(data, size); }
Bytes EncodeUids(const std::vector<Uid>& items) { return _Encode(items); }
Bytes EncodeUls(const std::vector<Ul>& items) { return _Encode(items); }

} // namespace Batch

} // namespace Orvane::Mxf
