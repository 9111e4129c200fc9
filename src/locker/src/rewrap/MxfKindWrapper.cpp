#include "rewrap/MxfKindWrapper.h"

#include "rewrap/MxfEssenceKinds.h"
#include "rewrap/MxfLibraryCall.h"

#include <LibLocker/ProductConstants.h>

#include <CppUtils/OrvaneException.h>

#include <Mxf/Crypto.h>
#include <Mxf/MxfException.h>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <limits>

namespace Orvane::LibLocker {

namespace {

const char* const PRODUCT_UUID = "d71b4e29-6a0c-4f53-9e82-3c5fa1b06d47";
const char* const PRODUCT_VERSION = "3.2.1.0";
constexpr std::uint64_t HEADER_SIZE = 16384;

Mxf::Uid _ToUid(const CppUtils::Uuid& id)
{
    Mxf::Uid uid;
    std::copy(id.GetBytes(), id.GetBytes() + CppUtils::Uuid::BYTE_SIZE, uid.bytes.begin());
    return uid;
}

// The key bytes in the MXF library's form, copied in place so that no temporary holds them; the caller
// wipes `contentKey`.
void _CopyKey(const MxfWrapper::AesKey& key, Mxf::ContentKey& contentKey)
{
    std::copy(key.key.begin(), key.key.end(), contentKey.begin());
}

void _Wipe(Mxf::ContentKey& key) { OPENSSL_cleanse(key.data(), key.size()); }

} // namespace

template <typename Kind>
_MxfWrapper<Kind>::_MxfWrapper(const std::string& sourcePath, const MxfWrapper::AesKey& sourceKey)
{
    _sourceHash = std::make_unique<StreamSha1>();
    _reader = CallMxfLibrary("Opening source file failed.", [&] {
        auto reader = std::make_unique<Mxf::TrackFileReader>(sourcePath, _sourceHash.get());
        _CheckDuration(*reader);
        if (!Kind::Opens(reader->Kind()))
            throw Mxf::MxfException(Mxf::ResultCode::Unsupported,
                                    std::string("The file holds ") + Mxf::EssenceKindName(reader->Kind()));
        return reader;
    });
    _FillDescriptor();
    _sourceInfo = CallMxfLibrary("Filling WriterInfo failed.", [&] { return _reader->GetWriterInfo(); });
    if (_sourceInfo.encryptedEssence || _reader->IsEncrypted()) {
        if (sourceKey == MxfWrapper::AesKey::NIL)
            throw CppUtils::OrvaneException("Source decryption key not available");
        _InitReaderKey(sourceKey);
    }
}

// A declared duration that the essence does not match would silently drop (or run out of) frames. Checked
// before the kind, so that a mono and a stereoscopic attempt at one file fail alike.
template <typename Kind>
void _MxfWrapper<Kind>::_CheckDuration(const Mxf::TrackFileReader& reader)
{
    const Mxf::HeaderMetadata& metadata = reader.Metadata();
    if (!metadata.descriptor || reader.Kind() == Mxf::EssenceKind::TimedText)
        return;  // timed text declares the duration of its timeline, not of its items
    const std::int64_t duration = metadata.descriptor->containerDuration;
    const std::uint64_t frames = reader.FrameCount();
    if (duration != 0 && static_cast<std::uint64_t>(duration) != frames)
        throw Mxf::MxfException(Mxf::ResultCode::BadFormat, "ContainerDuration " + std::to_string(duration) +
                                                                " disagrees with the " + std::to_string(frames) +
                                                                " edit units the file holds");
}

template <typename Kind>
_MxfWrapper<Kind>::~_MxfWrapper()
{
    _WipeEncryption();
}

template <typename Kind>
void _MxfWrapper<Kind>::SetProgressCallback(MxfProgressCallback callback)
{
    _progressCallback = std::move(callback);
}

template <typename Kind>
void _MxfWrapper<Kind>::_FillDescriptor()
{
    CallMxfLibrary(Kind::DESCRIPTOR_FAILURE, [&] {
        const Mxf::EssenceDescriptor& descriptor = _reader->Descriptor();
        if (!Kind::Describes(descriptor))
            throw Mxf::MxfException(Mxf::ResultCode::Unsupported, "The essence descriptor does not fit the essence");
        if (descriptor.containerDuration < 0 ||
            descriptor.containerDuration > std::numeric_limits<std::uint32_t>::max())
            throw Mxf::MxfException(Mxf::ResultCode::BadFormat,
                                    "ContainerDuration " + std::to_string(descriptor.containerDuration));
        _descriptor = _reader->Metadata();
    });
}

template <typename Kind>
void _MxfWrapper<Kind>::_InitReaderKey(const MxfWrapper::AesKey& key)
{
    Mxf::ContentKey contentKey;
    _CopyKey(key, contentKey);
    try {
        // Integrity packs are checked whenever the source has them: a damaged or tampered frame must not
        // come out of the re-wrap with a fresh, valid MIC.
        CallMxfLibrary("Initializing reader key failed",
                       [&] { _reader->SetDecryptionKey(contentKey, _sourceInfo.usesHmac); });
    } catch (...) {
        _Wipe(contentKey);
        throw;
    }
    _Wipe(contentKey);
}

template <typename Kind>
void _MxfWrapper<Kind>::_InitWriterKey(const MxfWrapper::AesKey& key)
{
    _WipeEncryption();
    _encryption.emplace();
    _CopyKey(key, _encryption->key);
    // The cipher must take the key before the destination is created.
    CallMxfLibrary("Initializing writer key failed", [&] {
        const std::uint8_t probe[1] = {0};
        Mxf::FrameEncryptor(_encryption->key).Encrypt(probe, sizeof probe, 0, Mxf::InitVector{});
    });

    // One IV per file; every later triplet chains from the one before it.
    const auto now = static_cast<std::uint32_t>(std::time(nullptr));
    RAND_seed(&now, sizeof now);
    Mxf::InitVector iv;
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        throw CppUtils::OrvaneException("Initialization Vector creation failed");
    _encryption->iv = iv;

    // The MIC key derives from the content key the way the file's label set (the source's) calls for.
    CallMxfLibrary("Initializing HMAC Writer key failed.", [&] {
        if (_writerInfo.labelSet == Mxf::LabelSet::Unknown)
            throw Mxf::MxfException(Mxf::ResultCode::Unsupported, "The source has neither Interop nor SMPTE labels");
        Mxf::MicKey micKey = Mxf::HmacContext::DeriveMicKey(_encryption->key, _writerInfo.labelSet);
        OPENSSL_cleanse(micKey.data(), micKey.size());
    });

    _writerInfo.encryptedEssence = true;
    _writerInfo.usesHmac = true;
    _writerInfo.cryptographicKeyId = _ToUid(key.id);
}

template <typename Kind>
void _MxfWrapper<Kind>::_WipeEncryption()
{
    if (!_encryption)
        return;
    _Wipe(_encryption->key);
    _encryption.reset();
}

template <typename Kind>
void _MxfWrapper<Kind>::Wrap(const std::string& destPath, const CppUtils::Uuid& assetId,
                             const MxfWrapper::AesKey& key)
{
    if (!_reader)
        throw CppUtils::InvalidOperationException("The source MXF file has already been re-wrapped");

    _writerInfo.assetUuid = _ToUid(assetId);
    _writerInfo.labelSet = _sourceInfo.labelSet;
    _writerInfo.productUid = _ToUid(CppUtils::Uuid(PRODUCT_UUID));
    _writerInfo.productName = PRODUCT_NAME;
    _writerInfo.productVersion = PRODUCT_VERSION;
    _writerInfo.companyName = COMPANY_NAME;
    if (key == MxfWrapper::AesKey::NIL) {
        _WipeEncryption();
        _writerInfo.encryptedEssence = false;
        _writerInfo.usesHmac = false;
        _writerInfo.cryptographicKeyId = Mxf::Uid();
    } else {
        _InitWriterKey(key);
    }

    if constexpr (Kind::LOOP == MxfCopyLoop::Refused) {
        _WipeEncryption();
        throw CppUtils::NotSupportedException("MPEG wrapping not supported");
    } else {
        // The file appears at destPath only once complete: a stopped or failed copy leaves nothing there
        // that could pass for a finished (short) track file.
        Mxf::WriterOptions options;
        options.headerSize = HEADER_SIZE;
        options.publishOnFinalize = true;
        // Encryption and writing overlap with reading the next frames, on the writer's threads.
        options.pipelined = true;
        try {
            _writer = CallMxfLibrary("Opening MXF writer failed.", [&] {
                return std::make_unique<Mxf::TrackFileWriter>(destPath, _reader->Kind(), _descriptor, _writerInfo,
                                                              _encryption, options);
            });
        } catch (...) {
            _WipeEncryption();
            throw;
        }
        _WipeEncryption();  // the writer holds its own copy from here on

        try {
            const bool stopped = _Wrap();
            // Frames still on their way to the file fail as frame writes.
            if (!stopped)
                CallMxfLibrary("Writing frame failed", [&] { _writer->Flush(); });
            // The hash gets what the copy did not read: the rest of the file after the last item.
            CallMxfLibrary("Closing MXF reader failed.", [&] {
                if (!stopped)
                    _reader->FinishStream();
                _reader.reset();
            });
            if (stopped) {
                _writer.reset();  // drops the unfinished file
            } else {
                CallMxfLibrary("Closing MXF writer failed.", [&] { _writer->Finalize(); });
                _sourceHashText = _sourceHash->Finish();
            }
            _sourceHash.reset();
        } catch (...) {
            _writer.reset();
            throw;
        }
    }
}

template <typename Kind>
bool _MxfWrapper<Kind>::_Wrap()
{
    if constexpr (Kind::LOOP == MxfCopyLoop::TimedText)
        return _CopyTimedText();
    else
        return _CopyFrames();
}

template <typename Kind>
std::uint32_t _MxfWrapper<Kind>::_FrameTotal() const
{
    const std::int64_t duration = _descriptor.descriptor->containerDuration;
    if (duration > 0)
        return static_cast<std::uint32_t>(duration);
    // No duration in the descriptor is no reason to drop the file's frames.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(_reader->FrameCount(),
                                                              std::numeric_limits<std::uint32_t>::max()));
}

template <typename Kind>
bool _MxfWrapper<Kind>::_Report(std::uint32_t current, std::uint32_t total)
{
    bool stop = false;
    if (_progressCallback)
        _progressCallback(current, total, stop);
    return stop;
}

template <typename Kind>
bool _MxfWrapper<Kind>::_CopyFrames()
{
    if constexpr (Kind::LOOP == MxfCopyLoop::Frames || Kind::LOOP == MxfCopyLoop::StereoFrames) {
        const std::uint32_t total = _FrameTotal();
        for (std::uint32_t frame = 0; frame < total; ++frame) {
            // Frames are read into buffers the writer is done with and handed over; the writer's threads
            // encrypt and write them while the next ones are read. A bounded number is in flight.
            if constexpr (Kind::LOOP == MxfCopyLoop::StereoFrames) {
                Mxf::Bytes left = _writer->TakeBuffer();
                Mxf::Bytes right = _writer->TakeBuffer();
                CallMxfLibrary("Reading frame failed.",
                               [&] { _reader->ReadStereoFrameInto(frame, left, right, Kind::FRAME_CAPACITY); });
                CallMxfLibrary("Writing frame failed",
                               [&] { _writer->WriteStereoFrame(std::move(left), std::move(right)); });
            } else {
                Mxf::Bytes buffer = _writer->TakeBuffer();
                CallMxfLibrary("Reading frame failed.",
                               [&] { _reader->ReadFrameInto(frame, buffer, Kind::FRAME_CAPACITY); });
                CallMxfLibrary("Writing frame failed", [&] { _writer->WriteFrame(std::move(buffer)); });
            }
            if (_Report(frame + 1, total))
                return true;
        }
    }
    return false;
}

template <typename Kind>
bool _MxfWrapper<Kind>::_CopyTimedText()
{
    // Only the timed-text kind has resources (and the constants for them).
    if constexpr (Kind::LOOP == MxfCopyLoop::TimedText) {
        const std::string xml =
            CallMxfLibrary("Reading subtitle resource failed", [&] { return _reader->ReadTimedTextXml(); });
        CallMxfLibrary("Writing subtitle resource failed", [&] { _writer->WriteTimedTextXml(xml); });

        const std::vector<Mxf::AncillaryResourceInfo> resources = _reader->AncillaryResources();
        const auto total = static_cast<std::uint32_t>(resources.size());
        for (std::uint32_t number = 1; number <= total; ++number) {
            const Mxf::AncillaryResourceInfo& resource = resources[number - 1];
            const std::size_t capacity = resource.mimeType == Kind::FONT_MIME_TYPE ? Kind::FONT_CAPACITY
                                                                                   : Kind::RESOURCE_CAPACITY;
            const Mxf::Bytes buffer = CallMxfLibrary("Reading subtitle ancillary resource failed", [&] {
                return _reader->ReadAncillaryResource(resource.resourceId, capacity);
            });
            CallMxfLibrary("Writing subtitle ancillary resource failed",
                           [&] { _writer->WriteAncillaryResource(resource.resourceId, buffer); });
            if (_Report(number, total))
                return true;
        }
    }
    return false;
}

template class _MxfWrapper<Jpeg2000Essence>;
template class _MxfWrapper<StereoJpeg2000Essence>;
template class _MxfWrapper<PcmEssence>;
template class _MxfWrapper<TimedTextEssence>;
template class _MxfWrapper<AtmosEssence>;
template class _MxfWrapper<Mpeg2Essence>;

} // namespace Orvane::LibLocker
