#pragma once

#include "Mxf/EssenceKind.h"
#include "Mxf/HeaderMetadata.h"
#include "Mxf/TrackFileReader.h"
#include "Mxf/Types.h"
#include "Mxf/WriterEncryption.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Orvane::Mxf {

// How a TrackFileWriter goes about its file.
struct WriterOptions {
    // Room for the header partition; grows when the header metadata needs more.
    std::uint64_t headerSize = 16384;
    // The file appears at its path only when Finalize succeeds, flushed to disk: until then it is written
    // under a temporary name in the same folder, and a writer that goes without Finalize (stopped, failed)
    // removes it. A file already at the path stays untouched until then.
    bool publishOnFinalize = false;
    // Encryption, integrity packs and writing run on worker threads (a small fixed set, with a bounded
    // queue between them), overlapped with the caller's reading of the next frames. The bytes written are
    // those of the sequential writer. A write that fails on a worker is thrown by a later call (the next
    // frame, Flush or Finalize). Timed text is written as it comes.
    bool pipelined = false;
    // Identifiers and dates drawn from this seed instead of the system's random source and clock: two
    // writers with the same seed, IV and input write the same bytes (to compare writers; never for files
    // that leave the machine).
    std::optional<std::uint64_t> reproducibleSeed;
};

// Writes a Digital Cinema track file: OP-Atom, frame-wrapped, one essence container in its own body
// partition, an index table in the footer partition, a random index pack at the end; 64-bit offsets
// throughout. Essence is streamed to disk as it comes; only the index (8 bytes per edit unit) is kept.
//
// Layout: header partition (partition pack, primer, header metadata, fill up to `headerSize`), body
// partition with the essence (timed text: the XML document), one generic-stream partition per timed-text
// ancillary resource, footer partition with the index table segments, random index pack.
//
// The header is written when the file is created and rewritten by Finalize with the final durations, so a
// writer stopped after k frames finalizes into a valid k-frame file. A writer destroyed without Finalize
// leaves the file as far as it got, with its header partition marked open and incomplete.
//
// Every failure throws MxfException (with the details "FilePath" and "Detail").
class TrackFileWriter {
public:
    // Creates the file at `path` and writes its header.
    // - `kind`: the essence (Jpeg2000, Jpeg2000Stereo, Pcm24b48k, Pcm24b96k, TimedText, Atmos,
    //   DCinemaData); Mpeg2 and Unknown are refused (Unsupported).
    // - `essence`: supplies the essence descriptor with its sub-descriptors (JPEG 2000, stereoscopic,
    //   timed-text resources, Atmos, ...) and the edit rate (of its essence track, else the descriptor's
    //   sample rate); for a re-wrap, the source reader's Metadata(). Everything else of it is ignored.
    // - `info`: the new file's writer information and identity: companyName, productName, productVersion
    //   (the version text, e.g. "3.2.1.0"; its numbers also fill the binary ProductVersion), productUid,
    //   toolkitVersion, platform, assetUuid (the file package's material number), labelSet (Interop or
    //   SMPTE: decides the operational-pattern label and the MIC key derivation), and for an encrypted
    //   file cryptographicKeyId and contextId (a nil context id gets a random one). encryptedEssence and
    //   usesHmac are ignored: `encryption` decides.
    // - `encryption`: absent for a plaintext file.
    // - `headerSize`: room for the header partition; grows when the header metadata needs more.
    TrackFileWriter(const std::string& path, EssenceKind kind, const HeaderMetadata& essence, const WriterInfo& info,
                    const std::optional<WriterEncryption>& encryption = std::nullopt, std::uint64_t headerSize = 16384);
    TrackFileWriter(const std::string& path, EssenceKind kind, const HeaderMetadata& essence, const WriterInfo& info,
                    const std::optional<WriterEncryption>& encryption, const WriterOptions& options);
    ~TrackFileWriter();
    TrackFileWriter(const TrackFileWriter&) = delete;
    TrackFileWriter& operator=(const TrackFileWriter&) = delete;

    // One edit unit of a mono picture, sound or data file. A pipelined writer copies the bytes, unless the
    // caller gives its buffer away (Bytes&&).
    void WriteFrame(const std::uint8_t* data, std::size_t size);
    void WriteFrame(const Bytes& data) { WriteFrame(data.data(), data.size()); }
    void WriteFrame(Bytes&& data);
    // One edit unit of a stereoscopic picture file: left, then right codestream.
    void WriteStereoFrame(const Bytes& left, const Bytes& right);
    void WriteStereoFrame(Bytes&& left, Bytes&& right);
    // A buffer a pipelined writer is done with, for the next frame to be read into (its capacity kept, so
    // no frame needs a new allocation); empty when there is none.
    Bytes TakeBuffer();
    // Waits until every frame handed over is in the file; throws the failure of any of them.
    void Flush();
    // Timed text: the XML document; once, before any ancillary resource.
    void WriteTimedTextXml(const std::string& xml);
    // Timed text: one ancillary resource that the descriptor lists (NotFound otherwise), each once.
    void WriteAncillaryResource(const Uid& resourceId, const std::uint8_t* data, std::size_t size);
    void WriteAncillaryResource(const Uid& resourceId, const Bytes& data)
    {
        WriteAncillaryResource(resourceId, data.data(), data.size());
    }

    // Edit units written so far (timed text: 1 once the XML is written).
    std::uint64_t FramesWritten() const;
    // Writes the footer partition with the index, the random index pack and the final header, and closes
    // the file (with publishOnFinalize: flushes it to disk and moves it to its path). Nothing can be written
    // afterwards (InvalidState).
    void Finalize();

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::Mxf
