#pragma once

#include "WriterIds.h"

#include "Mxf/Types.h"

#include <cstdint>
#include <vector>

namespace Orvane::Mxf {

// The index of one essence container: one entry per edit unit with its offset in the container stream.
// Kept in memory (8 bytes per edit unit, about 1.4 MB for two hours at 24 frames per second).
class WriterIndexTable {
public:
    WriterIndexTable(std::uint32_t indexSid, std::uint32_t bodySid, const Rational& editRate);

    void AddEditUnit(std::uint64_t streamOffset) { _offsets.push_back(streamOffset); }
    std::uint64_t EditUnitCount() const { return _offsets.size(); }

    // Index table segments (local set KLVs), each short enough for the two-byte local lengths.
    Bytes Serialize(WriterIds& ids) const;

private:
    std::uint32_t _indexSid;
    std::uint32_t _bodySid;
    Rational _editRate;
    std::vector<std::uint64_t> _offsets;
};

} // namespace Orvane::Mxf
