/*
 * Encrypts and decrypts essence elements with AES-128-CBC, derives the HMAC-SHA1 MIC key from the
 * content key in the way the label set calls for, and reads and writes the encrypted KLV triplet
 * with its optional integrity pack. FrameEncryptor lays out an encrypted source value as the IV,
 * the encrypted check value, the clear prefix, then CBC ciphertext ending in a padding block;
 * FrameDecryptor tests the check value and undoes that layout. TripletEncoder joins an encryptor
 * and an HmacContext and carries the IV chain and the sequence number from one call to the next,
 * so the order of its calls is the order of the elements in the file. EncryptKlvInto writes a
 * whole triplet with a zeroed MIC and SealKlv fills that MIC in later. Key material held in locals
 * and members is wiped with OPENSSL_cleanse before it is released.
 */
#include "Mxf/Crypto.h"

#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace Orvane::Mxf {

// The known plaintext that fills the second block of every encrypted source value; a decryptor
// that recovers it from that block knows it holds the right key before it decrypts the body.
const std::array<std::uint8_t, 16> CHECK_VALUE_PLAINTEXT{'C', 'H', 'U', 'K', 'C', 'H', 'U', 'K',
                                                         'C', 'H', 'U', 'K', 'C', 'H', 'U', 'K'};

namespace {

constexpr std::size_t BLOCK = 16;
// Every encrypted source value starts with these 32 bytes: the 16-byte IV in the clear, then the
// check value encrypted under it.
constexpr std::size_t HEADER_SIZE = 32;  // IV + check value

// Salt of the Interop MIC key derivation.
constexpr std::uint8_t INTEROP_MIC_SALT[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                               0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};

struct CipherCtxDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxDeleter>;

// Padding is switched off because EncryptInto builds its own final block. As a result, every EVP
// update must be a whole number of 16-byte blocks. On a failed set-up, the unique_ptr frees the
// context before the throw.
CipherCtx _NewCipher(const ContentKey& key, const std::uint8_t* iv, bool encrypt)
{
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1)
        throw MxfException(ResultCode::CryptoFailure, "AES-128-CBC set-up failed");
    return ctx;
}

// Callers only pass multiples of 16, and CHUNK is one too. This keeps every piece block-aligned,
// so with padding off EVP writes exactly as many bytes as it reads; any other count is treated as
// a failure.
void _Update(EVP_CIPHER_CTX* ctx, std::uint8_t* out, const std::uint8_t* in, std::size_t size)
{
    // EVP takes int sizes; feed large frames in pieces (CBC state carries over).
    const std::size_t CHUNK = 1 << 30;
    while (size > 0) {
        std::size_t piece = size < CHUNK ? size : CHUNK;
        int written = 0;
        if (EVP_CipherUpdate(ctx, out, &written, in, static_cast<int>(piece)) != 1 ||
            static_cast<std::size_t>(written) != piece)
            throw MxfException(ResultCode::CryptoFailure, "AES-128-CBC failed");
        out += piece;
        in += piece;
        size -= piece;
    }
}

// The SHA-1 compression function on one 64-byte block from the standard initial state (FIPS 180).
std::array<std::uint8_t, 20> _Sha1Compress(const std::uint8_t block[64])
{
    // The raw compression function is needed because the SMPTE derivation hashes an unpadded
    // 64-byte block with no length suffix, which a standard SHA-1 digest call would not do.
    auto rol = [](std::uint32_t x, int s) { return (x << s) | (x >> (32 - s)); };
    std::uint32_t h[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};
    std::uint32_t w[80];
    // Message words are read big-endian. The schedule then expands them to 80 words with a one-bit
    // left rotation.
    for (int i = 0; i < 16; ++i)
        w[i] = std::uint32_t(block[4 * i]) << 24 | std::uint32_t(block[4 * i + 1]) << 16 |
               std::uint32_t(block[4 * i + 2]) << 8 | block[4 * i + 3];
    for (int i = 16; i < 80; ++i) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        std::uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5a827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ed9eba1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8f1bbcdc;
        } else {
            f = b ^ c ^ d;
            k = 0xca62c1d6;
        }
        std::uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    // The round result is added to the initial state (the Davies–Meyer feed-forward). The five
    // words are then written out big-endian as the 20-byte result.
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    std::array<std::uint8_t, 20> out{};
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = static_cast<std::uint8_t>(h[i] >> (24 - 8 * j));
    return out;
}

// FIPS 186-2 (change notice 1) general-purpose random generator with b = 160, seeded with the content
// key; the MIC key is the first 16 bytes of its second output.
MicKey _DeriveSmpteMicKey(const ContentKey& key)
{
    // The 16-byte content key is zero-extended to the 160-bit XKEY, and each hashed block is that
    // key followed by zeros up to 64 bytes.
    std::uint8_t xkey[20] = {};
    std::memcpy(xkey, key.data(), key.size());
    std::uint8_t block[64] = {};
    std::memcpy(block, xkey, 20);
    auto x0 = _Sha1Compress(block);
    // xkey = (1 + xkey + x0) mod 2^160
    unsigned carry = 1;
    // A big-endian addition from the last byte to the first. The carry out of byte 0 is dropped,
    // which gives the reduction mod 2^160. The first output x0 only serves to advance XKEY.
    for (int i = 19; i >= 0; --i) {
        unsigned sum = unsigned(xkey[i]) + x0[i] + carry;
        xkey[i] = static_cast<std::uint8_t>(sum);
        carry = sum >> 8;
    }
    std::memset(block, 0, sizeof block);
    std::memcpy(block, xkey, 20);
    auto x1 = _Sha1Compress(block);
    // The second output is 20 bytes; only its first 16 become the MIC key.
    MicKey micKey{};
    std::memcpy(micKey.data(), x1.data(), micKey.size());
    OPENSSL_cleanse(xkey, sizeof xkey);
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(x0.data(), x0.size());
    OPENSSL_cleanse(x1.data(), x1.size());
    return micKey;
}

MicKey _DeriveInteropMicKey(const ContentKey& key)
{
    // The Interop MIC key is the first 16 bytes of SHA-1 over the content key followed by the
    // fixed salt.
    std::uint8_t input[32];
    std::memcpy(input, key.data(), 16);
    std::memcpy(input + 16, INTEROP_MIC_SALT, 16);
    std::uint8_t digest[SHA_DIGEST_LENGTH];
    if (!EVP_Digest(input, sizeof input, digest, nullptr, EVP_sha1(), nullptr))
        throw MxfException(ResultCode::CryptoFailure, "SHA-1 failed");
    MicKey micKey{};
    std::memcpy(micKey.data(), digest, micKey.size());
    OPENSSL_cleanse(input, sizeof input);
    OPENSSL_cleanse(digest, sizeof digest);
    return micKey;
}

// Reads one BER-length-prefixed item and returns a pointer into the caller's buffer, which stays
// valid only while that buffer lives. An expected of 0 would accept any length; a length that
// differs from a nonzero expected, or that runs past the end, throws BadFormat.
const std::uint8_t* _Field(ByteReader& reader, std::size_t expected, const char* name)
{
    std::uint64_t length = 0;
    std::size_t used = Ber::DecodeLength(reader.Current(), reader.Remaining(), length);
    reader.Skip(used);
    if (expected && length != expected)
        throw MxfException(ResultCode::BadFormat, std::string("Encrypted triplet: bad length of ") + name);
    if (length > reader.Remaining())
        throw MxfException(ResultCode::BadFormat, std::string("Encrypted triplet: truncated ") + name);
    const std::uint8_t* field = reader.Current();
    reader.Skip(static_cast<std::size_t>(length));
    return field;
}

// Example: bytes 00 00 00 00 00 00 01 00 give 256.
std::uint64_t _BigEndian64(const std::uint8_t* data)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | data[i];
    return value;
}

// The fixed-size items of a triplet, each behind a four-byte BER length.
void _AppendItem(Bytes& out, const Uid& value)
{
    // Each fixed item gets a four-byte length whatever its value. This keeps the size of every
    // item known in advance, which the valueSize sum in EncryptKlvInto depends on.
    Ber::AppendLength(out, 16, 4);
    ByteWriter(out).WriteUid(value);
}

void _AppendItem(Bytes& out, const Ul& value)
{
    Ber::AppendLength(out, 16, 4);
    ByteWriter(out).WriteUl(value);
}

void _AppendItem(Bytes& out, std::uint64_t value)
{
    Ber::AppendLength(out, 8, 4);
    ByteWriter(out).U64(value);
}

// The items in front of the encrypted source value.
void _AppendTripletHead(Bytes& out, const Uid& contextId, std::uint64_t plaintextOffset, const Ul& sourceKey,
                        std::uint64_t sourceLength)
{
    _AppendItem(out, contextId);
    _AppendItem(out, plaintextOffset);
    _AppendItem(out, sourceKey);
    _AppendItem(out, sourceLength);
}

// The integrity pack up to its MIC: track file id, sequence number, then the MIC's length.
void _AppendIntegrityPackHead(Bytes& out, const Uid& trackFileId, std::uint64_t sequenceNumber)
{
    // These bytes end with the MIC's length, so the HMAC in Compute can cover exactly what
    // precedes the MIC.
    _AppendItem(out, trackFileId);
    _AppendItem(out, sequenceNumber);
    Ber::AppendLength(out, 20, 4);
}

} // namespace

// Fields must come in the order context id, plaintext offset, source key, source length, encrypted
// source value. Each fixed field must have its exact length.
EncryptedTriplet EncryptedTriplet::Parse(const std::uint8_t* data, std::size_t size)
{
    EncryptedTriplet triplet;
    ByteReader reader(data, size);
    const std::uint8_t* field = _Field(reader, 16, "ContextID");
    std::copy(field, field + 16, triplet.contextId.bytes.begin());
    triplet.plaintextOffset = _BigEndian64(_Field(reader, 8, "PlaintextOffset"));
    field = _Field(reader, 16, "SourceKey");
    std::copy(field, field + 16, triplet.sourceKey.bytes.begin());
    triplet.sourceLength = _BigEndian64(_Field(reader, 8, "SourceLength"));
    {
        std::uint64_t length = 0;
        std::size_t used = Ber::DecodeLength(reader.Current(), reader.Remaining(), length);
        reader.Skip(used);
        if (length > reader.Remaining())
            throw MxfException(ResultCode::BadFormat, "Encrypted triplet: truncated EncryptedSourceValue");
        // The encrypted source value is copied, so the triplet no longer depends on the input
        // buffer.
        triplet.encryptedSourceValue.assign(reader.Current(), reader.Current() + length);
        reader.Skip(static_cast<std::size_t>(length));
    }
    if (triplet.encryptedSourceValue.size() < HEADER_SIZE)
        throw MxfException(ResultCode::BadFormat, "Encrypted triplet: EncryptedSourceValue too short");
    // The integrity pack is optional and is taken to be present exactly when bytes remain after
    // the encrypted source value. Once it is read, nothing may follow.
    if (reader.Remaining() > 0) {
        field = _Field(reader, 16, "TrackFileID");
        std::copy(field, field + 16, triplet.trackFileId.bytes.begin());
        triplet.sequenceNumber = _BigEndian64(_Field(reader, 8, "SequenceNumber"));
        field = _Field(reader, 20, "MIC");
        std::copy(field, field + 20, triplet.mic.begin());
        triplet.hasIntegrityPack = true;
        if (reader.Remaining() > 0) throw MxfException(ResultCode::BadFormat, "Encrypted triplet: trailing bytes");
    }
    return triplet;
}

Bytes EncryptedTriplet::Encode() const
{
    Bytes out;
    // The extra 140 bytes cover the fixed items: 64 in front of the value, 56 for the integrity
    // pack, and the value's own BER length.
    out.reserve(encryptedSourceValue.size() + 140);
    ByteWriter writer(out);
    _AppendTripletHead(out, contextId, plaintextOffset, sourceKey, sourceLength);
    Ber::AppendLength(out, encryptedSourceValue.size());
    writer.WriteBytes(encryptedSourceValue);
    if (hasIntegrityPack) {
        _AppendIntegrityPackHead(out, trackFileId, sequenceNumber);
        writer.WriteBytes(mic.data(), mic.size());
    }
    return out;
}

InitVector EncryptedTriplet::Iv() const
{
    InitVector iv{};
    // If the value is shorter than an IV, the result stays all zeros.
    if (encryptedSourceValue.size() >= iv.size())
        std::copy(encryptedSourceValue.begin(), encryptedSourceValue.begin() + iv.size(), iv.begin());
    return iv;
}

FrameEncryptor::FrameEncryptor(const ContentKey& key) : _key(key) {}

// The padding is always 1 to 16 bytes, so a part that is already block-aligned gains a whole
// block. Example: size 100, offset 0 gives rest 100, padding 12, and 32 + 100 + 12 = 144 bytes.
std::uint64_t FrameEncryptor::EncryptedSize(std::uint64_t size, std::uint64_t plaintextOffset)
{
    std::uint64_t rest = size - plaintextOffset;
    return HEADER_SIZE + plaintextOffset + rest + (BLOCK - rest % BLOCK);
}

Bytes FrameEncryptor::Encrypt(const std::uint8_t* plaintext, std::size_t size, std::uint64_t plaintextOffset,
                              const InitVector& iv) const
{
    if (plaintextOffset > size)
        throw MxfException(ResultCode::InvalidParameter, "Plaintext offset beyond the essence");
    Bytes out(static_cast<std::size_t>(EncryptedSize(size, plaintextOffset)));
    EncryptInto(out.data(), plaintext, size, plaintextOffset, iv);
    return out;
}

// The out buffer must hold EncryptedSize(size, plaintextOffset) bytes. The clear prefix is copied
// in between but stays outside the CBC chain, so the body's chain continues straight from the
// encrypted check value.
void FrameEncryptor::EncryptInto(std::uint8_t* out, const std::uint8_t* plaintext, std::size_t size,
                                 std::uint64_t plaintextOffset, const InitVector& iv) const
{
    if (plaintextOffset > size)
        throw MxfException(ResultCode::InvalidParameter, "Plaintext offset beyond the essence");
    std::size_t clear = static_cast<std::size_t>(plaintextOffset);
    std::size_t rest = size - clear;
    std::size_t padding = BLOCK - rest % BLOCK;
    std::memcpy(out, iv.data(), iv.size());
    CipherCtx ctx = _NewCipher(_key, iv.data(), true);
    _Update(ctx.get(), out + BLOCK, CHECK_VALUE_PLAINTEXT.data(), BLOCK);
    if (clear) std::memcpy(out + HEADER_SIZE, plaintext, clear);
    std::uint8_t* body = out + HEADER_SIZE + clear;
    // Continuing the example of 100 bytes: whole is 96 and tail is 4. The last block holds the 4
    // remaining bytes followed by padding bytes 0 to 11. The decryptor drops them by cutting to
    // the source length, not by reading them.
    std::size_t whole = rest - rest % BLOCK;
    _Update(ctx.get(), body, plaintext + clear, whole);
    std::uint8_t last[BLOCK];
    std::size_t tail = rest % BLOCK;
    if (tail) std::memcpy(last, plaintext + clear + whole, tail);
    for (std::size_t i = 0; i < padding; ++i) last[tail + i] = static_cast<std::uint8_t>(i);
    _Update(ctx.get(), body + whole, last, BLOCK);
    OPENSSL_cleanse(last, sizeof last);
}

FrameEncryptor::~FrameEncryptor() { OPENSSL_cleanse(_key.data(), _key.size()); }

FrameDecryptor::FrameDecryptor(const ContentKey& key) : _key(key) {}

FrameDecryptor::~FrameDecryptor() { OPENSSL_cleanse(_key.data(), _key.size()); }

bool FrameDecryptor::CheckValueMatches(const Bytes& esv) const
{
    if (esv.size() < HEADER_SIZE) return false;
    // The first block of the value is the IV. Decrypting the second block under it must give back
    // the check value, and the comparison runs in constant time.
    CipherCtx ctx = _NewCipher(_key, esv.data(), false);
    std::uint8_t check[BLOCK];
    _Update(ctx.get(), check, esv.data() + BLOCK, BLOCK);
    return CRYPTO_memcmp(check, CHECK_VALUE_PLAINTEXT.data(), BLOCK) == 0;
}

Bytes FrameDecryptor::Decrypt(const EncryptedTriplet& triplet) const
{
    const Bytes& esv = triplet.encryptedSourceValue;
    // Example: a 144-byte value with offset 0 leaves a 112-byte body. The source length must lie
    // between the offset and 112, and the body must be block-aligned.
    if (esv.size() < HEADER_SIZE || triplet.plaintextOffset > esv.size() - HEADER_SIZE)
        throw MxfException(ResultCode::BadFormat, "Encrypted source value shorter than its plaintext offset");
    std::size_t clear = static_cast<std::size_t>(triplet.plaintextOffset);
    std::size_t body = esv.size() - HEADER_SIZE - clear;
    if (body % BLOCK != 0) throw MxfException(ResultCode::BadFormat, "Ciphertext is not a whole number of blocks");
    if (triplet.sourceLength > clear + body || triplet.sourceLength < clear)
        throw MxfException(ResultCode::BadFormat, "Source length does not fit the encrypted source value");
    if (!CheckValueMatches(esv)) throw MxfException(ResultCode::WrongKey, "The check value does not decrypt");
    Bytes plain(clear + body);
    if (clear) std::memcpy(plain.data(), esv.data() + HEADER_SIZE, clear);
    // The IV for the body is the encrypted check value, because encryption ran the check block and
    // the body through one CBC context.
    CipherCtx ctx = _NewCipher(_key, esv.data() + BLOCK, false);
    _Update(ctx.get(), plain.data() + clear, esv.data() + HEADER_SIZE + clear, body);
    plain.resize(static_cast<std::size_t>(triplet.sourceLength));
    return plain;
}

// The MIC key is derived once per context and the HMAC algorithm fetched once; each Compute call
// then sets up its own MAC context from them.
HmacContext::HmacContext(const ContentKey& key, LabelSet labels)
    : _micKey(DeriveMicKey(key, labels)), _mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr), EVP_MAC_free)
{
    if (!_mac) throw MxfException(ResultCode::CryptoFailure, "HMAC is not available");
}

HmacContext::~HmacContext() { OPENSSL_cleanse(_micKey.data(), _micKey.size()); }

MicKey HmacContext::DeriveMicKey(const ContentKey& key, LabelSet labels)
{
    return labels == LabelSet::Interop ? _DeriveInteropMicKey(key) : _DeriveSmpteMicKey(key);
}

Mic HmacContext::Compute(const Bytes& esv, const Uid& trackFileId, std::uint64_t sequenceNumber) const
{
    return Compute(esv.data(), esv.size(), trackFileId, sequenceNumber);
}

Mic HmacContext::Compute(const std::uint8_t* esv, std::size_t esvSize, const Uid& trackFileId,
                         std::uint64_t sequenceNumber) const
{
    struct MacCtxDeleter {
        void operator()(EVP_MAC_CTX* ctx) const { EVP_MAC_CTX_free(ctx); }
    };
    std::unique_ptr<EVP_MAC_CTX, MacCtxDeleter> ctx(EVP_MAC_CTX_new(_mac.get()));
    // The OpenSSL parameter constructor takes a non-const char pointer, so the digest name lives
    // in a writable array. A length of 0 lets it take the string's length.
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (!ctx || EVP_MAC_init(ctx.get(), _micKey.data(), _micKey.size(), params) != 1)
        throw MxfException(ResultCode::CryptoFailure, "HMAC-SHA1 set-up failed");

    // These are the same bytes _AppendIntegrityPackHead writes, so the MIC covers the encrypted
    // source value followed by the integrity pack up to the MIC itself.
    Bytes tail;
    ByteWriter writer(tail);
    Ber::AppendLength(tail, 16, 4);
    writer.WriteUid(trackFileId);
    Ber::AppendLength(tail, 8, 4);
    writer.U64(sequenceNumber);
    Ber::AppendLength(tail, 20, 4);

    Mic mic{};
    std::size_t length = 0;
    if (EVP_MAC_update(ctx.get(), esv, esvSize) != 1 ||
        EVP_MAC_update(ctx.get(), tail.data(), tail.size()) != 1 ||
        EVP_MAC_final(ctx.get(), mic.data(), &length, mic.size()) != 1 || length != mic.size())
        throw MxfException(ResultCode::CryptoFailure, "HMAC-SHA1 failed");
    return mic;
}

Mic HmacContext::Compute(const EncryptedTriplet& triplet) const
{
    return Compute(triplet.encryptedSourceValue, triplet.trackFileId, triplet.sequenceNumber);
}

bool HmacContext::Verify(const EncryptedTriplet& triplet) const
{
    // A triplet without an integrity pack never verifies.
    if (!triplet.hasIntegrityPack) return false;
    Mic expected = Compute(triplet);
    return CRYPTO_memcmp(expected.data(), triplet.mic.data(), expected.size()) == 0;
}

// The sequence number and the IV chain move forward on every Encode and EncryptKlvInto call, with
// or without an integrity pack.
TripletEncoder::TripletEncoder(const ContentKey& key, LabelSet labels, const Uid& contextId, const Uid& trackFileId,
                               const InitVector& firstIv, bool withIntegrityPack)
    : _encryptor(key), _hmac(key, labels), _tripletKey(Uls::ENCRYPTED_TRIPLET), _contextId(contextId),
      _trackFileId(trackFileId), _nextIv(firstIv), _withIntegrityPack(withIntegrityPack)
{
}

EncryptedTriplet TripletEncoder::Encode(const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                                        std::uint64_t plaintextOffset)
{
    EncryptedTriplet triplet;
    triplet.contextId = _contextId;
    triplet.plaintextOffset = plaintextOffset;
    triplet.sourceKey = sourceKey;
    triplet.sourceLength = size;
    triplet.encryptedSourceValue = _encryptor.Encrypt(data, size, plaintextOffset, _nextIv);
    // The next element's IV continues the chain from this one's last ciphertext block.
    std::copy(triplet.encryptedSourceValue.end() - 16, triplet.encryptedSourceValue.end(), _nextIv.begin());
    if (_withIntegrityPack) {
        triplet.hasIntegrityPack = true;
        triplet.trackFileId = _trackFileId;
        triplet.sequenceNumber = _sequenceNumber;
        triplet.mic = _hmac.Compute(triplet);
    }
    ++_sequenceNumber;
    return triplet;
}

Bytes TripletEncoder::EncodeKlv(const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                                std::uint64_t plaintextOffset)
{
    Bytes out;
    const TripletSeal seal = EncryptKlvInto(out, sourceKey, data, size, plaintextOffset);
    SealKlv(out, seal);
    return out;
}

TripletSeal TripletEncoder::EncryptKlvInto(Bytes& out, const Ul& sourceKey, const std::uint8_t* data, std::size_t size,
                                           std::uint64_t plaintextOffset)
{
    if (plaintextOffset > size)
        throw MxfException(ResultCode::InvalidParameter, "Plaintext offset beyond the essence");
    // Both the BER length of the value and the total value size are known before anything is
    // encrypted, so the KLV length can be written first. Example: 100 bytes at offset 0 give
    // esvSize 144, and valueSize is 64 plus the length bytes plus 144, plus 56 with a pack.
    const std::size_t esvSize = static_cast<std::size_t>(FrameEncryptor::EncryptedSize(size, plaintextOffset));
    Bytes esvLength;
    Ber::AppendLength(esvLength, esvSize);
    const std::size_t valueSize = (4 + 16) + (4 + 8) + (4 + 16) + (4 + 8) + esvLength.size() + esvSize +
                                  (_withIntegrityPack ? (4 + 16) + (4 + 8) + (4 + 20) : 0);
    // The buffer keeps its capacity from one triplet to the next; only its size is set anew.
    out.clear();
    out.reserve(16 + 9 + valueSize);
    ByteWriter writer(out);
    writer.WriteUl(_tripletKey);
    Ber::AppendLength(out, valueSize);
    _AppendTripletHead(out, _contextId, plaintextOffset, sourceKey, size);
    writer.WriteBytes(esvLength);
    TripletSeal seal;
    // The seal records where the value lies and which sequence number it got, so the MIC can be
    // computed later, after this encoder has moved on to other elements.
    seal.esvOffset = out.size();
    seal.esvSize = esvSize;
    seal.sequenceNumber = _sequenceNumber;
    out.resize(seal.esvOffset + esvSize);
    _encryptor.EncryptInto(out.data() + seal.esvOffset, data, size, plaintextOffset, _nextIv);
    // The next element's IV continues the chain from this one's last ciphertext block.
    std::copy(out.end() - 16, out.end(), _nextIv.begin());
    if (_withIntegrityPack) {
        _AppendIntegrityPackHead(out, _trackFileId, _sequenceNumber);
        out.resize(out.size() + 20, 0);  // the MIC, filled in by SealKlv
    }
    ++_sequenceNumber;
    return seal;
}

void TripletEncoder::SealKlv(Bytes& out, const TripletSeal& seal) const
{
    if (!_withIntegrityPack)
        return;
    // The MIC is always the last 20 bytes, so the buffer must still end with the pack that
    // EncryptKlvInto wrote for this seal.
    if (seal.esvOffset + seal.esvSize > out.size() || out.size() < 20)
        throw MxfException(ResultCode::InvalidParameter, "Not a triplet of this encoder");
    const Mic mic = _hmac.Compute(out.data() + seal.esvOffset, seal.esvSize, _trackFileId, seal.sequenceNumber);
    std::copy(mic.begin(), mic.end(), out.end() - 20);
}

InitVector RandomInitVector()
{
    InitVector iv{};
    if (RAND_bytes(iv.data(), static_cast<int>(iv.size())) != 1)
        throw MxfException(ResultCode::CryptoFailure, "Initialization vector creation failed");
    return iv;
}

// Exactly 32 characters in either case are accepted. Example: the pair '1','a' gives 1 << 4 | 10 =
// 26.
ContentKey ContentKeyFromHex(const std::string& hex)
{
    ContentKey key{};
    if (hex.size() != 32) throw MxfException(ResultCode::InvalidParameter, "A content key is 32 hex digits");
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        for (std::size_t j = 0; j < 2; ++j) {
            char c = hex[2 * i + j];
            unsigned digit;
            if (c >= '0' && c <= '9') digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
            else throw MxfException(ResultCode::InvalidParameter, "A content key is 32 hex digits");
            value = value << 4 | digit;
        }
        key[i] = static_cast<std::uint8_t>(value);
    }
    return key;
}

} // namespace Orvane::Mxf
