#include "Mxf/Writer.h"

#include "WriterDescriptorSets.h"
#include "WriterError.h"
#include "WriterEssenceLayout.h"
#include "WriterHeaderMetadata.h"
#include "WriterIds.h"
#include "WriterIndexTable.h"
#include "WriterLocalSet.h"
#include "WriterPipeline.h"

#include "Mxf/FileIo.h"
#include "Mxf/Klv.h"
#include "Mxf/PartitionPack.h"
#include "Mxf/Ul.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <set>
#include <unistd.h>

namespace Orvane::Mxf {

namespace {

constexpr uint32_t INDEX_SID = 129;
constexpr uint32_t BODY_SID = 1;
// Generic-stream partitions of timed-text resources that name no stream id get ids from here on.
constexpr uint32_t FIRST_RESOURCE_SID = 10;
// Elements a pipelined writer has in flight: enough to keep each of its stages busy.
constexpr size_t PIPELINE_DEPTH = 6;

// Generic-stream partitions (timed-text resources) carry 0x11 where other partition keys have the status.
constexpr uint8_t GENERIC_STREAM_PARTITION = 0x11;

// One element handed to the writer: its bytes, and the buffer holding them when the caller gave it away.
struct _Item {
    const uint8_t* data = nullptr;
    size_t size = 0;
    Bytes* given = nullptr;
};

_Item _Given(Bytes& buffer) { return _Item{buffer.data(), buffer.size(), &buffer}; }

// A partition as written: its pack and whether it is a generic-stream partition.
struct _Partition {
    PartitionPack pack;
    bool genericStream = false;
};

Bytes _PartitionKlv(const _Partition& partition)
{
    Ul key = partition.pack.Key();
    if (partition.genericStream)
        key.bytes[14] = GENERIC_STREAM_PARTITION;
    return WriterKlv(key, partition.pack.EncodeValue());
}

uint64_t _PartitionKlvSize(size_t essenceContainerCount)
{
    _Partition partition;
    partition.pack.essenceContainers.resize(essenceContainerCount);
    return _PartitionKlv(partition).size();
}

// "3.2.1.0" -> {3, 2, 1, 0, 0}; parts that are not numbers count as 0.
ProductVersion _VersionNumbers(const std::string& text)
{
    std::array<uint16_t, 5> parts{};
    size_t part = 0;
    uint32_t value = 0;
    for (char c : text) {
        if (c == '.') {
            if (++part >= parts.size())
                break;
            value = 0;
            continue;
        }
        if (c < '0' || c > '9')
            continue;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        parts[part] = static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value);
    }
    return ProductVersion{parts[0], parts[1], parts[2], parts[3], parts[4]};
}

uint32_t _TrackNumber(const Ul& elementKey)
{
    return (uint32_t(elementKey.bytes[12]) << 24) | (uint32_t(elementKey.bytes[13]) << 16) |
           (uint32_t(elementKey.bytes[14]) << 8) | uint32_t(elementKey.bytes[15]);
}

bool _IsValidRate(const Rational& rate) { return rate.numerator > 0 && rate.denominator > 0; }

// Every failure names the file it concerns, also those raised by the layers below, and by its final path
// even while it is written under a temporary name.
void _NameFile(MxfException& error, const std::string& path) { error.SetInfo("FilePath", path); }

// Failures of a call that was refused before it wrote anything.
bool _IsRefusal(ResultCode code)
{
    return code == ResultCode::InvalidState || code == ResultCode::InvalidParameter || code == ResultCode::NotFound;
}

} // namespace

class TrackFileWriter::Impl {
public:
    Impl(const std::string& path, EssenceKind kind, const HeaderMetadata& essence, const WriterInfo& info,
         const std::optional<WriterEncryption>& encryption, const WriterOptions& options);
    ~Impl();

    void WriteFrame(const _Item& frame);
    void WriteStereoFrame(const _Item& left, const _Item& right);
    void WriteTimedTextXml(const std::string& xml);
    void WriteAncillaryResource(const Uid& resourceId, const uint8_t* data, size_t size);
    uint64_t FramesWritten() const { return _units; }
    Bytes TakeBuffer() { return _pipeline ? _pipeline->Spare() : Bytes(); }
    void Flush();
    void Finalize();

    // Runs one writing step; a step that fails leaves the file unusable for further writes.
    template <typename Step>
    void Guarded(Step step)
    {
        if (_finalized)
            ThrowWriterError(ResultCode::InvalidState, "The MXF file is already finalized", _path);
        if (_failed)
            ThrowWriterError(ResultCode::InvalidState, "An earlier write to the MXF file failed", _path);
        const uint64_t attempts = _attempts;
        try {
            step();
        } catch (MxfException& error) {
            // A refused call leaves the file as it was; a write that stopped half-way does not.
            if (!_IsRefusal(error.Code()) || _attempts != attempts)
                _failed = true;
            _NameFile(error, _path);
            throw;
        } catch (...) {
            _failed = true;
            throw;
        }
    }

private:
    // The path to create, once the arguments are known to be usable (so a refused call creates no file).
    static std::string _CheckArguments(const std::string& path, const HeaderMetadata& essence, const WriterInfo& info,
                                       const std::optional<WriterEncryption>& encryption, const WriterOptions& options);
    void _Publish();
    void _RequireKind(bool allowed, const char* operation) const;
    // Bytes written by the caller's thread (never while the pipeline has elements in flight).
    void _Emit(const uint8_t* data, size_t size);
    void _Emit(const Bytes& data) { _Emit(data.data(), data.size()); }
    void _WriteElement(const Ul& key, const uint8_t* data, size_t size);
    // One edit unit's elements, written at once or handed to the pipeline.
    void _WriteUnit(const _Item& first, const _Item* second);
    // The bytes of an item in a buffer the pipeline may keep: the one given away, else a copy.
    Bytes _Own(const _Item& item);
    WriterPipeline& _Pipeline();
    void _AppendPartition(const _Partition& partition);
    _Partition _NewPartition(PartitionKind kind) const;

    std::string _path;        // where the file ends up (and the path every failure names)
    std::string _filePath;    // where it is written: _path, or a temporary name until it is published
    EssenceKind _kind;
    WriterEssenceLayout _layout;
    bool _pipelined;
    WriterIds _ids;
    FileWriter _file;
    std::unique_ptr<WriterHeaderMetadata> _header;
    std::optional<TripletEncoder> _encoder;
    WriterIndexTable _index;    // while the pipeline runs, only its writing thread adds to it
    std::unique_ptr<WriterPipeline> _pipeline;  // the first frame of a pipelined writer starts it
    uint64_t _units = 0;        // edit units handed over
    uint64_t _attempts = 0;     // writes begun, to tell a refused call from a failed write
    Ul _operationalPattern;
    std::vector<Ul> _essenceContainers;
    uint64_t _headerMetadataSize = 0;
    uint64_t _headerRegion = 0;
    uint64_t _bodyStart = 0;
    uint64_t _timedTextDuration = 0;
    std::vector<_Partition> _partitions; // every partition written so far, in file order
    std::map<Uid, uint32_t> _resourceSids;
    std::set<Uid> _resourcesWritten;
    bool _finalized = false;
    bool _failed = false;
};

TrackFileWriter::Impl::Impl(const std::string& path, EssenceKind kind, const HeaderMetadata& essence,
                            const WriterInfo& info, const std::optional<WriterEncryption>& encryption,
                            const WriterOptions& options)
    : _path(path), _filePath(_CheckArguments(path, essence, info, encryption, options)), _kind(kind),
      _layout(WriterLayoutOf(kind)), _pipelined(options.pipelined), _ids(options.reproducibleSeed),
      _file(_filePath, _filePath != path), _index(INDEX_SID, BODY_SID, Rational{})
{
    const uint64_t headerSize = options.headerSize;
    try {
        // Timed-text resources travel in generic-stream partitions whose ids their sub-descriptors name; a
        // resource without a usable id of its own (none, a reserved one, one already taken) gets a free one.
        HeaderMetadata metadata = essence;
        WriterUseKindLabels(kind, metadata);
        std::set<uint32_t> usedSids = {0, BODY_SID, INDEX_SID};
        uint32_t nextSid = FIRST_RESOURCE_SID;
        for (auto& resource : metadata.timedTextResources) {
            if (!usedSids.insert(resource.essenceStreamId).second) {
                while (usedSids.count(nextSid))
                    ++nextSid;
                resource.essenceStreamId = nextSid;
                usedSids.insert(nextSid);
            }
            _resourceSids[resource.ancillaryResourceId] = resource.essenceStreamId;
        }

        Rational editRate;
        if (const Track* track = metadata.EssenceTrack())
            editRate = track->editRate;
        if (!_IsValidRate(editRate))
            editRate = metadata.descriptor->sampleRate;
        if (!_IsValidRate(editRate))
            ThrowWriterError(ResultCode::InvalidParameter, "The essence has no valid edit rate", path);
        if (kind == EssenceKind::Jpeg2000Stereo && metadata.EssenceTrack())
            WriterMarkStereoscopic(info.labelSet, editRate, metadata, _ids);
        _index = WriterIndexTable(INDEX_SID, BODY_SID, editRate);
        _timedTextDuration = metadata.descriptor->containerDuration > 0
                                 ? static_cast<uint64_t>(metadata.descriptor->containerDuration)
                                 : 0;

        WriterHeaderPlan plan;
        plan.operationalPattern = info.labelSet == LabelSet::Interop ? Uls::OP_ATOM_INTEROP : Uls::OP_ATOM_SMPTE;
        plan.essenceContainer = metadata.descriptor->essenceContainer;
        plan.essenceContainers = {Uls::GC_MULTIPLE_WRAPPINGS,
                                  encryption ? Uls::ENCRYPTED_CONTAINER : plan.essenceContainer};
        plan.dataDefinition = _layout.dataDefinition;
        plan.trackName = _layout.trackName;
        plan.filePackageName = _layout.filePackageName;
        plan.trackNumber = _TrackNumber(_layout.elementKey);
        plan.editRate = editRate;
        plan.assetId = info.assetUuid;
        plan.companyName = info.companyName;
        plan.productName = info.productName;
        plan.versionString = info.productVersion;
        plan.platform = info.platform;
        plan.productVersion = _VersionNumbers(info.productVersion);
        plan.toolkitVersion = info.toolkitVersion;
        plan.productUid = info.productUid;
        if (encryption) {
            const Uid contextId = info.contextId.IsNil() ? _ids.Next() : info.contextId;
            plan.encrypted = true;
            plan.contextId = contextId;
            plan.keyId = info.cryptographicKeyId;
            _encoder.emplace(encryption->key, info.labelSet, contextId, info.assetUuid,
                             encryption->iv ? *encryption->iv : RandomInitVector(), encryption->withIntegrityPack);
        }
        plan.descriptors = WriterDescriptorSets(metadata);
        _operationalPattern = plan.operationalPattern;
        _essenceContainers = plan.essenceContainers;
        _header = std::make_unique<WriterHeaderMetadata>(std::move(plan), _ids);

        // Header partition: pack, primer and sets, fill up to the reserved size.
        const Bytes headerMetadata = _header->Serialize(0);
        _headerMetadataSize = headerMetadata.size();
        const uint64_t packSize = _PartitionKlvSize(_essenceContainers.size());
        const uint64_t needed = packSize + headerMetadata.size();
        _headerRegion = std::max<uint64_t>(headerSize, needed + WRITER_MIN_FILL_SIZE);
        _Partition header = _NewPartition(PartitionKind::Header);
        header.pack.status = PartitionStatus::OpenIncomplete;
        header.pack.headerByteCount = _headerRegion - packSize;
        _AppendPartition(header);
        _Emit(headerMetadata);
        _Emit(WriterFillItem(_headerRegion - needed));

        _Partition body = _NewPartition(PartitionKind::Body);
        body.pack.bodySid = BODY_SID;
        _AppendPartition(body);
        _bodyStart = _file.Position();
    } catch (...) {
        // A file created here and left without its header is of no use to anyone.
        try {
            _file.Close();
        } catch (const MxfException&) {
        }
        std::remove(_filePath.c_str());
        throw;
    }
}

TrackFileWriter::Impl::~Impl()
{
    // Threads first: they use the file and the encoder.
    _pipeline.reset();
    // A file that was to appear only when complete must not stay behind half written.
    if (!_finalized && _filePath != _path) {
        try {
            _file.Close();
        } catch (const MxfException&) {
        }
        std::remove(_filePath.c_str());
    }
}

std::string TrackFileWriter::Impl::_CheckArguments(const std::string& path, const HeaderMetadata& essence,
                                                   const WriterInfo& info,
                                                   const std::optional<WriterEncryption>& encryption,
                                                   const WriterOptions& options)
{
    if (info.labelSet == LabelSet::Unknown)
        ThrowWriterError(ResultCode::InvalidParameter, "The label set of the new file is not given", path);
    if (!essence.descriptor)
        ThrowWriterError(ResultCode::InvalidParameter, "No essence descriptor for the new file", path);
    if (encryption && info.cryptographicKeyId.IsNil())
        ThrowWriterError(ResultCode::InvalidParameter, "An encrypted file needs a key id", path);
    if (!options.publishOnFinalize)
        return path;
    // A hidden name beside the final one: same file system, so publishing is a rename.
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const Uid random = Uid::Random();
    return folder + "." + name + "." + ToHex(random.bytes.data(), 8) + ".partial";
}

void TrackFileWriter::Impl::_Publish()
{
    if (std::rename(_filePath.c_str(), _path.c_str()) != 0) {
        const int number = errno;
        ThrowWriterError(ResultCode::FileWrite,
                         std::string("Cannot move the finished file into place: ") + std::strerror(number), _path,
                         number);
    }
    _filePath = _path;
    // The rename itself lives in the folder: flush that too (best effort; not every file system allows it).
    const size_t slash = _path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : _path.substr(0, slash));
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor >= 0) {
        ::fsync(descriptor);
        ::close(descriptor);
    }
}

_Partition TrackFileWriter::Impl::_NewPartition(PartitionKind kind) const
{
    _Partition partition;
    partition.pack.kind = kind;
    partition.pack.status = PartitionStatus::ClosedComplete;
    partition.pack.thisPartition = _file.Position();
    partition.pack.previousPartition = _partitions.empty() ? 0 : _partitions.back().pack.thisPartition;
    partition.pack.operationalPattern = _operationalPattern;
    partition.pack.essenceContainers = _essenceContainers;
    return partition;
}

void TrackFileWriter::Impl::_AppendPartition(const _Partition& partition)
{
    _Emit(_PartitionKlv(partition));
    _partitions.push_back(partition);
}

void TrackFileWriter::Impl::_Emit(const uint8_t* data, size_t size)
{
    ++_attempts;
    _file.Write(data, size);
}

WriterPipeline& TrackFileWriter::Impl::_Pipeline()
{
    if (!_pipeline) {
        _file.EnableWriteBehind();
        _pipeline = std::make_unique<WriterPipeline>(
            _file, _encoder ? &*_encoder : nullptr,
            [this](uint64_t offset) { _index.AddEditUnit(offset - _bodyStart); }, PIPELINE_DEPTH);
    }
    return *_pipeline;
}

void TrackFileWriter::Impl::_RequireKind(bool allowed, const char* operation) const
{
    if (!allowed)
        ThrowWriterError(ResultCode::InvalidState,
                         std::string(operation) + " does not fit a " + EssenceKindName(_kind) + " file", _path);
}

void TrackFileWriter::Impl::_WriteElement(const Ul& key, const uint8_t* data, size_t size)
{
    if (_encoder) {
        _Emit(_encoder->EncodeKlv(key, data, size));
        return;
    }
    _Emit(WriterKlvHeader(key, size));
    _Emit(data, size);
}

void TrackFileWriter::Impl::_WriteUnit(const _Item& first, const _Item* second)
{
    if (_pipelined) {
        ++_attempts;
        WriterPipeline& pipeline = _Pipeline();
        pipeline.Submit(_layout.elementKey, _Own(first), true);
        if (second)
            pipeline.Submit(_layout.rightElementKey, _Own(*second), false);
    } else {
        const uint64_t streamOffset = _file.Position() - _bodyStart;
        _WriteElement(_layout.elementKey, first.data, first.size);
        if (second)
            _WriteElement(_layout.rightElementKey, second->data, second->size);
        _index.AddEditUnit(streamOffset);
    }
    ++_units;
}

Bytes TrackFileWriter::Impl::_Own(const _Item& item)
{
    if (item.given)
        return std::move(*item.given);
    Bytes copy = TakeBuffer();
    copy.assign(item.data, item.data + item.size);
    return copy;
}

void TrackFileWriter::Impl::WriteFrame(const _Item& frame)
{
    _RequireKind(_kind != EssenceKind::Jpeg2000Stereo && _kind != EssenceKind::TimedText, "WriteFrame");
    _WriteUnit(frame, nullptr);
}

void TrackFileWriter::Impl::WriteStereoFrame(const _Item& left, const _Item& right)
{
    _RequireKind(_kind == EssenceKind::Jpeg2000Stereo, "WriteStereoFrame");
    _WriteUnit(left, &right);
}

void TrackFileWriter::Impl::Flush()
{
    if (_pipeline)
        _pipeline->Drain();
}

void TrackFileWriter::Impl::WriteTimedTextXml(const std::string& xml)
{
    _RequireKind(_kind == EssenceKind::TimedText, "WriteTimedTextXml");
    if (_units != 0)
        ThrowWriterError(ResultCode::InvalidState, "The timed-text document is already written", _path);
    const uint64_t streamOffset = _file.Position() - _bodyStart;
    _WriteElement(_layout.elementKey, reinterpret_cast<const uint8_t*>(xml.data()), xml.size());
    _index.AddEditUnit(streamOffset);
    ++_units;
}

void TrackFileWriter::Impl::WriteAncillaryResource(const Uid& resourceId, const uint8_t* data, size_t size)
{
    _RequireKind(_kind == EssenceKind::TimedText, "WriteAncillaryResource");
    if (_units == 0)
        ThrowWriterError(ResultCode::InvalidState, "The timed-text document must come before its resources", _path);
    const auto sid = _resourceSids.find(resourceId);
    if (sid == _resourceSids.end())
        ThrowWriterError(ResultCode::NotFound, "The descriptor lists no resource " + resourceId.ToString(), _path);
    if (!_resourcesWritten.insert(resourceId).second)
        ThrowWriterError(ResultCode::InvalidState, "Resource " + resourceId.ToString() + " is already written", _path);
    _Partition stream = _NewPartition(PartitionKind::Body);
    stream.genericStream = true;
    stream.pack.bodySid = sid->second;
    _AppendPartition(stream);
    _WriteElement(Uls::GENERIC_STREAM_DATA, data, size);
}

void TrackFileWriter::Impl::Finalize()
{
    if (_pipeline) {
        _pipeline->Drain();
        _pipeline.reset();
    }
    const Bytes index = _index.Serialize(_ids);
    _Partition footer = _NewPartition(PartitionKind::Footer);
    footer.pack.footerPartition = footer.pack.thisPartition;
    footer.pack.indexByteCount = index.size();
    footer.pack.indexSid = INDEX_SID;
    _AppendPartition(footer);
    _Emit(index);

    RandomIndexPack rip;
    for (const _Partition& partition : _partitions)
        rip.entries.push_back({partition.pack.bodySid, partition.pack.thisPartition});
    const Bytes ripValue = rip.EncodeValue();
    Bytes ripKlv(Uls::RANDOM_INDEX_PACK.bytes.begin(), Uls::RANDOM_INDEX_PACK.bytes.end());
    Ber::AppendLength(ripKlv, ripValue.size(), 4); // the pack's overall length counts a four-byte length
    ripKlv.insert(ripKlv.end(), ripValue.begin(), ripValue.end());
    _Emit(ripKlv);

    // Now that the footer's place is known, every partition points at it and the header is complete.
    const uint64_t duration = _kind == EssenceKind::TimedText ? _timedTextDuration : _index.EditUnitCount();
    const Bytes headerMetadata = _header->Serialize(duration);
    if (headerMetadata.size() != _headerMetadataSize)
        ThrowWriterError(ResultCode::InvalidState, "The header metadata changed its size", _path);
    for (_Partition& partition : _partitions) {
        partition.pack.footerPartition = footer.pack.thisPartition;
        partition.pack.status = PartitionStatus::ClosedComplete;
        _file.WriteAt(partition.pack.thisPartition, _PartitionKlv(partition));
    }
    _file.WriteAt(_PartitionKlvSize(_essenceContainers.size()), headerMetadata);
    if (_filePath != _path) {
        _file.Sync();
        _file.Close();
        _Publish();
    } else {
        _file.Close();
    }
    _finalized = true;
}

TrackFileWriter::TrackFileWriter(const std::string& path, EssenceKind kind, const HeaderMetadata& essence,
                                 const WriterInfo& info, const std::optional<WriterEncryption>& encryption,
                                 uint64_t headerSize)
    : TrackFileWriter(path, kind, essence, info, encryption, [headerSize] {
          WriterOptions options;
          options.headerSize = headerSize;
          return options;
      }())
{
}

TrackFileWriter::TrackFileWriter(const std::string& path, EssenceKind kind, const HeaderMetadata& essence,
                                 const WriterInfo& info, const std::optional<WriterEncryption>& encryption,
                                 const WriterOptions& options)
{
    try {
        _impl = std::make_unique<Impl>(path, kind, essence, info, encryption, options);
    } catch (MxfException& error) {
        _NameFile(error, path);
        throw;
    }
}

TrackFileWriter::~TrackFileWriter() = default;

void TrackFileWriter::WriteFrame(const uint8_t* data, size_t size)
{
    _impl->Guarded([&] { _impl->WriteFrame(_Item{data, size, nullptr}); });
}

void TrackFileWriter::WriteFrame(Bytes&& data)
{
    _impl->Guarded([&] { _impl->WriteFrame(_Given(data)); });
}

void TrackFileWriter::WriteStereoFrame(const Bytes& left, const Bytes& right)
{
    _impl->Guarded([&] {
        _impl->WriteStereoFrame(_Item{left.data(), left.size(), nullptr}, _Item{right.data(), right.size(), nullptr});
    });
}

void TrackFileWriter::WriteStereoFrame(Bytes&& left, Bytes&& right)
{
    _impl->Guarded([&] { _impl->WriteStereoFrame(_Given(left), _Given(right)); });
}

Bytes TrackFileWriter::TakeBuffer() { return _impl->TakeBuffer(); }

void TrackFileWriter::Flush()
{
    _impl->Guarded([&] { _impl->Flush(); });
}

void TrackFileWriter::WriteTimedTextXml(const std::string& xml)
{
    _impl->Guarded([&] { _impl->WriteTimedTextXml(xml); });
}

void TrackFileWriter::WriteAncillaryResource(const Uid& resourceId, const uint8_t* data, size_t size)
{
    _impl->Guarded([&] { _impl->WriteAncillaryResource(resourceId, data, size); });
}

uint64_t TrackFileWriter::FramesWritten() const { return _impl->FramesWritten(); }

void TrackFileWriter::Finalize()
{
    _impl->Guarded([&] { _impl->Finalize(); });
}

} // namespace Orvane::Mxf
