#pragma once

#include <LibLocker/MxfWrapper.h>

#include "rewrap/IMxfWrapper.h"
#include "rewrap/StreamSha1.h"

#include <Mxf/HeaderMetadata.h>
#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Orvane::LibLocker {

// The re-wrap of one essence kind (see MxfEssenceKinds.h). The source is open from construction until
// Wrap has copied it; the destination exists from Wrap's open onwards.
template <typename Kind>
class _MxfWrapper : public IMxfWrapper {
public:
    // Opens the source, reads its descriptor and writer information and sets up its decryption. Throws
    // AsdcpException ("Opening source file failed." also when the file is not of this kind) or
    // OrvaneException "Source decryption key not available".
    _MxfWrapper(const std::string& sourcePath, const MxfWrapper::AesKey& sourceKey);
    ~_MxfWrapper() override;

    void Wrap(const std::string& destPath, const Orvane::CppUtils::Uuid& assetId,
              const MxfWrapper::AesKey& key) override;
    void SetProgressCallback(MxfProgressCallback callback) override;
    std::string SourceHash() const override { return _sourceHashText; }

private:
    static void _CheckDuration(const Mxf::TrackFileReader& reader);
    void _FillDescriptor();
    // The kind's copy loop; true when the progress callback asked to stop.
    bool _Wrap();
    bool _CopyFrames();
    bool _CopyTimedText();
    void _InitReaderKey(const MxfWrapper::AesKey& key);
    void _InitWriterKey(const MxfWrapper::AesKey& key);
    // Frames to copy: the descriptor's ContainerDuration, or the file's frames when the descriptor has none.
    std::uint32_t _FrameTotal() const;
    // Reports an item; true when the callback asks to stop.
    bool _Report(std::uint32_t current, std::uint32_t total);
    void _WipeEncryption();

    // Hashes the source as the reader reads it; it outlives the reader, which hands it the bytes.
    std::unique_ptr<StreamSha1> _sourceHash;
    std::string _sourceHashText;
    std::unique_ptr<Mxf::TrackFileReader> _reader;
    std::unique_ptr<Mxf::TrackFileWriter> _writer;
    Mxf::HeaderMetadata _descriptor;
    Mxf::WriterInfo _sourceInfo;
    Mxf::WriterInfo _writerInfo;
    MxfProgressCallback _progressCallback;
    // Encryption of the destination: the content key and the file's IV, until the writer has taken them.
    std::optional<Mxf::WriterEncryption> _encryption;
};

} // namespace Orvane::LibLocker
