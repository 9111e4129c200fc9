/*
 * Opens an MXF track file and gives frame-by-frame and timed-text access to its essence.
 * Construction walks every KLV packet once, collecting partitions, the header partition's primer
 * and metadata sets, index segments, essence elements and generic-stream elements. It then parses
 * the header metadata, works out the label set and essence kind, and builds a table of frame
 * offsets, taken from the index table only when the index agrees with the walk. Reads map a frame
 * number to an offset and the offset to an element; they then copy its value or decrypt its
 * triplet, checking the integrity pack when asked. TrackFileReader forwards to Impl and adds the
 * file path to MxfExceptions from its read calls.
 */
#include "Mxf/TrackFileReader.h"

#include "Mxf/EssenceDetection.h"
#include "Mxf/FileIo.h"
#include "Mxf/HeaderMetadataParser.h"
#include "Mxf/IndexTable.h"
#include "Mxf/Klv.h"
#include "Mxf/LocalSet.h"
#include "Mxf/MxfException.h"
#include "Mxf/PartitionPack.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace Orvane::Mxf {

namespace {

// Limits that keep a damaged or hostile file from asking for absurd allocations.
constexpr std::uint64_t MAX_METADATA_VALUE = 16 * 1024 * 1024;
// 2147483648 bytes: the cap passed to ReadValue for essence, and checked directly for plaintext
// elements.
constexpr std::uint64_t MAX_ESSENCE_ELEMENT = std::uint64_t(1) << 31;
// Item type (key byte 12) of generic-container data elements.
constexpr std::uint8_t DATA_ITEM = 0x17;
// Enough of a triplet value to hold its first three fields with the longest BER lengths.
constexpr std::size_t TRIPLET_PREFIX_MAX = 3 * 9 + 16 + 8 + 16;

bool _IsEssenceElementKey(const Ul& key)
{
    // Generic-container essence element: 06.0e.2b.34.01.02.01.vv.0d.01.03.01; or Dolby's private data
    // element (Atmos frames): 06.0e.2b.34.01.02.01.vv.0e.09.06.01.
    static const Ul PREFIX = Uls::JPEG2000_ESSENCE;
    // Only the first 12 bytes of each constant are compared, so bytes 12 to 15 of the key may hold
    // anything.
    return key.MatchesPrefix(PREFIX, 12) || key.MatchesPrefix(Uls::PRIVATE_DC_DATA_ESSENCE, 12);
}

// Sub-descriptors of the SMPTE registers that say nothing about the essence kind: audio channel,
// soundfield group and group-of-soundfield-groups labels (multichannel audio labelling).
bool _IsSmpteSubDescriptor(const Ul& key)
{
    static const Ul SMPTE_SET = Uls::PREFACE;
    // Only the first 14 bytes of the preface key are compared; byte 14 then has to be one of three
    // values.
    if (!key.MatchesPrefix(SMPTE_SET, 14)) return false;
    return key.bytes[14] == 0x6b || key.bytes[14] == 0x6c || key.bytes[14] == 0x6d;
}

bool _IsTripletKey(const Ul& key) { return key.MatchesIgnoringVersion(Uls::ENCRYPTED_TRIPLET); }

bool _IsGenericStreamKey(const Ul& key)
{
    // Bytes 0 to 3 and 8 to 15 must match the generic-stream key, and bytes 4 and 5 must be 01 01;
    // bytes 6 and 7 are not compared.
    return key.bytes[4] == 0x01 && key.bytes[5] == 0x01 && key.MatchesPrefix(Uls::GENERIC_STREAM_DATA, 4) &&
           std::equal(key.bytes.begin() + 8, key.bytes.end(), Uls::GENERIC_STREAM_DATA.bytes.begin() + 8);
}

// Only bytes 4 and 5 are tested, so in _Walk this branch comes after the partition, primer, index
// and random index tests, which claim their keys first.
bool _IsMetadataSetKey(const Ul& key) { return key.bytes[4] == 0x02 && key.bytes[5] == 0x53; }

// One essence element in the file.
struct Element {
    // File offset of the element's KLV key.
    std::uint64_t offset = 0;
    Ul key;        // the element's own key, or for a triplet its source key
    bool encrypted = false;
};

struct Partition {
    std::uint64_t offset = 0;
    PartitionPack pack;
    std::uint64_t essenceStart = 0;  // first byte after header metadata and index
};

} // namespace

class TrackFileReader::Impl {
public:
    // An MxfException from _Open leaves with the file path attached.
    Impl(const std::string& path, ByteSink* sink) : _file(path)
    {
        _file.StreamTo(sink);
        try {
            _Open();
        } catch (MxfException& failure) {
            failure.SetInfo("FilePath", path);
            throw;
        }
        // Opening looks at every packet's key but reads few values; from now on the reads follow the
        // essence, and what they pass over reaches the sink before what they read.
        _file.FillStreamGaps(true);
    }

    void FinishStream() { _file.FinishStream(); }

    const std::string& Path() const { return _file.Path(); }

    void _Open()
    {
        // 20 bytes is a 16-byte key plus a 4-byte long-form length; anything shorter cannot hold a
        // partition pack.
        if (_file.Size() == 0) throw MxfException(ResultCode::NotMxf, "The file is empty");
        if (_file.Size() < 20) throw MxfException(ResultCode::NotMxf, "The file is too short for an MXF header");
        Ul firstKey;
        _file.ReadAt(0, firstKey.bytes.data(), 16);
        // The first key must be a partition key of kind 2, which the message calls the header
        // partition.
        if (!PartitionPack::IsPartitionKey(firstKey) || firstKey.bytes[13] != 0x02)
            throw MxfException(ResultCode::NotMxf, "The file does not begin with an MXF header partition");

        _Walk();
        // The primer and metadata sets are gathered only in the header partition, so a header
        // partition without them fails here even if later partitions carry them.
        if (!_primer || _sets.empty()) throw MxfException(ResultCode::BadFormat, "No header metadata");
        _metadata = ParseHeaderMetadata(_sets);
        // The raw sets are not used again once parsed.
        _sets.clear();

        // The label set comes from the header partition's operational pattern, with the preface's
        // as the fallback.
        _labels = DetectLabelSet(_partitions.front().pack.operationalPattern);
        if (_labels == LabelSet::Unknown) _labels = DetectLabelSet(_metadata.preface.operationalPattern);
        _kind = DetectEssenceKind(_metadata);
        // _BuildFrames may still change _kind, to Atmos, DCinemaData or stereoscopic JPEG 2000.
        _BuildFrames();
        if (_kind == EssenceKind::TimedText) _CheckResourceStreams();
    }

    // Every resource stream of a timed-text file must be listed by a resource sub-descriptor: one that is
    // not means a damaged sub-descriptor, and copying on would silently drop a font or an image.
    void _CheckResourceStreams() const
    {
        const auto& resources = _metadata.timedTextResources;
        // When every resource has a stream id, each stream element's SID must match one. If any id
        // is zero, only the count is checked, so fewer streams than sub-descriptors passes here
        // and surfaces later as NotFound in ReadAncillaryResource.
        const bool byStreamId = std::all_of(resources.begin(), resources.end(),
                                            [](const TimedTextResourceSubDescriptor& r) { return r.essenceStreamId != 0; });
        if (!byStreamId) {
            // Resources without stream ids are found by their order.
            if (_streamElements.size() > resources.size())
                throw MxfException(ResultCode::BadFormat, std::to_string(_streamElements.size()) + " resource streams for " +
                                                              std::to_string(resources.size()) + " resource sub-descriptors");
            return;
        }
        for (const auto& [sid, offset] : _streamElements)
            if (std::none_of(resources.begin(), resources.end(),
                             [sid = sid](const TimedTextResourceSubDescriptor& r) { return r.essenceStreamId == sid; }))
                throw MxfException(ResultCode::BadFormat, "Resource stream " + std::to_string(sid) + " at offset " +
                                                              std::to_string(offset) + " is listed by no resource sub-descriptor");
    }

    // Walks the KLV packets of the whole file once (headers only, except metadata, index and partition
    // packs), collecting partitions, header metadata, index segments and the essence elements.
    void _Walk()
    {
        std::uint64_t offset = 0;
        const std::uint64_t size = _file.Size();
        // Each step reads one KLV header and jumps to the end of its value; only the branches that
        // call ReadValue read a value.
        while (offset < size) {
            // 17 bytes is the smallest packet header: a 16-byte key and a 1-byte length.
            if (size - offset < 17) {
                // Trailing bytes too short for a packet: tolerated only as zero padding.
                Bytes rest = _file.ReadAt(offset, static_cast<std::size_t>(size - offset));
                if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; }))
                    throw MxfException(ResultCode::EndOfFile, "Truncated KLV packet at the end of the file");
                break;
            }
            KlvHeader header = _file.ReadKlvHeader(offset);
            const Ul& key = header.key;
            if (PartitionPack::IsPartitionKey(key)) {
                Bytes value = _file.ReadValue(header, MAX_METADATA_VALUE);
                Partition partition;
                partition.offset = offset;
                partition.pack = PartitionPack::Parse(key, value.data(), value.size());
                const std::uint64_t rest = size - header.EndOffset();
                // Written as two subtractions so no sum can overflow: with 100 bytes after the
                // pack, header 80 and index 30 throws, because 30 > 100 - 80.
                if (partition.pack.headerByteCount > rest || partition.pack.indexByteCount > rest - partition.pack.headerByteCount)
                    throw MxfException(ResultCode::EndOfFile, "Partition at offset " + std::to_string(offset) +
                                                                  " declares more header and index bytes than the file holds");
                partition.essenceStart = header.EndOffset() + partition.pack.headerByteCount + partition.pack.indexByteCount;
                _partitions.push_back(partition);
            } else if (key.MatchesIgnoringVersion(Uls::PRIMER_PACK)) {
                // Only the first primer inside the header partition is parsed; later copies are
                // passed over.
                if (_partitions.size() == 1 && !_primer) {
                    Bytes value = _file.ReadValue(header, MAX_METADATA_VALUE);
                    _primer = Primer::Parse(value.data(), value.size());
                }
            } else if (key.MatchesPrefix(Uls::INDEX_TABLE_SEGMENT, 14)) {
                Bytes value = _file.ReadValue(header, MAX_METADATA_VALUE);
                _segments.push_back(IndexTableSegment::Parse(value.data(), value.size()));
                // An edit unit takes at least one byte of the file: a later position cannot be real.
                if (static_cast<std::uint64_t>(_segments.back().indexStartPosition) > size)
                    throw MxfException(ResultCode::BadFormat, "Index segment starts at edit unit " +
                                                                  std::to_string(_segments.back().indexStartPosition));
            } else if (key.MatchesPrefix(Uls::RANDOM_INDEX_PACK, 16)) {
                // The random index pack ends the file; its offsets duplicate what the walk finds.
            } else if (_IsMetadataSetKey(key)) {
                // Sets that come before the primer, or lie outside the header partition, are
                // passed over.
                if (_partitions.size() == 1 && _primer) {
                    Bytes value = _file.ReadValue(header, MAX_METADATA_VALUE);
                    _sets.push_back(LocalSet::Parse(key, value.data(), value.size(), *_primer));
                }
            } else if (_IsTripletKey(key)) {
                Element element;
                element.offset = offset;
                element.encrypted = true;
                // The triplet is classified by its source key, so an encrypted element lands where
                // its plaintext would.
                element.key = _TripletSourceKey(header);
                if (_IsGenericStreamKey(element.key)) {
                    // An encrypted timed-text resource belongs to its generic stream, not to the frames.
                    std::uint32_t sid = _partitions.empty() ? 0 : _partitions.back().pack.bodySid;
                    _streamElements.push_back({sid, offset});
                } else {
                    _elements.push_back(element);
                }
            } else if (_IsEssenceElementKey(key)) {
                _elements.push_back(Element{offset, key, false});
            } else if (_IsGenericStreamKey(key)) {
                // A stream element takes the body SID of the latest partition, or 0 before any
                // partition.
                std::uint32_t sid = _partitions.empty() ? 0 : _partitions.back().pack.bodySid;
                _streamElements.push_back({sid, offset});
            }
            offset = header.EndOffset();
        }
    }

    // The source key of a triplet: its third field, after the context id and the plaintext offset.
    Ul _TripletSourceKey(const KlvHeader& header)
    {
        // Reads at most 67 bytes; a value too short for the three fields makes the reader throw
        // BadFormat.
        std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(header.length, TRIPLET_PREFIX_MAX));
        Bytes prefix = _file.ReadAt(header.ValueOffset(), size);
        ByteReader reader(prefix);
        // Each field's BER length must equal the size of the field that follows it.
        auto field = [&reader](std::uint64_t expected) {
            std::uint64_t length = 0;
            reader.Skip(Ber::DecodeLength(reader.Current(), reader.Remaining(), length));
            if (length != expected) throw MxfException(ResultCode::BadFormat, "Malformed encrypted triplet");
        };
        field(16);
        reader.Skip(16);  // context id
        field(8);
        reader.Skip(8);   // plaintext offset
        field(16);
        return reader.ReadUl();
    }

    // Frame table: the index table's entries when they point at the essence elements the walk found,
    // else the walk's own order.
    void _BuildFrames()
    {
        std::vector<std::uint64_t> walked;
        // Reclassifies only when the kind is unknown, a descriptor exists, there is at least one
        // element, and every element has DATA_ITEM in byte 12 and is not a timed-text element.
        if (_kind == EssenceKind::Unknown && _metadata.descriptor && !_elements.empty() &&
            std::all_of(_elements.begin(), _elements.end(), [](const Element& e) {
                return e.key.bytes[12] == DATA_ITEM && e.key != Uls::TIMED_TEXT_ESSENCE;
            })) {
            // Data elements under a descriptor we do not know by name: auxiliary data; with a
            // sub-descriptor of its own (as Atmos files carry) it is taken as Atmos.
            bool ownSubDescriptor = std::any_of(_metadata.otherSubDescriptors.begin(), _metadata.otherSubDescriptors.end(),
                                                [](const OtherSubDescriptor& sub) { return !_IsSmpteSubDescriptor(sub.setKey); });
            _kind = ownSubDescriptor ? EssenceKind::Atmos : EssenceKind::DCinemaData;
        }
        bool stereo = _kind == EssenceKind::Jpeg2000Stereo;
        if (_kind == EssenceKind::Jpeg2000 && _LooksStereo()) {
            _kind = EssenceKind::Jpeg2000Stereo;
            stereo = true;
        }
        // Eyes are told apart by element number (1 left, 2 right); without numbers, elements pair up in order.
        _pairByOrder = stereo && std::none_of(_elements.begin(), _elements.end(),
                                              [](const Element& e) { return e.key.bytes[15] == 0x02; });
        // The first element always starts an edit unit; after it, each right-eye element is
        // skipped. Six elements paired by order thus give the offsets of elements 0, 2 and 4.
        for (std::size_t i = 0; i < _elements.size(); ++i) {
            if (stereo && !walked.empty()) {
                bool right = _pairByOrder ? i % 2 == 1 : _elements[i].key.bytes[15] == 0x02;
                if (right) continue;  // belongs to the edit unit before it
            }
            walked.push_back(_elements[i].offset);
        }
        // The walk's offsets are the default frame table; the index replaces them only if it
        // passes the test below.
        _frames = walked;
        _fromIndex = false;

        std::vector<std::uint64_t> indexed = _IndexedOffsets();
        // The index wins only if it has exactly as many entries as walked frames and every entry
        // lands on a walked frame start.
        if (!indexed.empty() && indexed.size() == walked.size()) {
            // The walk runs forward through the file, so its offsets are sorted.
            if (std::all_of(indexed.begin(), indexed.end(),
                            [&](std::uint64_t o) { return std::binary_search(walked.begin(), walked.end(), o); })) {
                _frames = indexed;
                _fromIndex = true;
            }
        }
    }

    bool _LooksStereo() const
    {
        // The first two elements must be numbered 1 and 2 in byte 15 and share their first 15
        // bytes.
        return _elements.size() >= 2 && _elements[0].key.bytes[15] == 0x01 && _elements[1].key.bytes[15] == 0x02 &&
               _elements[0].key.MatchesPrefix(_elements[1].key, 15);
    }

    // Index entries mapped from essence-stream offsets to file offsets through the body partitions.
    std::vector<std::uint64_t> _IndexedOffsets() const
    {
        // The essence body SID is the last nonzero one in the essence container data, or 1 if none
        // is given.
        std::uint32_t bodySid = 1;
        for (const auto& data : _metadata.essenceContainerData)
            if (data.bodySid) bodySid = data.bodySid;
        std::vector<const Partition*> bodies;
        for (const auto& partition : _partitions)
            if (partition.pack.bodySid == bodySid) bodies.push_back(&partition);
        std::map<std::int64_t, std::uint64_t> byPosition;
        std::map<const Partition*, std::uint64_t> dataStart;  // essence start after any fill, per partition
        for (const auto& segment : _segments) {
            // Segments of another body SID, and those with a nonzero edit unit byte count, are
            // left out.
            if (segment.bodySid != bodySid || segment.editUnitByteCount != 0) continue;
            for (std::size_t i = 0; i < segment.entries.size(); ++i) {
                std::uint64_t streamOffset = segment.entries[i].streamOffset;
                const Partition* owner = nullptr;
                // The owner is the last body partition in file order whose body offset is at or
                // below the entry's stream offset. An entry before every body partition discards
                // the whole index.
                for (const Partition* partition : bodies)
                    if (partition->pack.bodyOffset <= streamOffset) owner = partition;
                if (!owner) return {};
                auto start = dataStart.find(owner);
                // Each partition's data start is found once, after skipping any fill that follows
                // its header and index.
                if (start == dataStart.end()) start = dataStart.emplace(owner, _SkipFill(owner->essenceStart)).first;
                // A body partition at stream offset 1000 whose essence starts at file offset 5000
                // puts stream offset 1200 at file offset 5200.
                std::uint64_t fileOffset = start->second + (streamOffset - owner->pack.bodyOffset);
                // Positions from several segments merge in one ordered map; a repeated position
                // keeps the later segment's offset.
                byPosition[segment.indexStartPosition + static_cast<std::int64_t>(i)] = fileOffset;
            }
        }
        std::vector<std::uint64_t> offsets;
        std::int64_t expected = 0;
        // Positions must run 0, 1, 2, … without gaps; a gap, or a first position other than 0,
        // discards the index.
        for (const auto& [position, offset] : byPosition) {
            if (position != expected++) return {};
            offsets.push_back(offset);
        }
        return offsets;
    }

    std::uint64_t _SkipFill(std::uint64_t offset) const
    {
        FileReader& file = _file;
        // Skips consecutive fill packets, whose key equals FILL or equals it except in byte 7.
        // Stops at the first other key, or when fewer than 17 bytes remain.
        while (offset + 17 <= file.Size()) {
            KlvHeader header = file.ReadKlvHeader(offset);
            if (!header.key.MatchesPrefix(Uls::FILL, 16) &&
                !(header.key.MatchesPrefix(Uls::FILL, 7) && std::equal(header.key.bytes.begin() + 8, header.key.bytes.end(),
                                                                        Uls::FILL.bytes.begin() + 8)))
                break;
            offset = header.EndOffset();
        }
        return offset;
    }

    const HeaderMetadata& Metadata() const { return _metadata; }
    EssenceKind Kind() const { return _kind; }
    LabelSet Labels() const { return _labels; }

    const EssenceDescriptor& Descriptor() const
    {
        if (!_metadata.descriptor) throw MxfException(ResultCode::Unsupported, "The file has no essence descriptor");
        return *_metadata.descriptor;
    }

    Uid AssetId() const
    {
        if (!_metadata.sourcePackage) throw MxfException(ResultCode::BadFormat, "The file has no file package");
        // The asset id is the material number of the file package's package UID.
        return _metadata.sourcePackage->packageUid.MaterialNumber();
    }

    bool IsEncrypted() const
    {
        if (_metadata.cryptographicContext) return true;
        return std::any_of(_elements.begin(), _elements.end(), [](const Element& e) { return e.encrypted; });
    }

    WriterInfo GetWriterInfo() const
    {
        WriterInfo info;
        // Writer fields come from the last identification set, if there is one; otherwise they
        // stay default.
        if (const Identification* id = _metadata.LastIdentification()) {
            info.companyName = id->companyName;
            info.productName = id->productName;
            info.productVersion = id->versionString;
            info.productUid = id->productUid;
            info.toolkitVersion = id->toolkitVersion;
            info.platform = id->platform;
        }
        if (_metadata.sourcePackage) info.assetUuid = _metadata.sourcePackage->packageUid.MaterialNumber();
        info.labelSet = _labels;
        info.encryptedEssence = IsEncrypted();
        if (_metadata.cryptographicContext) {
            info.contextId = _metadata.cryptographicContext->contextId;
            info.cryptographicKeyId = _metadata.cryptographicContext->cryptographicKeyId;
            // HMAC counts as used when the context names a non-nil MIC algorithm.
            info.usesHmac = !_metadata.cryptographicContext->micAlgorithm.IsNil();
        }
        return info;
    }

    std::uint64_t FrameCount() const { return _frames.size(); }

    Rational EditRate() const
    {
        // A track rate with a zero denominator is passed over for the descriptor's sample rate;
        // with neither, a default Rational is returned.
        if (const Track* track = _metadata.EssenceTrack())
            if (track->editRate.denominator) return track->editRate;
        if (_metadata.descriptor) return _metadata.descriptor->sampleRate;
        return Rational{};
    }

    void SetDecryptionKey(const ContentKey& key, bool checkMic)
    {
        // A later call replaces both the key and the HMAC context, which is built for the current
        // label set.
        _decryptor.emplace(key);
        _hmac.emplace(key, _labels);
        _checkMic = checkMic;
    }

    std::uint64_t FrameOffset(std::uint64_t frame) const
    {
        if (frame >= _frames.size())
            throw MxfException(ResultCode::FrameRange, "Frame " + std::to_string(frame) + " of " +
                                                          std::to_string(_frames.size()) + " requested");
        return _frames[frame];
    }

    void ReadFrameInto(std::uint64_t frame, Bytes& out, std::size_t maxSize)
    {
        _RequireFrameKind();
        std::uint64_t offset = FrameOffset(frame);
        // For a non-stereo file the frame number doubles as the integrity pack's sequence
        // position.
        _ReadElementInto(_ElementAt(offset), frame, maxSize, out);
    }

    void ReadStereoFrameInto(std::uint64_t frame, Bytes& leftOut, Bytes& rightOut, std::size_t maxSize)
    {
        if (_kind != EssenceKind::Jpeg2000Stereo)
            throw MxfException(ResultCode::InvalidState, "Not a stereoscopic picture file");
        std::uint64_t offset = FrameOffset(frame);
        std::size_t left = _ElementAt(offset);
        // When pairing by order, a left element must have an even index; otherwise the next
        // element must be numbered 2 in byte 15.
        if (left + 1 >= _elements.size() || (!_pairByOrder && _elements[left + 1].key.bytes[15] != 0x02) ||
            (_pairByOrder && left % 2 != 0))
            throw MxfException(ResultCode::BadFormat, "Edit unit " + std::to_string(frame) + " has no right-eye element");
        // Element indexes go in as sequence positions, but _Decrypt skips the sequence check for
        // stereoscopic files.
        _ReadElementInto(left, left, maxSize, leftOut);
        _ReadElementInto(left + 1, left + 1, maxSize, rightOut);
    }

    std::string ReadTimedTextXml()
    {
        if (_kind != EssenceKind::TimedText) throw MxfException(ResultCode::InvalidState, "Not a timed-text file");
        if (_elements.empty()) throw MxfException(ResultCode::NotFound, "The timed-text file holds no XML document");
        Bytes xml;
        // The first essence element holds the XML document and is read with no size limit.
        _ReadElementInto(0, 0, std::numeric_limits<std::size_t>::max(), xml);
        return std::string(xml.begin(), xml.end());
    }

    std::vector<AncillaryResourceInfo> AncillaryResources() const
    {
        std::vector<AncillaryResourceInfo> out;
        for (const auto& resource : _metadata.timedTextResources)
            out.push_back({resource.ancillaryResourceId, resource.mimeMediaType, resource.essenceStreamId});
        return out;
    }

    Bytes ReadAncillaryResource(const Uid& resourceId, std::size_t maxSize)
    {
        if (_kind != EssenceKind::TimedText) throw MxfException(ResultCode::InvalidState, "Not a timed-text file");
        const auto& resources = _metadata.timedTextResources;
        auto found = std::find_if(resources.begin(), resources.end(),
                                  [&](const TimedTextResourceSubDescriptor& r) { return r.ancillaryResourceId == resourceId; });
        if (found == resources.end())
            throw MxfException(ResultCode::NotFound, "No ancillary resource " + resourceId.ToString());
        std::optional<std::uint64_t> offset;
        // A stream whose SID equals the resource's stream id is preferred, and the first such
        // stream wins.
        for (const auto& [sid, elementOffset] : _streamElements)
            if (sid == found->essenceStreamId) {
                offset = elementOffset;
                break;
            }
        if (!offset) {
            // Without a matching stream id, resources follow the descriptor's order.
            std::size_t position = static_cast<std::size_t>(found - resources.begin());
            if (position < _streamElements.size()) offset = _streamElements[position].second;
        }
        if (!offset)
            throw MxfException(ResultCode::NotFound, "Ancillary resource " + resourceId.ToString() + " is not in the file");
        KlvHeader header = _file.ReadKlvHeader(*offset);
        // For a triplet this is the encrypted packet's length; the plaintext size is checked again
        // in _Decrypt.
        if (header.length > maxSize)
            throw MxfException(ResultCode::SmallBuffer, "Ancillary resource of " + std::to_string(header.length) + " bytes");
        Bytes value = _file.ReadValue(header, MAX_ESSENCE_ELEMENT);
        // Resources are decrypted without a sequence check.
        if (_IsTripletKey(header.key)) return _Decrypt(value, std::nullopt, maxSize);
        return value;
    }

private:
    void _RequireFrameKind() const
    {
        if (_kind == EssenceKind::TimedText)
            throw MxfException(ResultCode::InvalidState, "Timed text has no frames; read its XML and resources");
    }

    std::size_t _ElementAt(std::uint64_t offset) const
    {
        // The binary search relies on _elements being in ascending offset order, as _Walk appends
        // them.
        auto found = std::lower_bound(_elements.begin(), _elements.end(), offset,
                                      [](const Element& element, std::uint64_t o) { return element.offset < o; });
        if (found == _elements.end() || found->offset != offset)
            throw MxfException(ResultCode::BadFormat, "No essence element at offset " + std::to_string(offset));
        return static_cast<std::size_t>(found - _elements.begin());
    }

    // Reads element `index` into `out` (its capacity reused); `sequenceIndex` is its 0-based position for
    // the integrity pack's sequence check.
    void _ReadElementInto(std::size_t index, std::uint64_t sequenceIndex, std::size_t maxSize, Bytes& out)
    {
        KlvHeader header = _file.ReadKlvHeader(_elements[index].offset);
        if (!_elements[index].encrypted) {
            // The caller's limit is checked before the plausibility cap, so an oversized frame
            // reports SmallBuffer first.
            if (header.length > maxSize)
                throw MxfException(ResultCode::SmallBuffer, "Essence element of " + std::to_string(header.length) + " bytes");
            if (header.length > MAX_ESSENCE_ELEMENT)
                throw MxfException(ResultCode::BadFormat, "KLV packet at offset " + std::to_string(header.offset) +
                                                              " is implausibly long");
            // resize reuses out's capacity across calls, and the value is read straight into it.
            out.resize(static_cast<std::size_t>(header.length));
            _file.ReadAt(header.ValueOffset(), out.data(), out.size());
            return;
        }
        Bytes value = _file.ReadValue(header, MAX_ESSENCE_ELEMENT);
        // Integrity pack sequence numbers count from 1, so frame 0 expects 1.
        out = _Decrypt(value, sequenceIndex + 1, maxSize);
    }

    Bytes _Decrypt(const Bytes& value, std::optional<std::uint64_t> expectedSequence, std::size_t maxSize)
    {
        // The triplet is parsed before the key check, so a malformed triplet is reported as such
        // even without a key.
        EncryptedTriplet triplet = EncryptedTriplet::Parse(value.data(), value.size());
        if (!_decryptor) throw MxfException(ResultCode::KeyMissing, "The essence is encrypted; no key was given");
        if (triplet.sourceLength > maxSize)
            throw MxfException(ResultCode::SmallBuffer, "Essence element of " + std::to_string(triplet.sourceLength) + " bytes");
        Bytes plain = _decryptor->Decrypt(triplet);
        // _hmac is set whenever this runs, because SetDecryptionKey sets it together with
        // _decryptor, and a missing _decryptor has already thrown.
        if (_checkMic) {
            if (!triplet.hasIntegrityPack)
                throw MxfException(ResultCode::BadFormat, "Encrypted triplet without an integrity pack");
            if (!_hmac->Verify(triplet))
                throw MxfException(ResultCode::HmacFailure, "MIC mismatch in triplet " + std::to_string(triplet.sequenceNumber));
            // A triplet copied in from another track file under the same key carries that file's id.
            if (_metadata.sourcePackage && triplet.trackFileId != _metadata.sourcePackage->packageUid.MaterialNumber())
                throw MxfException(ResultCode::HmacFailure,
                                   "Integrity pack names track file " + triplet.trackFileId.ToString());
            if (expectedSequence && _kind != EssenceKind::Jpeg2000Stereo && triplet.sequenceNumber != *expectedSequence)
                throw MxfException(ResultCode::HmacFailure, "Integrity pack sequence number " +
                                                                std::to_string(triplet.sequenceNumber) + " where " +
                                                                std::to_string(*expectedSequence) + " was expected");
        }
        return plain;
    }

    mutable FileReader _file;  // reading moves no logical state
    // Only the first primer of the header partition.
    std::optional<Primer> _primer;
    // Header metadata sets, emptied once _Open has parsed them.
    std::vector<LocalSet> _sets;
    std::vector<Partition> _partitions;
    std::vector<IndexTableSegment> _segments;
    std::vector<Element> _elements;  // in file order, so sorted by offset
    std::vector<std::pair<std::uint32_t, std::uint64_t>> _streamElements;  // BodySID, offset
    // File offset of each frame's first element, indexed by frame number.
    std::vector<std::uint64_t> _frames;
    bool _fromIndex = false;
    bool _pairByOrder = false;  // stereoscopic elements without eye numbers
    HeaderMetadata _metadata;
    EssenceKind _kind = EssenceKind::Unknown;
    LabelSet _labels = LabelSet::Unknown;
    std::optional<FrameDecryptor> _decryptor;
    std::optional<HmacContext> _hmac;
    // Takes effect only after SetDecryptionKey, which overwrites it.
    bool _checkMic = true;
};

// The one-argument form passes no sink.
TrackFileReader::TrackFileReader(const std::string& path) : _impl(std::make_unique<Impl>(path, nullptr)) {}
TrackFileReader::TrackFileReader(const std::string& path, ByteSink* sink) : _impl(std::make_unique<Impl>(path, sink)) {}
TrackFileReader::~TrackFileReader() = default;

const std::string& TrackFileReader::Path() const { return _impl->Path(); }
EssenceKind TrackFileReader::Kind() const { return _impl->Kind(); }
LabelSet TrackFileReader::Labels() const { return _impl->Labels(); }
const HeaderMetadata& TrackFileReader::Metadata() const { return _impl->Metadata(); }
const EssenceDescriptor& TrackFileReader::Descriptor() const { return _impl->Descriptor(); }
WriterInfo TrackFileReader::GetWriterInfo() const { return _impl->GetWriterInfo(); }
Uid TrackFileReader::AssetId() const { return _impl->AssetId(); }
std::uint64_t TrackFileReader::FrameCount() const { return _impl->FrameCount(); }
Rational TrackFileReader::EditRate() const { return _impl->EditRate(); }
bool TrackFileReader::IsEncrypted() const { return _impl->IsEncrypted(); }
std::uint64_t TrackFileReader::FrameOffset(std::uint64_t frame) const { return _impl->FrameOffset(frame); }

void TrackFileReader::SetDecryptionKey(const ContentKey& key, bool checkMic) { _impl->SetDecryptionKey(key, checkMic); }

// Runs call and, if it throws an MxfException, adds the path as FilePath before rethrowing; other
// exceptions pass unchanged.
template <typename Call>
static auto _WithPath(const std::string& path, Call call) -> decltype(call())
{
    try {
        return call();
    } catch (MxfException& failure) {
        failure.SetInfo("FilePath", path);
        throw;
    }
}

void TrackFileReader::FinishStream()
{
    _WithPath(Path(), [&] { _impl->FinishStream(); });
}

Bytes TrackFileReader::ReadFrame(std::uint64_t frame, std::size_t maxSize)
{
    // Returns a fresh buffer on each call; ReadFrameInto lets a caller reuse one.
    Bytes out;
    ReadFrameInto(frame, out, maxSize);
    return out;
}

void TrackFileReader::ReadFrameInto(std::uint64_t frame, Bytes& out, std::size_t maxSize)
{
    _WithPath(Path(), [&] { _impl->ReadFrameInto(frame, out, maxSize); });
}

StereoFrame TrackFileReader::ReadStereoFrame(std::uint64_t frame, std::size_t maxSize)
{
    StereoFrame out;
    ReadStereoFrameInto(frame, out.left, out.right, maxSize);
    return out;
}

void TrackFileReader::ReadStereoFrameInto(std::uint64_t frame, Bytes& left, Bytes& right, std::size_t maxSize)
{
    _WithPath(Path(), [&] { _impl->ReadStereoFrameInto(frame, left, right, maxSize); });
}

std::string TrackFileReader::ReadTimedTextXml()
{
    return _WithPath(Path(), [&] { return _impl->ReadTimedTextXml(); });
}

std::vector<AncillaryResourceInfo> TrackFileReader::AncillaryResources() const { return _impl->AncillaryResources(); }

Bytes TrackFileReader::ReadAncillaryResource(const Uid& resourceId, std::size_t maxSize)
{
    return _WithPath(Path(), [&] { return _impl->ReadAncillaryResource(resourceId, maxSize); });
}

} // namespace Orvane::Mxf
