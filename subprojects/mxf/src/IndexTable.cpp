/*
 * Parses the value of one index table segment into an IndexTableSegment. The value is a run of
 * items, each a 16-bit tag, a 16-bit length and that many bytes. Known tags fill scalar fields as
 * they are met. The two array items are only located during that pass and are decoded after it,
 * once the edit-rate and position checks have passed. Unknown tags are skipped by their length,
 * and any short or overrunning data throws BadFormat.
 */
#include "Mxf/IndexTable.h"

#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"

#include <string>

namespace Orvane::Mxf {

IndexTableSegment IndexTableSegment::Parse(const std::uint8_t* data, std::size_t size)
{
    IndexTableSegment segment;
    ByteReader items(data, size);
    const std::uint8_t* deltaData = nullptr;
    std::size_t deltaSize = 0;
    const std::uint8_t* entryData = nullptr;
    std::size_t entrySize = 0;
    while (items.Remaining() > 0) {
        if (items.Remaining() < 4) throw MxfException(ResultCode::BadFormat, "Truncated index table item");
        std::uint16_t tag = items.U16();
        std::uint16_t length = items.U16();
        if (length > items.Remaining()) throw MxfException(ResultCode::BadFormat, "Index table item overruns its set");
        // Each value gets its own reader bounded by the item length, so a field shorter than its
        // type throws instead of reading into the next item; a longer one is accepted and its tail
        // ignored.
        ByteReader value(items.Current(), length);
        switch (tag) {
        case 0x3c0a: segment.instanceUid = value.ReadUid(); break;
        case 0x3f0b: segment.indexEditRate = value.ReadRational(); break;
        case 0x3f0c: segment.indexStartPosition = value.I64(); break;
        case 0x3f0d: segment.indexDuration = value.I64(); break;
        case 0x3f05: segment.editUnitByteCount = value.U32(); break;
        case 0x3f06: segment.indexSid = value.U32(); break;
        case 0x3f07: segment.bodySid = value.U32(); break;
        case 0x3f08: segment.sliceCount = value.U8(); break;
        case 0x3f0e: segment.posTableCount = value.U8(); break;
        // Array items are kept as pointers into the caller's buffer, valid only during this call;
        // a repeated tag replaces the earlier one.
        case 0x3f09: deltaData = items.Current(); deltaSize = length; break;
        case 0x3f0a: entryData = items.Current(); entrySize = length; break;
        default: break;
        }
        // Advances by the declared length whatever the switch read, so the next item always starts
        // where the length says.
        items.Skip(length);
    }
    // Positions and rates take part in offset arithmetic: negative or zero values mean a damaged segment.
    const Rational& rate = segment.indexEditRate;
    // 0/0 passes; any other rate needs both parts positive, so 25/1 passes while 25/0 or -25/1
    // throws.
    if ((rate.numerator != 0 || rate.denominator != 0) && (rate.numerator <= 0 || rate.denominator <= 0))
        throw MxfException(ResultCode::BadFormat, "Index edit rate " + std::to_string(rate.numerator) + "/" +
                                                      std::to_string(rate.denominator));
    if (segment.indexStartPosition < 0 || segment.indexDuration < 0)
        throw MxfException(ResultCode::BadFormat, "Index segment at position " +
                                                      std::to_string(segment.indexStartPosition) + " for " +
                                                      std::to_string(segment.indexDuration) + " edit units");
    if (deltaData) {
        ByteReader reader(deltaData, deltaSize);
        std::uint32_t count = reader.U32();
        std::uint32_t itemSize = reader.U32();
        // A delta entry needs at least 6 bytes (1 + 1 + 4); larger items are read in their first 6
        // bytes and the rest skipped. The product is taken in 64 bits, so count 0x40000000 with
        // item size 8 cannot wrap to 0.
        if (itemSize < 6 || std::uint64_t(count) * itemSize > reader.Remaining())
            throw MxfException(ResultCode::BadFormat, "Malformed delta entry array");
        for (std::uint32_t i = 0; i < count; ++i) {
            DeltaEntry entry;
            entry.posTableIndex = static_cast<std::int8_t>(reader.U8());
            entry.slice = reader.U8();
            entry.elementDelta = reader.U32();
            reader.Skip(itemSize - 6);
            segment.deltaEntries.push_back(entry);
        }
    }
    if (entryData) {
        ByteReader reader(entryData, entrySize);
        std::uint32_t count = reader.U32();
        std::uint32_t itemSize = reader.U32();
        // An index entry needs 11 bytes: three single-byte fields and an 8-byte stream offset.
        // With count 3 and item size 11 the value must hold 8 + 33 = 41 bytes; anything after that
        // is ignored.
        if (itemSize < 11 || std::uint64_t(count) * itemSize > reader.Remaining())
            throw MxfException(ResultCode::BadFormat, "Malformed index entry array");
        segment.entries.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            IndexEntry entry;
            // Both offsets are signed bytes, so 0xff reads as -1.
            entry.temporalOffset = static_cast<std::int8_t>(reader.U8());
            entry.keyFrameOffset = static_cast<std::int8_t>(reader.U8());
            entry.flags = reader.U8();
            entry.streamOffset = reader.U64();
            reader.Skip(itemSize - 11);
            segment.entries.push_back(entry);
        }
    }
    return segment;
}

} // namespace Orvane::Mxf
