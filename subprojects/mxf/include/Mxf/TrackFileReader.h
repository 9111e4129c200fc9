#pragma once

#include "Mxf/Crypto.h"
#include "Mxf/EssenceKind.h"
#include "Mxf/FileIo.h"
#include "Mxf/HeaderMetadata.h"
#include "Mxf/Types.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Mxf {

// What the newest Identification set and the file package say about the file and its writer.
struct WriterInfo {
    std::string companyName;
    std::string productName;
    std::string productVersion;        // the VersionString text
    Uid productUid;
    ProductVersion toolkitVersion;
    std::string platform;
    Uid assetUuid;                     // material number of the file package UMID
    LabelSet labelSet = LabelSet::Unknown;
    bool encryptedEssence = false;
    bool usesHmac = false;             // triplets carry integrity packs
    Uid contextId;                     // cryptographic context (nil when plaintext)
    Uid cryptographicKeyId;            // key id (nil when plaintext)
};

// An ancillary resource of a timed-text file (font, image) as its sub-descriptor lists it.
struct AncillaryResourceInfo {
    Uid resourceId;
    std::string mimeType;
    std::uint32_t bodySid = 0;
};

// Left and right codestreams of one stereoscopic edit unit.
struct StereoFrame {
    Bytes left;
    Bytes right;
};

// Reads a Digital Cinema MXF track file (OP-Atom, frame-wrapped; SMPTE or Interop labels; plaintext or
// SMPTE 429-6 encrypted). Every failure throws MxfException with the details "FilePath" and "Detail".
class TrackFileReader {
public:
    // Opens the file, reads its partitions, header metadata and index, and detects essence kind and
    // label set. Throws FileOpen, NotMxf, BadFormat, EndOfFile.
    explicit TrackFileReader(const std::string& path);
    // The same, handing every byte of the file to `sink` once and in file order while the file is read:
    // what opening reads in order from the start, then, once open, what is read and what is passed over
    // before it (read for the sink alone). FinishStream hands on the rest of the file.
    TrackFileReader(const std::string& path, ByteSink* sink);
    ~TrackFileReader();
    TrackFileReader(const TrackFileReader&) = delete;
    TrackFileReader& operator=(const TrackFileReader&) = delete;

    const std::string& Path() const;
    EssenceKind Kind() const;
    LabelSet Labels() const;
    const HeaderMetadata& Metadata() const;
    // The essence descriptor (Unsupported when the file has none).
    const EssenceDescriptor& Descriptor() const;
    WriterInfo GetWriterInfo() const;
    // The asset id: the material number of the file package's UMID.
    Uid AssetId() const;
    // Edit units whose essence the file holds (stereoscopic: left/right pairs; timed text: 1, the XML
    // document). The descriptor's ContainerDuration is in Descriptor().
    std::uint64_t FrameCount() const;
    // Edit rate of the essence track (timed text: the track's edit rate).
    Rational EditRate() const;
    bool IsEncrypted() const;

    // Key for encrypted essence. With `checkMic`, each triplet read has its integrity pack checked:
    // HmacFailure when the MIC does not match, when it names another track file (not AssetId()) or when
    // a mono/sound/data frame's sequence number is not frame + 1; BadFormat when it has no integrity
    // pack. A plaintext file ignores the key.
    void SetDecryptionKey(const ContentKey& key, bool checkMic = true);

    // Frame n (0-based) of a mono picture, sound or data file; for a stereoscopic file the left eye.
    // SmallBuffer when the essence is longer than maxSize; FrameRange past the end; KeyMissing, WrongKey,
    // HmacFailure for encrypted frames.
    Bytes ReadFrame(std::uint64_t frame, std::size_t maxSize = std::numeric_limits<std::size_t>::max());
    // Left and right codestream of edit unit n of a stereoscopic file (each limited to maxSize).
    StereoFrame ReadStereoFrame(std::uint64_t frame,
                                std::size_t maxSize = std::numeric_limits<std::size_t>::max());
    // The same into buffers whose capacity is reused (no allocation per frame once they are large enough).
    void ReadFrameInto(std::uint64_t frame, Bytes& out, std::size_t maxSize = std::numeric_limits<std::size_t>::max());
    void ReadStereoFrameInto(std::uint64_t frame, Bytes& left, Bytes& right,
                             std::size_t maxSize = std::numeric_limits<std::size_t>::max());

    // Timed text: the XML document (UTF-8 as stored).
    std::string ReadTimedTextXml();
    // Timed text: the ancillary resources the descriptor lists, in its order.
    std::vector<AncillaryResourceInfo> AncillaryResources() const;
    // Timed text: the bytes of one ancillary resource (NotFound for an unknown id).
    Bytes ReadAncillaryResource(const Uid& resourceId,
                                std::size_t maxSize = std::numeric_limits<std::size_t>::max());

    // File offset of edit unit n's first essence element (from the index table, else from a scan).
    std::uint64_t FrameOffset(std::uint64_t frame) const;

    // With a sink: reads what the sink does not have yet, up to the end of the file, and hands it on.
    void FinishStream();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::Mxf
