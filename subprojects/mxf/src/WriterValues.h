#pragma once

#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Mxf {

// Encoded values of header-metadata properties (big-endian, as SMPTE 377 stores them).
Bytes WriterU8(std::uint8_t value);
Bytes WriterU16(std::uint16_t value);
Bytes WriterU32(std::uint32_t value);
Bytes WriterU64(std::uint64_t value);
Bytes WriterRational(std::int32_t numerator, std::int32_t denominator);
Bytes WriterRational(const Rational& value);
// UTF-16BE text without a terminator.
Bytes WriterText(const std::string& utf8);
Bytes WriterId(const Uid& id);
Bytes WriterLabel(const Ul& label);
Bytes WriterUmid(const Umid& umid);
Bytes WriterTimestamp(const Timestamp& timestamp);
Bytes WriterVersion(const ProductVersion& version);
// Batches of 16-byte items: a count, the item size, the items.
Bytes WriterIdBatch(const std::vector<Uid>& ids);
Bytes WriterLabelBatch(const std::vector<Ul>& labels);

} // namespace Orvane::Mxf
