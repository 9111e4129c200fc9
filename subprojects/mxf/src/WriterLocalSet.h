#pragma once

#include "Mxf/LocalSet.h"
#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <vector>

namespace Orvane::Mxf {

// Building and serialising header-metadata local sets. A property whose localTag is 0 gets a dynamic tag
// when the sets are serialised.

// Adds a property with a static tag; its UL comes from the static tag table.
void WriterAddStatic(LocalSet& set, std::uint16_t tag, Bytes value);
// Adds a property with a dynamic tag.
void WriterAddDynamic(LocalSet& set, const Ul& ul, Bytes value);
// The property with this static tag, or nullptr.
RawProperty* WriterFindTag(LocalSet& set, std::uint16_t tag);

// Primer pack and sets, in that order, as they follow the header partition pack. Static tags keep their
// numbers; every dynamic UL gets a free number from 0xFFFF downwards.
Bytes WriterSerializeHeaderMetadata(const std::vector<LocalSet>& sets);
// One local set KLV with the tags its properties carry (index table segments use static tags only).
Bytes WriterSerializeLocalSet(const LocalSet& set);

// Key, four-byte BER length (longer only when the value needs it) and value.
Bytes WriterKlv(const Ul& key, const Bytes& value);
// The key and length of a KLV whose value of `size` bytes follows separately.
Bytes WriterKlvHeader(const Ul& key, std::uint64_t size);
// A KLV fill item of exactly `size` bytes (at least WRITER_MIN_FILL_SIZE).
Bytes WriterFillItem(std::uint64_t size);

// Smallest fill item: key and four-byte length.
constexpr std::uint64_t WRITER_MIN_FILL_SIZE = 20;

} // namespace Orvane::Mxf
