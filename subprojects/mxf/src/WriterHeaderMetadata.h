#pragma once

#include "WriterIds.h"

#include "Mxf/LocalSet.h"
#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::Mxf {

// Everything the header metadata of a new track file says, decided when the file is opened.
struct WriterHeaderPlan {
    Ul operationalPattern;
    Ul essenceContainer;                 // label of the plain essence (the descriptor's)
    std::vector<Ul> essenceContainers;   // labels the preface and the partition packs list
    Ul dataDefinition;
    std::string trackName;
    std::string filePackageName;
    std::uint32_t trackNumber = 0;       // last four bytes of the essence element key
    Rational editRate{24, 1};
    Uid assetId;                         // material number of the file package

    std::string companyName;
    std::string productName;
    std::string versionString;
    std::string platform;
    ProductVersion productVersion;
    ProductVersion toolkitVersion;
    Uid productUid;

    bool encrypted = false;
    Uid contextId;
    Uid keyId;

    // The essence descriptor first, then its sub-descriptors; written as given apart from the
    // container duration and the linked track id.
    std::vector<LocalSet> descriptors;
};

// The header metadata of one file. Identifiers and dates are drawn once, so the header written when the
// file is opened and the one that replaces it at the end have the same size and differ only in durations.
class WriterHeaderMetadata {
public:
    WriterHeaderMetadata(WriterHeaderPlan plan, WriterIds& ids);

    // Primer pack and sets for a file of `duration` edit units.
    Bytes Serialize(std::uint64_t duration) const;

private:
    std::vector<LocalSet> _BuildSets(std::uint64_t duration) const;

    WriterHeaderPlan _plan;
    Uid _descriptorId;
    Timestamp _timestamp;
    std::vector<Uid> _ids; // instance UIDs of the generated sets, handed out in building order
    Uid _materialNumber;
};

} // namespace Orvane::Mxf
