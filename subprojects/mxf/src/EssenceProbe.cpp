#include "Mxf/EssenceProbe.h"

#include "Mxf/EssenceDetection.h"
#include "Mxf/FileIo.h"
#include "Mxf/HeaderMetadataParser.h"
#include "Mxf/LocalSet.h"
#include "Mxf/MxfException.h"
#include "Mxf/PartitionPack.h"

#include <optional>
#include <vector>

namespace Orvane::Mxf {

namespace {

// Same guard as the reader's against absurd metadata lengths.
constexpr std::uint64_t MAX_METADATA_VALUE = 16 * 1024 * 1024;
constexpr std::uint64_t MIN_KLV_SIZE = 17;

bool _IsMetadataSetKey(const Ul& key) { return key.bytes[4] == 0x02 && key.bytes[5] == 0x53; }

// KLV fill, whatever its version byte.
bool _IsFillKey(const Ul& key)
{
    Ul versionless = key;
    versionless.bytes[7] = Uls::FILL.bytes[7];
    return versionless == Uls::FILL;
}

EssenceKind _Probe(FileReader& file)
{
    if (file.Size() == 0)
        throw MxfException(ResultCode::NotMxf, "The file is empty");
    if (file.Size() < 20)
        throw MxfException(ResultCode::NotMxf, "The file is too short for an MXF header");
    Ul firstKey;
    file.ReadAt(0, firstKey.bytes.data(), 16);
    if (!PartitionPack::IsPartitionKey(firstKey) || firstKey.bytes[13] != 0x02)
        throw MxfException(ResultCode::NotMxf, "The file does not begin with an MXF header partition");

    const KlvHeader packHeader = file.ReadKlvHeader(0);
    const Bytes packValue = file.ReadValue(packHeader, MAX_METADATA_VALUE);
    const PartitionPack pack = PartitionPack::Parse(packHeader.key, packValue.data(), packValue.size());

    // Header metadata: the primer and the sets after the partition pack, up to the first packet that is
    // neither (essence, the next partition) or the end of the declared header bytes.
    const std::uint64_t headerEnd =
        pack.headerByteCount ? packHeader.EndOffset() + pack.headerByteCount : file.Size();
    std::optional<Primer> primer;
    std::vector<LocalSet> sets;
    std::uint64_t offset = packHeader.EndOffset();
    while (offset < headerEnd && file.Size() - offset >= MIN_KLV_SIZE) {
        const KlvHeader header = file.ReadKlvHeader(offset);
        const Ul& key = header.key;
        if (PartitionPack::IsPartitionKey(key))
            break;
        if (key.MatchesIgnoringVersion(Uls::PRIMER_PACK)) {
            if (!primer) {
                const Bytes value = file.ReadValue(header, MAX_METADATA_VALUE);
                primer = Primer::Parse(value.data(), value.size());
            }
        } else if (key.MatchesPrefix(Uls::INDEX_TABLE_SEGMENT, 14)) {
            // An index in the header partition says nothing about the essence kind.
        } else if (_IsMetadataSetKey(key)) {
            if (primer) {
                const Bytes value = file.ReadValue(header, MAX_METADATA_VALUE);
                sets.push_back(LocalSet::Parse(key, value.data(), value.size(), *primer));
            }
        } else if (!_IsFillKey(key)) {
            break;  // essence: the header metadata is over
        }
        offset = header.EndOffset();
    }
    if (!primer || sets.empty())
        throw MxfException(ResultCode::BadFormat, "No header metadata");
    return DetectEssenceKind(ParseHeaderMetadata(sets));
}

} // namespace

EssenceKind ProbeEssenceKind(const std::string& path)
{
    try {
        FileReader file(path);
        return _Probe(file);
    } catch (MxfException& failure) {
        failure.SetInfo("FilePath", path);
        throw;
    }
}

} // namespace Orvane::Mxf
