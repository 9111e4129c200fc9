/*
 * Builds the whole header metadata of a track file (preface, identification, content storage,
 * essence container data, a material and a file package with their tracks, sequences and
 * components, an optional cryptographic framework, and the caller's descriptor sets) and
 * serialises it behind a primer pack. The constructor draws every identifier and the timestamp
 * once, in a fixed order, and patches the first descriptor so it has an instance UID, a duration
 * and a linked track id. Each Serialize call rebuilds the sets from those stored values, so calls
 * differ only in the duration fields and keep the same byte length.
 */
#include "WriterHeaderMetadata.h"

#include "WriterLocalSet.h"
#include "WriterValues.h"

#include <algorithm>

namespace Orvane::Mxf {

namespace {

// Upper bound on UIDs one build takes: seven fixed sets, three per timeline track (twelve for four
// tracks) and five for encryption, 24 at most; a build needing more than 32 makes _IdSource throw
// std::out_of_range.
constexpr std::size_t MAX_GENERATED_SETS = 32;
constexpr std::uint32_t INDEX_SID = 129;
constexpr std::uint32_t BODY_SID = 1;
// The material package's essence source clip points at ESSENCE_TRACK_ID of the file package, and
// the first descriptor's linked track id is set to the same value.
constexpr std::uint32_t TIMECODE_TRACK_ID = 1;
constexpr std::uint32_t ESSENCE_TRACK_ID = 2;
constexpr std::uint32_t CRYPTO_TRACK_ID = 3;

// Hands out the identifiers drawn at construction in a fixed order, so every build uses the same ones.
class _IdSource {
public:
    explicit _IdSource(const std::vector<Uid>& ids) : _ids(ids) {}
    // at() throws once more UIDs are asked for than were stored. Holds a reference, so it must not
    // outlive the vector it was given.
    const Uid& Next() { return _ids.at(_next++); }

private:
    const std::vector<Uid>& _ids;
    std::size_t _next = 0;
};

// Every generated set starts with its instance UID under tag 0x3c0a, the tag the constructor reads
// a descriptor's UID from.
LocalSet _Set(const Ul& key, const Uid& instanceUid)
{
    LocalSet set;
    set.key = key;
    WriterAddStatic(set, 0x3c0a, WriterId(instanceUid));
    return set;
}

} // namespace

WriterHeaderMetadata::WriterHeaderMetadata(WriterHeaderPlan plan, WriterIds& ids) : _plan(std::move(plan))
{
    // The 32 set UIDs are drawn before the material number, timestamp and any descriptor UID; with
    // a seeded WriterIds, changing this order changes every identifier in the file.
    for (std::size_t i = 0; i < MAX_GENERATED_SETS; ++i)
        _ids.push_back(ids.Next());
    _materialNumber = ids.Next();
    _timestamp = ids.Now();
    if (!_plan.descriptors.empty()) {
        LocalSet& descriptor = _plan.descriptors.front();
        // A descriptor without an instance UID gets a fresh one, written over an existing 0x3c0a
        // property or added as a new one, so the file package can link to it.
        _descriptorId = descriptor.InstanceUid();
        if (_descriptorId.IsNil()) {
            _descriptorId = ids.Next();
            if (RawProperty* id = WriterFindTag(descriptor, 0x3c0a))
                id->value = WriterId(_descriptorId);
            else
                WriterAddStatic(descriptor, 0x3c0a, WriterId(_descriptorId));
        }
        // Duration and track link are rewritten on every build; make sure both are there.
        if (!WriterFindTag(descriptor, 0x3006))
            WriterAddStatic(descriptor, 0x3006, WriterU32(ESSENCE_TRACK_ID));
        // Zero is a placeholder; _BuildSets looks up both tags and dereferences the results
        // without checking.
        if (!WriterFindTag(descriptor, 0x3002))
            WriterAddStatic(descriptor, 0x3002, WriterU64(0));
    }
}

// Two calls with the same duration give identical bytes, since nothing is drawn here.
Bytes WriterHeaderMetadata::Serialize(std::uint64_t duration) const
{
    return WriterSerializeHeaderMetadata(_BuildSets(duration));
}

std::vector<LocalSet> WriterHeaderMetadata::_BuildSets(std::uint64_t duration) const
{
    // UIDs are taken in the same order on every call, so each set keeps its instance UID across
    // builds.
    _IdSource ids(_ids);
    const Uid prefaceId = ids.Next();
    const Uid identificationId = ids.Next();
    const Uid generationId = ids.Next();
    const Uid contentStorageId = ids.Next();
    const Uid essenceDataId = ids.Next();
    const Uid materialPackageId = ids.Next();
    const Uid sourcePackageId = ids.Next();
    const Umid materialUmid = Umid::FromMaterialNumber(_materialNumber);
    const Umid fileUmid = Umid::FromMaterialNumber(_plan.assetId);
    const Bytes editRate = WriterRational(_plan.editRate);
    const Bytes timestamp = WriterTimestamp(_timestamp);
    // Rounded frames per second, in 64 bits (rates reach 2^31 - 1) and held to the field's 16 bits.
    const std::int64_t roundedRate = (std::int64_t(_plan.editRate.numerator) + _plan.editRate.denominator - 1) /
                                     std::max<std::int64_t>(_plan.editRate.denominator, 1);
    // Ceiling division: 24/1 gives 24, 30000/1001 gives (30000 + 1000) / 1001 = 30. The max()
    // keeps a zero denominator from dividing by zero.
    const std::uint16_t timecodeBase = static_cast<std::uint16_t>(std::clamp<std::int64_t>(roundedRate, 0, 0xFFFF));

    // Swapped out after each package, which also empties it for the next one.
    std::vector<LocalSet> trailing; // sets that follow the package that refers to them

    // A timeline track whose sequence holds one component: a timecode or a source clip.
    auto addTrack = [&](std::vector<Uid>& trackIds, std::uint32_t trackId, std::uint32_t trackNumber,
                        const std::string& name, bool timecode, const Umid& clipPackage, std::uint32_t clipTrack) {
        // Each call draws three UIDs and appends track, sequence and component in that order, so
        // they land after the package that lists the track.
        const Uid trackUid = ids.Next();
        const Uid sequenceUid = ids.Next();
        const Uid componentUid = ids.Next();
        trackIds.push_back(trackUid);
        const Ul& dataDefinition = timecode ? Uls::DATA_DEF_TIMECODE : _plan.dataDefinition;

        LocalSet track = _Set(Uls::TIMELINE_TRACK, trackUid);
        WriterAddStatic(track, 0x4801, WriterU32(trackId));
        WriterAddStatic(track, 0x4804, WriterU32(trackNumber));
        WriterAddStatic(track, 0x4802, WriterText(name));
        WriterAddStatic(track, 0x4803, WriterId(sequenceUid));
        WriterAddStatic(track, 0x4b01, editRate);
        WriterAddStatic(track, 0x4b02, WriterU64(0));
        trailing.push_back(std::move(track));

        LocalSet sequence = _Set(Uls::SEQUENCE, sequenceUid);
        WriterAddStatic(sequence, 0x0201, WriterLabel(dataDefinition));
        // Sequence and component carry this build's duration; these are the values that change
        // between calls.
        WriterAddStatic(sequence, 0x0202, WriterU64(duration));
        WriterAddStatic(sequence, 0x1001, WriterIdBatch({componentUid}));
        trailing.push_back(std::move(sequence));

        LocalSet component = _Set(timecode ? Uls::TIMECODE_COMPONENT : Uls::SOURCE_CLIP, componentUid);
        WriterAddStatic(component, 0x0201, WriterLabel(dataDefinition));
        WriterAddStatic(component, 0x0202, WriterU64(duration));
        if (timecode) {
            // Timecode components carry the rounded rate computed above; the other two values are
            // fixed at zero.
            WriterAddStatic(component, 0x1502, WriterU16(timecodeBase));
            WriterAddStatic(component, 0x1501, WriterU64(0));
            WriterAddStatic(component, 0x1503, WriterU8(0));
        } else {
            WriterAddStatic(component, 0x1201, WriterU64(0));
            // The material package's clip names the file package and its essence track; the file
            // package's own clip passes a zero UMID and track 0.
            WriterAddStatic(component, 0x1101, WriterUmid(clipPackage));
            WriterAddStatic(component, 0x1102, WriterU32(clipTrack));
        }
        trailing.push_back(std::move(component));
    };

    // Material package: plays the file package's essence track.
    std::vector<Uid> materialTracks;
    addTrack(materialTracks, TIMECODE_TRACK_ID, 0, "Timecode Track", true, Umid(), 0);
    addTrack(materialTracks, ESSENCE_TRACK_ID, 0, _plan.trackName, false, fileUmid, ESSENCE_TRACK_ID);
    std::vector<LocalSet> materialSets;
    // Moves the material package's track sets out, leaving `trailing` empty for the file package.
    materialSets.swap(trailing);

    // File package: the essence, its descriptor and, when encrypted, the cryptographic framework.
    std::vector<Uid> fileTracks;
    addTrack(fileTracks, TIMECODE_TRACK_ID, 0, "Timecode Track", true, Umid(), 0);
    // Only the file package's essence track carries the plan's track number; every other track
    // uses 0.
    addTrack(fileTracks, ESSENCE_TRACK_ID, _plan.trackNumber, _plan.trackName, false, Umid(), 0);
    // A static descriptive track links a sequence, a DM segment, a cryptographic framework and a
    // cryptographic context, each naming the next by UID; five more UIDs are drawn.
    if (_plan.encrypted) {
        const Uid trackUid = ids.Next();
        const Uid sequenceUid = ids.Next();
        const Uid segmentUid = ids.Next();
        const Uid frameworkUid = ids.Next();
        const Uid contextUid = ids.Next();
        fileTracks.push_back(trackUid);

        LocalSet track = _Set(Uls::STATIC_TRACK, trackUid);
        WriterAddStatic(track, 0x4801, WriterU32(CRYPTO_TRACK_ID));
        WriterAddStatic(track, 0x4804, WriterU32(0));
        WriterAddStatic(track, 0x4802, WriterText("Descriptive Track"));
        WriterAddStatic(track, 0x4803, WriterId(sequenceUid));
        trailing.push_back(std::move(track));

        LocalSet sequence = _Set(Uls::SEQUENCE, sequenceUid);
        WriterAddStatic(sequence, 0x0201, WriterLabel(Uls::DATA_DEF_DESCRIPTIVE_METADATA));
        WriterAddStatic(sequence, 0x1001, WriterIdBatch({segmentUid}));
        trailing.push_back(std::move(sequence));

        LocalSet segment = _Set(Uls::DM_SEGMENT, segmentUid);
        WriterAddStatic(segment, 0x0201, WriterLabel(Uls::DATA_DEF_DESCRIPTIVE_METADATA));
        WriterAddStatic(segment, 0x0602, WriterText("AS-DCP KLV Encryption"));
        WriterAddStatic(segment, 0x6101, WriterId(frameworkUid));
        trailing.push_back(std::move(segment));

        LocalSet framework = _Set(Uls::CRYPTOGRAPHIC_FRAMEWORK, frameworkUid);
        // Framework and context properties carry dynamic tags, numbered by the primer at
        // serialisation.
        WriterAddDynamic(framework, Uls::PROP_CONTEXT_SR, WriterId(contextUid));
        trailing.push_back(std::move(framework));

        LocalSet context = _Set(Uls::CRYPTOGRAPHIC_CONTEXT, contextUid);
        WriterAddDynamic(context, Uls::PROP_CONTEXT_ID, WriterId(_plan.contextId));
        WriterAddDynamic(context, Uls::PROP_SOURCE_ESSENCE_CONTAINER, WriterLabel(_plan.essenceContainer));
        WriterAddDynamic(context, Uls::PROP_CIPHER_ALGORITHM, WriterLabel(Uls::CIPHER_AES_128_CBC));
        WriterAddDynamic(context, Uls::PROP_MIC_ALGORITHM, WriterLabel(Uls::MIC_HMAC_SHA1));
        WriterAddDynamic(context, Uls::PROP_CRYPTOGRAPHIC_KEY_ID, WriterId(_plan.keyId));
        trailing.push_back(std::move(context));
    }
    std::vector<LocalSet> fileSets;
    fileSets.swap(trailing);

    std::vector<LocalSet> sets;
    LocalSet preface = _Set(Uls::PREFACE, prefaceId);
    WriterAddStatic(preface, 0x3b02, timestamp);
    WriterAddStatic(preface, 0x3b05, WriterU16(0x0102));
    WriterAddStatic(preface, 0x3b07, WriterU32(1));
    WriterAddStatic(preface, 0x3b08, WriterId(sourcePackageId));
    WriterAddStatic(preface, 0x3b06, WriterIdBatch({identificationId}));
    WriterAddStatic(preface, 0x3b03, WriterId(contentStorageId));
    WriterAddStatic(preface, 0x3b09, WriterLabel(_plan.operationalPattern));
    WriterAddStatic(preface, 0x3b0a, WriterLabelBatch(_plan.essenceContainers));
    // The DM schemes list is written even when empty, so the preface has the same properties
    // either way.
    WriterAddStatic(preface, 0x3b0b, WriterLabelBatch(_plan.encrypted ? std::vector<Ul>{Uls::CRYPTOGRAPHIC_DM_SCHEME}
                                                                       : std::vector<Ul>{}));
    sets.push_back(std::move(preface));

    LocalSet identification = _Set(Uls::IDENTIFICATION, identificationId);
    WriterAddStatic(identification, 0x3c09, WriterId(generationId));
    WriterAddStatic(identification, 0x3c01, WriterText(_plan.companyName));
    WriterAddStatic(identification, 0x3c02, WriterText(_plan.productName));
    WriterAddStatic(identification, 0x3c03, WriterVersion(_plan.productVersion));
    WriterAddStatic(identification, 0x3c04, WriterText(_plan.versionString));
    WriterAddStatic(identification, 0x3c05, WriterId(_plan.productUid));
    WriterAddStatic(identification, 0x3c06, timestamp);
    WriterAddStatic(identification, 0x3c07, WriterVersion(_plan.toolkitVersion));
    WriterAddStatic(identification, 0x3c08, WriterText(_plan.platform));
    sets.push_back(std::move(identification));

    LocalSet storage = _Set(Uls::CONTENT_STORAGE, contentStorageId);
    WriterAddStatic(storage, 0x1901, WriterIdBatch({sourcePackageId, materialPackageId}));
    WriterAddStatic(storage, 0x1902, WriterIdBatch({essenceDataId}));
    sets.push_back(std::move(storage));

    LocalSet essenceData = _Set(Uls::ESSENCE_CONTAINER_DATA, essenceDataId);
    WriterAddStatic(essenceData, 0x2701, WriterUmid(fileUmid));
    WriterAddStatic(essenceData, 0x3f06, WriterU32(INDEX_SID));
    WriterAddStatic(essenceData, 0x3f07, WriterU32(BODY_SID));
    sets.push_back(std::move(essenceData));

    LocalSet material = _Set(Uls::MATERIAL_PACKAGE, materialPackageId);
    WriterAddStatic(material, 0x4401, WriterUmid(materialUmid));
    WriterAddStatic(material, 0x4402, WriterText("Material Package"));
    WriterAddStatic(material, 0x4405, timestamp);
    WriterAddStatic(material, 0x4404, timestamp);
    WriterAddStatic(material, 0x4403, WriterIdBatch(materialTracks));
    sets.push_back(std::move(material));
    for (LocalSet& set : materialSets)
        sets.push_back(std::move(set));

    LocalSet file = _Set(Uls::SOURCE_PACKAGE, sourcePackageId);
    WriterAddStatic(file, 0x4401, WriterUmid(fileUmid));
    WriterAddStatic(file, 0x4402, WriterText(_plan.filePackageName));
    WriterAddStatic(file, 0x4405, timestamp);
    WriterAddStatic(file, 0x4404, timestamp);
    WriterAddStatic(file, 0x4403, WriterIdBatch(fileTracks));
    // Links the descriptor by the UID fixed in the constructor.
    WriterAddStatic(file, 0x4701, WriterId(_descriptorId));
    sets.push_back(std::move(file));
    for (LocalSet& set : fileSets)
        sets.push_back(std::move(set));

    for (std::size_t i = 0; i < _plan.descriptors.size(); ++i) {
        // Copied because this method is const; only the first descriptor gets the build's duration
        // and the essence track id, the others are written as given.
        LocalSet descriptor = _plan.descriptors[i];
        if (i == 0) {
            // Relies on the constructor having added both tags to the first descriptor.
            WriterFindTag(descriptor, 0x3002)->value = WriterU64(duration);
            WriterFindTag(descriptor, 0x3006)->value = WriterU32(ESSENCE_TRACK_ID);
        }
        sets.push_back(std::move(descriptor));
    }
    return sets;
}

} // namespace Orvane::Mxf
