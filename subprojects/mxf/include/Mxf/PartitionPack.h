#pragma once

#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <vector>

namespace Orvane::Mxf {

enum class PartitionKind : std::uint8_t { Header = 2, Body = 3, Footer = 4 };

// Partition status (key byte 14): 1 open incomplete, 2 closed incomplete, 3 open complete, 4 closed complete.
enum class PartitionStatus : std::uint8_t {
    OpenIncomplete = 1,
    ClosedIncomplete = 2,
    OpenComplete = 3,
    ClosedComplete = 4
};

// A partition pack (SMPTE 377 header, body or footer partition).
struct PartitionPack {
    PartitionKind kind = PartitionKind::Header;
    PartitionStatus status = PartitionStatus::ClosedComplete;
    std::uint16_t majorVersion = 1;
    std::uint16_t minorVersion = 2;
    std::uint32_t kagSize = 1;
    std::uint64_t thisPartition = 0;
    std::uint64_t previousPartition = 0;
    std::uint64_t footerPartition = 0;
    std::uint64_t headerByteCount = 0;
    std::uint64_t indexByteCount = 0;
    std::uint32_t indexSid = 0;
    std::uint64_t bodyOffset = 0;
    std::uint32_t bodySid = 0;
    Ul operationalPattern;
    std::vector<Ul> essenceContainers;

    // True for any partition-pack key (kind and status ignored), generic-stream partitions included.
    static bool IsPartitionKey(const Ul& key);
    // Parses a partition pack from its key and value. Throws MxfException (BadFormat).
    static PartitionPack Parse(const Ul& key, const std::uint8_t* data, std::size_t size);
    // The key for this kind and status.
    Ul Key() const;
    // The value bytes.
    Bytes EncodeValue() const;
};

// One entry of the random index pack: a partition's BodySID and file offset.
struct RandomIndexEntry {
    std::uint32_t bodySid = 0;
    std::uint64_t offset = 0;
};

// The random index pack at the end of the file.
struct RandomIndexPack {
    std::vector<RandomIndexEntry> entries;

    static RandomIndexPack Parse(const std::uint8_t* data, std::size_t size);
    // The value bytes, including the trailing overall length (which counts key, length field and value
    // when the pack is written with a 4-byte BER length).
    Bytes EncodeValue() const;
};

} // namespace Orvane::Mxf
