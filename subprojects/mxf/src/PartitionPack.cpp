/*
 * Recognises partition pack keys and converts partition packs and the random index pack between
 * their byte values and structs. A partition's kind and status live in key bytes 13 and 14, not in
 * its value. Parse therefore reads them from the key, and Key() writes them back. EncodeValue
 * writes the value fields in exactly the order Parse reads them, ending with the essence-container
 * batch.
 */
#include "Mxf/PartitionPack.h"

#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"

namespace Orvane::Mxf {

// Accepts a key whose first 13 bytes match the partition pack key and whose last byte is zero.
// Byte 13 must then be 2 to 4 and byte 14 1 to 4, or the pair must take the generic-stream form
// below.
bool PartitionPack::IsPartitionKey(const Ul& key)
{
    if (!key.MatchesPrefix(Uls::PARTITION_PACK, 13) || key.bytes[15] != 0) return false;
    // A generic-stream partition (timed-text resources) is a body partition with 0x11 in place of the status.
    if (key.bytes[13] == 3 && key.bytes[14] == 0x11) return true;
    return key.bytes[13] >= 2 && key.bytes[13] <= 4 && key.bytes[14] >= 1 && key.bytes[14] <= 4;
}

PartitionPack PartitionPack::Parse(const Ul& key, const std::uint8_t* data, std::size_t size)
{
    if (!IsPartitionKey(key)) throw MxfException(ResultCode::BadFormat, "Not a partition pack key");
    PartitionPack pack;
    pack.kind = static_cast<PartitionKind>(key.bytes[13]);
    pack.status = static_cast<PartitionStatus>(key.bytes[14]);
    ByteReader reader(data, size);
    pack.majorVersion = reader.U16();
    pack.minorVersion = reader.U16();
    pack.kagSize = reader.U32();
    pack.thisPartition = reader.U64();
    pack.previousPartition = reader.U64();
    pack.footerPartition = reader.U64();
    pack.headerByteCount = reader.U64();
    pack.indexByteCount = reader.U64();
    pack.indexSid = reader.U32();
    pack.bodyOffset = reader.U64();
    pack.bodySid = reader.U32();
    pack.operationalPattern = reader.ReadUl();
    // The essence-container batch takes everything left in the value.
    pack.essenceContainers = Batch::ReadUls(reader.Current(), reader.Remaining());
    return pack;
}

Ul PartitionPack::Key() const
{
    Ul key = Uls::PARTITION_PACK;
    key.bytes[13] = static_cast<std::uint8_t>(kind);
    key.bytes[14] = static_cast<std::uint8_t>(status);
    return key;
}

Bytes PartitionPack::EncodeValue() const
{
    Bytes out;
    ByteWriter writer(out);
    writer.U16(majorVersion);
    writer.U16(minorVersion);
    writer.U32(kagSize);
    writer.U64(thisPartition);
    writer.U64(previousPartition);
    writer.U64(footerPartition);
    writer.U64(headerByteCount);
    writer.U64(indexByteCount);
    writer.U32(indexSid);
    writer.U64(bodyOffset);
    writer.U32(bodySid);
    writer.WriteUl(operationalPattern);
    writer.WriteBytes(Batch::EncodeUls(essenceContainers));
    return out;
}

// The value is 12-byte entries (a 4-byte body SID and an 8-byte offset) followed by a 4-byte
// overall length. That length only counts toward the size check and is never read; 28 bytes hold 2
// entries.
RandomIndexPack RandomIndexPack::Parse(const std::uint8_t* data, std::size_t size)
{
    if (size < 4 || (size - 4) % 12 != 0) throw MxfException(ResultCode::BadFormat, "Malformed random index pack");
    RandomIndexPack pack;
    ByteReader reader(data, size - 4);
    while (reader.Remaining() >= 12) {
        RandomIndexEntry entry;
        entry.bodySid = reader.U32();
        entry.offset = reader.U64();
        pack.entries.push_back(entry);
    }
    return pack;
}

Bytes RandomIndexPack::EncodeValue() const
{
    Bytes out;
    ByteWriter writer(out);
    for (const auto& entry : entries) {
        writer.U32(entry.bodySid);
        writer.U64(entry.offset);
    }
    // Overall length: key (16) + 4-byte BER length + value including this field.
    writer.U32(static_cast<std::uint32_t>(16 + 4 + out.size() + 4));
    return out;
}

} // namespace Orvane::Mxf
