#pragma once

#include "Mxf/EssenceKind.h"
#include "Mxf/Types.h"
#include "Mxf/Ul.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct evp_mac_st;

namespace Orvane::Mxf {

// AES-128 essence encryption and HMAC-SHA1 integrity packs of SMPTE 429-6 track files.

using ContentKey = std::array<std::uint8_t, 16>;
using InitVector = std::array<std::uint8_t, 16>;
using MicKey = std::array<std::uint8_t, 16>;
using Mic = std::array<std::uint8_t, 20>;

// The values of one encrypted triplet (the value of a KLV with key Uls::ENCRYPTED_TRIPLET).
// encryptedSourceValue = IV (16) + encrypted check value (16) + plaintext prefix (plaintextOffset bytes)
// + ciphertext of the rest, padded to whole blocks.
struct EncryptedTriplet {
    Uid contextId;
    std::uint64_t plaintextOffset = 0;
    Ul sourceKey;                        // key of the essence element that was encrypted
    std::uint64_t sourceLength = 0;      // length of the plaintext essence
    Bytes encryptedSourceValue;
    bool hasIntegrityPack = false;       // track file id, sequence number and MIC present
    Uid trackFileId;
    std::uint64_t sequenceNumber = 0;    // 1 for the first triplet of the file
    Mic mic{};

    // Parses a triplet value. Throws MxfException (BadFormat) on any inconsistency.
    static EncryptedTriplet Parse(const std::uint8_t* data, std::size_t size);
    // The triplet value with 4-byte BER lengths (the form AS-DCP writers use).
    Bytes Encode() const;
    // The initialization vector: the first 16 bytes of the encrypted source value.
    InitVector Iv() const;
};

// The check value that follows the IV: "CHUKCHUKCHUKCHUK" encrypted.
extern const std::array<std::uint8_t, 16> CHECK_VALUE_PLAINTEXT;

// AES-128-CBC encryption of one essence element into an encrypted source value.
class FrameEncryptor {
public:
    explicit FrameEncryptor(const ContentKey& key);

    // IV + encrypted check value + the first `plaintextOffset` bytes in clear + the rest encrypted
    // (CBC continuing from the check value), padded with 0x00, 0x01, ... to a whole block (a full block
    // when the rest is already a multiple of 16). Throws MxfException (InvalidParameter, CryptoFailure).
    Bytes Encrypt(const std::uint8_t* plaintext, std::size_t size, std::uint64_t plaintextOffset,
                  const InitVector& iv) const;
    // The same into `out`, which holds EncryptedSize(size, plaintextOffset) bytes.
    void EncryptInto(std::uint8_t* out, const std::uint8_t* plaintext, std::size_t size,
                     std::uint64_t plaintextOffset, const InitVector& iv) const;
    // Size of the encrypted source value for `size` plaintext bytes.
    static std::uint64_t EncryptedSize(std::uint64_t size, std::uint64_t plaintextOffset);

    FrameEncryptor(const FrameEncryptor&) = default;
    FrameEncryptor& operator=(const FrameEncryptor&) = default;
    ~FrameEncryptor();  // wipes the key

private:
    ContentKey _key;
};

// AES-128-CBC decryption of encrypted source values.
class FrameDecryptor {
public:
    explicit FrameDecryptor(const ContentKey& key);

    // True when the check value decrypts to CHECK_VALUE_PLAINTEXT with this key.
    bool CheckValueMatches(const Bytes& encryptedSourceValue) const;
    // The plaintext essence (sourceLength bytes). Throws MxfException: WrongKey when the check value does
    // not decrypt, BadFormat when the sizes do not fit, CryptoFailure on a library error.
    Bytes Decrypt(const EncryptedTriplet& triplet) const;

    FrameDecryptor(const FrameDecryptor&) = default;
    FrameDecryptor& operator=(const FrameDecryptor&) = default;
    ~FrameDecryptor();  // wipes the key

private:
    ContentKey _key;
};

// HMAC-SHA1 message integrity codes of the integrity packs.
class HmacContext {
public:
    // Derives the MIC key from the content key the way the label set calls for (SMPTE: FIPS 186-2
    // general-purpose generator; Interop: SHA-1 of key and a fixed salt). Unknown counts as SMPTE.
    HmacContext(const ContentKey& key, LabelSet labels);

    static MicKey DeriveMicKey(const ContentKey& key, LabelSet labels);

    // MIC over the encrypted source value, the track file id and the sequence number, each with the
    // BER length that precedes it in the triplet, and the MIC's own length.
    Mic Compute(const Bytes& encryptedSourceValue, const Uid& trackFileId, std::uint64_t sequenceNumber) const;
    Mic Compute(const std::uint8_t* encryptedSourceValue, std::size_t size, const Uid& trackFileId,
                std::uint64_t sequenceNumber) const;
    Mic Compute(const EncryptedTriplet& triplet) const;
    // True when the triplet's MIC matches (constant-time comparison); false without an integrity pack.
    bool Verify(const EncryptedTriplet& triplet) const;

    HmacContext(const HmacContext&) = default;
    HmacContext& operator=(const HmacContext&) = default;
    ~HmacContext();  // wipes the MIC key

private:
    MicKey _micKey;
    std::shared_ptr<evp_mac_st> _mac;  // the HMAC implementation, fetched once
};

// Where a triplet from TripletEncoder::EncryptKlvInto has the parts its integrity pack covers.
struct TripletSeal {
    std::size_t esvOffset = 0;         // the encrypted source value in the KLV buffer
    std::size_t esvSize = 0;
    std::uint64_t sequenceNumber = 0;
};

// Turns plaintext essence elements into complete encrypted-triplet KLV packets, one after another, with
// sequence numbers from 1. Each element's IV is the last ciphertext block of the element before it; the
// first element uses the IV given here (one random IV per file).
class TripletEncoder {
public:
    TripletEncoder(const ContentKey& key, LabelSet labels, const Uid& contextId, const Uid& trackFileId,
                   const InitVector& firstIv, bool withIntegrityPack = true);

    // Key, BER length (4 bytes, more when needed) and value of the triplet that encrypts `size` bytes of
    // the element whose key is `sourceKey`, built in one buffer.
    Bytes EncodeKlv(const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                    std::uint64_t plaintextOffset = 0);
    // EncodeKlv in two steps, for a pipeline: EncryptKlvInto writes the whole packet into `out` (reusing its
    // capacity) with the MIC left zero; it is the chained part (IV, sequence number) and runs in element
    // order. SealKlv then computes the MIC; it changes no state of the encoder, so it may run on another
    // thread, for any triplet, while the next ones are encrypted.
    TripletSeal EncryptKlvInto(Bytes& out, const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                               std::uint64_t plaintextOffset = 0);
    void SealKlv(Bytes& out, const TripletSeal& seal) const;
    bool WithIntegrityPack() const { return _withIntegrityPack; }
    // The triplet itself, for callers that write the KLV themselves.
    EncryptedTriplet Encode(const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                            std::uint64_t plaintextOffset = 0);
    // The triplet key written (Uls::ENCRYPTED_TRIPLET for both label sets).
    const Ul& TripletKey() const { return _tripletKey; }
    std::uint64_t NextSequenceNumber() const { return _sequenceNumber; }

private:
    FrameEncryptor _encryptor;
    HmacContext _hmac;
    Ul _tripletKey;
    Uid _contextId;
    Uid _trackFileId;
    InitVector _nextIv;
    bool _withIntegrityPack;
    std::uint64_t _sequenceNumber = 1;
};

// A fresh random IV from OpenSSL; throws MxfException (CryptoFailure).
InitVector RandomInitVector();
// Parses 32 hex digits into a content key; throws MxfException (InvalidParameter).
ContentKey ContentKeyFromHex(const std::string& hex);

} // namespace Orvane::Mxf
