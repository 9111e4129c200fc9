/*
 * Each function encodes one property value into a fresh Bytes. Integers, rationals, timestamps and
 * versions go through ByteWriter, text through MxfString's UTF-16BE conversion, IDs, labels and
 * UMIDs are copied byte for byte, and batches through the Batch encoders.
 */
#include "WriterValues.h"

#include "Mxf/Klv.h"

namespace Orvane::Mxf {

// A single byte has no byte order, so it is returned as is.
Bytes WriterU8(std::uint8_t value) { return {value}; }

Bytes WriterU16(std::uint16_t value)
{
    Bytes out;
    ByteWriter(out).U16(value);
    return out;
}

Bytes WriterU32(std::uint32_t value)
{
    Bytes out;
    ByteWriter(out).U32(value);
    return out;
}

Bytes WriterU64(std::uint64_t value)
{
    Bytes out;
    ByteWriter(out).U64(value);
    return out;
}

Bytes WriterRational(std::int32_t numerator, std::int32_t denominator)
{
    // Forwards to the Rational overload so both share one encoding.
    return WriterRational(Rational{numerator, denominator});
}

Bytes WriterRational(const Rational& value)
{
    Bytes out;
    ByteWriter(out).WriteRational(value);
    return out;
}

Bytes WriterText(const std::string& utf8) { return MxfString::ToUtf16Be(utf8); }

// Copies every byte of the identifier in order, with no length prefix.
Bytes WriterId(const Uid& id) { return Bytes(id.bytes.begin(), id.bytes.end()); }

Bytes WriterLabel(const Ul& label) { return Bytes(label.bytes.begin(), label.bytes.end()); }

Bytes WriterUmid(const Umid& umid) { return Bytes(umid.bytes.begin(), umid.bytes.end()); }

Bytes WriterTimestamp(const Timestamp& timestamp)
{
    Bytes out;
    ByteWriter(out).WriteTimestamp(timestamp);
    return out;
}

Bytes WriterVersion(const ProductVersion& version)
{
    Bytes out;
    ByteWriter(out).WriteProductVersion(version);
    return out;
}

Bytes WriterIdBatch(const std::vector<Uid>& ids) { return Batch::EncodeUids(ids); }

Bytes WriterLabelBatch(const std::vector<Ul>& labels) { return Batch::EncodeUls(labels); }

} // namespace Orvane::Mxf
