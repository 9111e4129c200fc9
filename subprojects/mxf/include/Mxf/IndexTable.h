#pragma once

#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <vector>

namespace Orvane::Mxf {

// One index entry: where an edit unit starts in its essence stream.
struct IndexEntry {
    std::int8_t temporalOffset = 0;
    std::int8_t keyFrameOffset = 0;
    std::uint8_t flags = 0;
    std::uint64_t streamOffset = 0;
};

// One delta entry (position of an element inside the edit unit).
struct DeltaEntry {
    std::int8_t posTableIndex = 0;
    std::uint8_t slice = 0;
    std::uint32_t elementDelta = 0;
};

// An index table segment (SMPTE 377). Frame-wrapped AS-DCP files index every edit unit
// (EditUnitByteCount 0); constant-size essence has a byte count and no entries.
struct IndexTableSegment {
    Uid instanceUid;
    Rational indexEditRate;
    std::int64_t indexStartPosition = 0;
    std::int64_t indexDuration = 0;
    std::uint32_t editUnitByteCount = 0;
    std::uint32_t indexSid = 0;
    std::uint32_t bodySid = 0;
    std::uint8_t sliceCount = 0;
    std::uint8_t posTableCount = 0;
    std::vector<DeltaEntry> deltaEntries;
    std::vector<IndexEntry> entries;

    // Parses the local-set value of an index table segment (static tags). Throws MxfException (BadFormat).
    static IndexTableSegment Parse(const std::uint8_t* data, std::size_t size);
};

} // namespace Orvane::Mxf
