#pragma once

#include "Mxf/LocalSet.h"
#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::Mxf {

// In-memory header metadata of one OP-Atom track file, shared by the reader (which fills it) and the
// writer (which serialises it). Every set keeps the properties this model does not name in
// `otherProperties`, so a copy loses nothing of the source's descriptors.

struct MetadataSet {
    Uid instanceUid;
    std::optional<Uid> generationUid;          // 0x0102
    std::vector<RawProperty> otherProperties;  // properties without a field below, in file order
};

struct Identification : MetadataSet {
    Uid thisGenerationUid;               // 0x3c09
    std::string companyName;             // 0x3c01
    std::string productName;             // 0x3c02
    ProductVersion productVersion;       // 0x3c03
    std::string versionString;           // 0x3c04
    Uid productUid;                      // 0x3c05
    Timestamp modificationDate;          // 0x3c06
    ProductVersion toolkitVersion;       // 0x3c07
    std::string platform;                // 0x3c08
};

struct Preface : MetadataSet {
    Timestamp lastModifiedDate;              // 0x3b02
    std::uint16_t version = 0x0102;          // 0x3b05
    std::optional<std::uint32_t> objectModelVersion;  // 0x3b07
    Uid primaryPackage;                      // 0x3b08 (optional in files; nil when absent)
    std::vector<Uid> identifications;        // 0x3b06
    Uid contentStorage;                      // 0x3b03
    Ul operationalPattern;                   // 0x3b09
    std::vector<Ul> essenceContainers;       // 0x3b0a
    std::vector<Ul> dmSchemes;               // 0x3b0b
};

struct ContentStorage : MetadataSet {
    std::vector<Uid> packages;               // 0x1901
    std::vector<Uid> essenceContainerData;   // 0x1902
};

struct EssenceContainerData : MetadataSet {
    Umid linkedPackageUid;                   // 0x2701
    std::uint32_t indexSid = 0;              // 0x3f06
    std::uint32_t bodySid = 0;               // 0x3f07
};

// A structural component of a sequence: source clip, timecode component or DM segment.
struct Component : MetadataSet {
    enum class Type { SourceClip, Timecode, DmSegment, Other };
    Type type = Type::SourceClip;
    Ul setKey;                               // the set's key (for Other: as found)
    Ul dataDefinition;                       // 0x0201
    std::optional<std::int64_t> duration;    // 0x0202
    // Source clip
    std::int64_t startPosition = 0;          // 0x1201
    Umid sourcePackageId;                    // 0x1101
    std::uint32_t sourceTrackId = 0;         // 0x1102
    // Timecode component
    std::int64_t startTimecode = 0;          // 0x1501
    std::uint16_t roundedTimecodeBase = 0;   // 0x1502
    bool dropFrame = false;                  // 0x1503
    // DM segment
    std::optional<std::int64_t> eventStartPosition;  // 0x0601
    std::optional<std::string> eventComment;         // 0x0602
    Uid dmFramework;                                 // 0x6101 (references the cryptographic framework)
};

struct Sequence : MetadataSet {
    Ul dataDefinition;                       // 0x0201
    std::optional<std::int64_t> duration;    // 0x0202
    std::vector<Component> components;       // resolved from 0x1001 (StructuralComponents), in order
};

struct Track : MetadataSet {
    bool isStatic = false;                   // StaticTrack set rather than TimelineTrack
    std::uint32_t trackId = 0;               // 0x4801
    std::uint32_t trackNumber = 0;           // 0x4804
    std::optional<std::string> trackName;    // 0x4802
    Rational editRate;                       // 0x4b01 (timeline tracks)
    std::int64_t origin = 0;                 // 0x4b02 (timeline tracks)
    Uid sequenceUid;                         // 0x4803
    Sequence sequence;                       // the referenced sequence
};

struct Package : MetadataSet {
    bool isSourcePackage = false;            // SourcePackage (file package) rather than MaterialPackage
    Umid packageUid;                         // 0x4401
    std::optional<std::string> name;         // 0x4402
    Timestamp packageCreationDate;           // 0x4405
    Timestamp packageModifiedDate;           // 0x4404
    std::vector<Track> tracks;               // resolved from 0x4403, in order
    Uid descriptor;                          // 0x4701 (source package)
};

// The essence descriptor of the file package (FileDescriptor family, SMPTE 377 / 429).
struct EssenceDescriptor : MetadataSet {
    enum class Type { Rgba, Cdci, Mpeg2Video, WaveAudio, GenericSound, TimedText, DCData, Other };
    Type type = Type::Other;
    Ul setKey;                               // the set's key as found (kept for Other)
    std::vector<Uid> subDescriptors;         // SubDescriptors (dynamic tag)
    std::uint32_t linkedTrackId = 0;         // 0x3006
    Rational sampleRate;                     // 0x3001
    std::int64_t containerDuration = 0;      // 0x3002
    Ul essenceContainer;                     // 0x3004
    std::optional<Ul> codec;                 // 0x3005

    // Picture (RGBA, CDCI, MPEG-2)
    std::optional<std::uint8_t> frameLayout; // 0x320c
    std::uint32_t storedWidth = 0;           // 0x3203
    std::uint32_t storedHeight = 0;          // 0x3202
    Rational aspectRatio;                    // 0x320e
    Ul pictureEssenceCoding;                 // 0x3201

    // Sound (wave audio)
    Rational audioSamplingRate;              // 0x3d03
    std::optional<bool> locked;              // 0x3d02
    std::uint32_t channelCount = 0;          // 0x3d07
    std::uint32_t quantizationBits = 0;      // 0x3d01
    std::uint16_t blockAlign = 0;            // 0x3d0a
    std::uint32_t averageBytesPerSecond = 0; // 0x3d09
    std::optional<Ul> channelAssignment;     // 0x3d32

    // D-Cinema data (Atmos: Dolby's immersive audio coding)
    std::optional<Ul> dataEssenceCoding;     // 0x3e01

    // Timed text
    Uid resourceId;                          // ResourceID (dynamic tag)
    std::string ucsEncoding;                 // UCSEncoding (dynamic tag)
    std::string namespaceUri;                // NamespaceURI (dynamic tag)
    std::optional<std::string> rfc5646LanguageTagList;

    bool IsPicture() const { return type == Type::Rgba || type == Type::Cdci || type == Type::Mpeg2Video; }
    bool IsSound() const { return type == Type::WaveAudio || type == Type::GenericSound; }
};

struct Jpeg2000SubDescriptor : MetadataSet {
    std::uint16_t rsize = 0;
    std::uint32_t xsize = 0;
    std::uint32_t ysize = 0;
    std::uint32_t xOsize = 0;
    std::uint32_t yOsize = 0;
    std::uint32_t xTsize = 0;
    std::uint32_t yTsize = 0;
    std::uint32_t xTOsize = 0;
    std::uint32_t yTOsize = 0;
    std::uint16_t csize = 0;
    Bytes pictureComponentSizing;            // array of Ssiz/XRsiz/YRsiz triples, with its 8-byte header
    Bytes codingStyleDefault;
    Bytes quantizationDefault;
};

struct TimedTextResourceSubDescriptor : MetadataSet {
    Uid ancillaryResourceId;
    std::string mimeMediaType;
    std::uint32_t essenceStreamId = 0;       // BodySID of the resource's generic-stream partition
};

// Any other sub-descriptor (stereoscopic picture, Atmos, ...), kept as found.
struct OtherSubDescriptor : MetadataSet {
    Ul setKey;
};

struct CryptographicFramework : MetadataSet {
    Uid contextSr;                           // references the cryptographic context
};

struct CryptographicContext : MetadataSet {
    Uid contextId;
    Ul sourceEssenceContainer;
    Ul cipherAlgorithm;
    Ul micAlgorithm;
    Uid cryptographicKeyId;
};

// A set this model does not know, kept as found.
struct UnknownSet {
    LocalSet set;
};

struct HeaderMetadata {
    Preface preface;
    std::vector<Identification> identifications;      // in file order; the last is the newest
    ContentStorage contentStorage;
    std::vector<EssenceContainerData> essenceContainerData;
    std::optional<Package> materialPackage;
    std::optional<Package> sourcePackage;             // the file package
    std::optional<EssenceDescriptor> descriptor;      // the file package's descriptor
    std::optional<Jpeg2000SubDescriptor> jpeg2000SubDescriptor;
    std::vector<TimedTextResourceSubDescriptor> timedTextResources;  // in SubDescriptors order
    std::vector<OtherSubDescriptor> otherSubDescriptors;
    std::optional<CryptographicFramework> cryptographicFramework;
    std::optional<CryptographicContext> cryptographicContext;
    std::vector<UnknownSet> unknownSets;

    // The newest Identification (the last one), or null.
    const Identification* LastIdentification() const;
    // True when a sub-descriptor with this key (version byte ignored) exists.
    bool HasSubDescriptor(const Ul& key) const;
    // The file package's essence track (the timeline track whose track id is the descriptor's linked
    // track id, or else the first timeline track that is not timecode), or null.
    const Track* EssenceTrack() const;
};

} // namespace Orvane::Mxf
