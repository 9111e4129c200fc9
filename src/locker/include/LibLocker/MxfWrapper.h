#pragma once

#include <CppUtils/Uuid.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Orvane::LibLocker {

// Progress of a re-wrap: items written so far (frames, stereoscopic pairs or timed-text resources) out of
// `total`. Setting `stop` ends the copy after the item just written; no file is left at the destination.
using MxfProgressCallback = std::function<void(std::uint32_t current, std::uint32_t total, bool& stop)>;

// Copies one MXF track file of a DCP into a new track file, item by item: same essence and descriptor, a
// new asset id, this program's writer information and, with a content key, AES-128 encryption of every
// item with an HMAC integrity pack. JPEG 2000 (mono and stereoscopic), PCM, timed text and Atmos files are
// re-wrapped; MPEG-2 and unknown essence are refused.
//
// Use: construct, SetProgressCallback, Wrap once, destroy. Failures throw Orvane::CppUtils::OrvaneException
// (AsdcpException when the MXF library refused a step).
class MxfWrapper {
public:
    // A content key: its id (written as the file's CryptographicKeyID) and the AES-128 key bytes. A nil id
    // means "no key", whatever the bytes hold. Every copy wipes its key bytes when it goes.
    struct AesKey {
        static constexpr std::size_t KEY_SIZE = 16;

        Orvane::CppUtils::Uuid id;
        std::array<std::uint8_t, KEY_SIZE> key{};

        // Nil id, zero key: re-wrap without encryption, or a source that is not encrypted.
        static const AesKey NIL;

        ~AesKey();
        // Compares the ids only.
        bool operator==(const AesKey& other) const { return id == other.id; }
        bool operator!=(const AesKey& other) const { return !(*this == other); }
    };

    // Opens the source and picks the wrapper of its essence kind. `sourceKey` decrypts an encrypted source
    // (AesKey::NIL: none, and such a source is refused); a plaintext source ignores it.
    MxfWrapper(const std::string& sourcePath, const AesKey& sourceKey);
    ~MxfWrapper();
    MxfWrapper(const MxfWrapper&) = delete;
    MxfWrapper& operator=(const MxfWrapper&) = delete;

    // Replaces the progress callback. Without one the copy runs without reports.
    void SetProgressCallback(MxfProgressCallback callback);
    // Writes the re-wrapped file at `destPath` with `assetId` as its AssetUUID, encrypted unless `key` is
    // AesKey::NIL. The file appears at `destPath` only when complete (written under a temporary name beside
    // it, flushed to disk, then renamed). Returns when the copy is complete, or when the callback asked to
    // stop: then nothing is left at `destPath`, as after a failure.
    void Wrap(const std::string& destPath, const Orvane::CppUtils::Uuid& assetId, const AesKey& key);
    // The SHA-1 of the whole source file, every byte as the copy read it (bytes it passes over are read
    // for the hash alone), in the form PKLs carry (Base64, 28 characters). Each piece is hashed by the
    // copy's reading as soon as it is read. Empty until a Wrap has copied everything.
    std::string SourceHash() const;

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
