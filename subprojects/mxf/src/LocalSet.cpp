/*
 * Reads and writes the primer pack, which maps 16-bit local tags to ULs, and parses local sets
 * whose items carry only those tags. A Primer must be parsed first: LocalSet::Parse resolves each
 * item's UL through it. Items with tags the primer lacks keep their tag and raw bytes but no UL,
 * so lookups by UL skip them. Primer also hands out dynamic tags when writing and encodes back to
 * the layout it parses.
 */
#include "Mxf/LocalSet.h"

#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"

namespace Orvane::Mxf {

// Items are 18 bytes, a 2-byte tag and a 16-byte UL; a tag listed twice keeps its last UL.
Primer Primer::Parse(const std::uint8_t* data, std::size_t size)
{
    ByteReader reader(data, size);
    std::uint32_t count = reader.U32();
    std::uint32_t itemSize = reader.U32();
    if (itemSize != 18 || std::uint64_t(count) * itemSize > reader.Remaining())
        throw MxfException(ResultCode::BadFormat, "Malformed primer pack");
    Primer primer;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint16_t tag = reader.U16();
        primer._entries[tag] = reader.ReadUl();
    }
    return primer;
}

std::optional<Ul> Primer::Find(std::uint16_t tag) const
{
    auto found = _entries.find(tag);
    if (found == _entries.end()) return std::nullopt;
    return found->second;
}

// Linear scan; if several tags match the UL, the first one the container's iteration yields wins.
std::optional<std::uint16_t> Primer::FindTag(const Ul& ul) const
{
    for (const auto& [tag, entry] : _entries)
        if (entry.MatchesIgnoringVersion(ul)) return tag;
    return std::nullopt;
}

void Primer::Add(std::uint16_t tag, const Ul& ul) { _entries[tag] = ul; }

// A UL already in the primer keeps its tag. Otherwise tags are tried from 0xffff downwards and the
// first free one is taken. 0x8000 is the last one tried, and if it too is taken the call throws,
// so dynamic tags stay within 0x8000..0xffff.
std::uint16_t Primer::AddDynamic(const Ul& ul)
{
    if (auto tag = FindTag(ul)) return *tag;
    std::uint16_t tag = 0xffff;
    while (_entries.count(tag)) {
        if (tag == 0x8000) throw MxfException(ResultCode::InvalidState, "No free dynamic local tag");
        --tag;
    }
    _entries[tag] = ul;
    return tag;
}

// Writes the same count and 18-byte item layout that Parse reads.
Bytes Primer::Encode() const
{
    Bytes out;
    ByteWriter writer(out);
    writer.U32(static_cast<std::uint32_t>(_entries.size()));
    writer.U32(18);
    for (const auto& [tag, ul] : _entries) {
        writer.U16(tag);
        writer.WriteUl(ul);
    }
    return out;
}

// Each item is a 16-bit tag and a 16-bit length, then the value. The value is copied out of data,
// so the set outlives the buffer.
LocalSet LocalSet::Parse(const Ul& key, const std::uint8_t* data, std::size_t size, const Primer& primer)
{
    LocalSet set;
    set.key = key;
    ByteReader reader(data, size);
    while (reader.Remaining() > 0) {
        if (reader.Remaining() < 4) throw MxfException(ResultCode::BadFormat, "Truncated local set item");
        RawProperty property;
        property.localTag = reader.U16();
        std::uint16_t length = reader.U16();
        if (length > reader.Remaining()) throw MxfException(ResultCode::BadFormat, "Local set item overruns its set");
        property.value = reader.ReadBytes(length);
        if (auto ul = primer.Find(property.localTag)) property.ul = *ul;
        set.properties.push_back(std::move(property));
    }
    return set;
}

const RawProperty* LocalSet::Find(std::uint16_t tag) const
{
    for (const auto& property : properties)
        if (property.localTag == tag) return &property;
    return nullptr;
}

const RawProperty* LocalSet::Find(const Ul& ul) const
{
    for (const auto& property : properties)
        if (!property.ul.IsNil() && property.ul.MatchesIgnoringVersion(ul)) return &property;
    return nullptr;
}

// Returns a default Uid when the item is absent or is not exactly 16 bytes.
Uid LocalSet::InstanceUid() const
{
    const RawProperty* property = Find(std::uint16_t(0x3c0a));
    Uid uid;
    if (property && property->value.size() == 16)
        std::copy(property->value.begin(), property->value.end(), uid.bytes.begin());
    return uid;
}

} // namespace Orvane::Mxf
