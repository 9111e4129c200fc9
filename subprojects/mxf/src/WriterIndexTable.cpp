/*
 * Collects one stream offset per edit unit and writes them as index table segments of at most 4096
 * entries, each a local set with a fresh instance UID, the edit rate, a start position and a
 * count. Serialize leaves the offsets unchanged and can run at any time, but draws one UID per
 * segment from the WriterIds passed in.
 */
#include "WriterIndexTable.h"

#include "WriterLocalSet.h"
#include "WriterValues.h"

#include "Mxf/Klv.h"
#include "Mxf/Ul.h"

#include <algorithm>

namespace Orvane::Mxf {

namespace {

// 4096 entries of 11 bytes stay well below the 65535-byte limit of one local value.
constexpr std::uint64_t ENTRIES_PER_SEGMENT = 4096;
constexpr std::uint8_t RANDOM_ACCESS_FLAG = 0x80;

} // namespace

WriterIndexTable::WriterIndexTable(std::uint32_t indexSid, std::uint32_t bodySid, const Rational& editRate)
    : _indexSid(indexSid), _bodySid(bodySid), _editRate(editRate)
{
}

Bytes WriterIndexTable::Serialize(WriterIds& ids) const
{
    Bytes out;
    std::uint64_t start = 0;
    // A do-while, so an empty index still writes one segment with count 0; 10000 units give
    // segments starting at 0, 4096 and 8192 with 4096, 4096 and 1808 entries.
    do {
        const std::uint64_t count = std::min<std::uint64_t>(ENTRIES_PER_SEGMENT, _offsets.size() - start);
        LocalSet segment;
        segment.key = Uls::INDEX_TABLE_SEGMENT;
        WriterAddStatic(segment, 0x3c0a, WriterId(ids.Next()));
        WriterAddStatic(segment, 0x3f0b, WriterRational(_editRate));
        WriterAddStatic(segment, 0x3f0c, WriterU64(start));
        WriterAddStatic(segment, 0x3f0d, WriterU64(count));
        WriterAddStatic(segment, 0x3f05, WriterU32(0)); // edit units of varying size
        WriterAddStatic(segment, 0x3f06, WriterU32(_indexSid));
        WriterAddStatic(segment, 0x3f07, WriterU32(_bodySid));
        WriterAddStatic(segment, 0x3f08, WriterU8(0)); // slice count
        WriterAddStatic(segment, 0x3f0e, WriterU8(0)); // PosTable count
        Bytes deltas;
        ByteWriter deltaWriter(deltas);
        // One delta entry of 6 bytes: each edit unit is a single element at delta 0.
        deltaWriter.U32(1);
        deltaWriter.U32(6);
        deltaWriter.U8(0);  // PosTableIndex
        deltaWriter.U8(0);  // Slice
        deltaWriter.U32(0); // ElementDelta
        WriterAddStatic(segment, 0x3f09, deltas);
        Bytes entries;
        ByteWriter entryWriter(entries);
        entryWriter.U32(static_cast<std::uint32_t>(count));
        // Array header: entry count, then 11 bytes per entry, three flag bytes and an eight-byte
        // offset.
        entryWriter.U32(11);
        for (std::uint64_t i = start; i < start + count; ++i) {
            entryWriter.U8(0); // TemporalOffset
            entryWriter.U8(0); // KeyFrameOffset
            entryWriter.U8(RANDOM_ACCESS_FLAG);
            entryWriter.U64(_offsets[i]);
        }
        WriterAddStatic(segment, 0x3f0a, entries);
        const Bytes klv = WriterSerializeLocalSet(segment);
        out.insert(out.end(), klv.begin(), klv.end());
        start += count;
    } while (start < _offsets.size());
    return out;
}

} // namespace Orvane::Mxf
