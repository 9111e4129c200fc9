#pragma once

#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace Orvane::Mxf {

// The primer pack: maps the 2-byte local tags of a partition's header metadata to property ULs.
// Tags below 0x8000 are static (fixed by SMPTE 377); tags from 0x8000 are dynamic, given per file.
class Primer {
public:
    // Parses the value of a primer-pack KLV. Throws MxfException (BadFormat).
    static Primer Parse(const std::uint8_t* data, std::size_t size);

    // The UL of a tag, if the primer has one.
    std::optional<Ul> Find(std::uint16_t tag) const;
    // The tag of a UL (version byte ignored), if the primer has one.
    std::optional<std::uint16_t> FindTag(const Ul& ul) const;
    // Adds an entry (replacing the tag's entry).
    void Add(std::uint16_t tag, const Ul& ul);
    // Gives the UL a dynamic tag (from 0xffff downwards) unless it has one; returns its tag.
    std::uint16_t AddDynamic(const Ul& ul);
    // The primer-pack value (batch of tag + UL entries).
    Bytes Encode() const;

    const std::map<std::uint16_t, Ul>& Entries() const { return _entries; }

private:
    std::map<std::uint16_t, Ul> _entries;
};

// One property of a local set as stored: its local tag, the UL the primer gives it (nil when the primer
// has none) and its value bytes.
struct RawProperty {
    std::uint16_t localTag = 0;
    Ul ul;
    Bytes value;
};

// One header-metadata local set: its key and properties in file order.
struct LocalSet {
    Ul key;
    std::vector<RawProperty> properties;

    // Parses a local-set value (2-byte tags, 2-byte lengths). Throws MxfException (BadFormat).
    static LocalSet Parse(const Ul& key, const std::uint8_t* data, std::size_t size, const Primer& primer);
    // The property with a static tag, or null.
    const RawProperty* Find(std::uint16_t tag) const;
    // The property with a (dynamic) UL, version byte ignored, or null.
    const RawProperty* Find(const Ul& ul) const;
    // InstanceUID (tag 0x3c0a), nil when absent.
    Uid InstanceUid() const;
};

} // namespace Orvane::Mxf
