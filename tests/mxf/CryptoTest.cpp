/*
 * Tests the MXF encryption layer against fixtures and external tools. Triplets read from an
 * encrypted SMPTE fixture are parsed, re-encoded and re-encrypted byte for byte, and frame
 * encryption is compared with the openssl command line. Further tests cover MIC key derivation for
 * both label sets, checked against a SHA-1 from python3, and the errors thrown for wrong keys,
 * inconsistent sizes, damaged triplets and bad hex. All tests share KEY, and two of them need
 * openssl or python3 on the path.
 */
#include "Mxf/Crypto.h"
#include "Mxf/FileIo.h"
#include "Mxf/MxfException.h"
#include "Mxf/TrackFileReader.h"
#include "support/CoreOracles.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Orvane::Mxf;
using namespace Orvane::Mxf::CoreTest;
using Orvane::Test::RunCommand;
using Orvane::Test::SharedPath;
using Orvane::Test::ShellQuote;
using Orvane::Test::TempDir;

namespace {

// The content key that decrypts the encrypted fixtures; the fixture tests depend on it.
const ContentKey KEY = ContentKeyFromHex("5407b2104441ce974b168bdc7c12da54");

// The triplet values of a fixture file, in file order.
std::vector<EncryptedTriplet> FixtureTriplets(const std::string& path)
{
    TrackFileReader reader(path);
    FileReader file(path);
    std::vector<EncryptedTriplet> triplets;
    for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) {
        KlvHeader header = file.ReadKlvHeader(reader.FrameOffset(frame));
        // Each frame offset points at a KLV packet; its value is read with a cap of 1 << 24 bytes
        // and parsed.
        Bytes value = file.ReadValue(header, 1 << 24);
        triplets.push_back(EncryptedTriplet::Parse(value.data(), value.size()));
        // Re-encoding the parsed triplet catches any field that parsing loses or alters.
        EXPECT_EQ(triplets.back().Encode(), value) << "triplet " << frame << " does not re-encode byte for byte";
    }
    return triplets;
}

// Encrypting the decrypted essence again with the fixture's first IV, context and track file id gives
// the fixture's triplets byte for byte: padding, IV chaining, check value and SMPTE MIC all agree with
// the writer that made it.
TEST(MxfCrypto, TripletEncoderReproducesTheEncryptedFixture)
{
    for (const char* name : {"video.mxf", "audio.mxf"}) {
        SCOPED_TRACE(name);
        std::vector<EncryptedTriplet> triplets = FixtureTriplets(SharedPath(std::string("fixtures/dcp/smpte-encrypted/") + name));
        ASSERT_FALSE(triplets.empty());
        std::string path = SharedPath(std::string("fixtures/dcp/smpte-encrypted/") + name);
        TrackFileReader reader(path);
        FileReader file(path);
        FrameDecryptor decryptor(KEY);
        // Two encoders start from the same state because each Encode advances the sequence number
        // and IV chain. One checks triplet values and the other whole packets; sharing one encoder
        // would give each check every other number.
        TripletEncoder encoder(KEY, LabelSet::Smpte, triplets[0].contextId, triplets[0].trackFileId, triplets[0].Iv());
        TripletEncoder klvEncoder(KEY, LabelSet::Smpte, triplets[0].contextId, triplets[0].trackFileId, triplets[0].Iv());
        for (std::size_t i = 0; i < triplets.size(); ++i) {
            const EncryptedTriplet& original = triplets[i];
            Bytes plain = decryptor.Decrypt(original);
            EncryptedTriplet again = encoder.Encode(original.sourceKey, plain.data(), plain.size());
            EXPECT_EQ(again.Encode(), original.Encode()) << "sequence " << original.sequenceNumber;
            KlvHeader header = file.ReadKlvHeader(reader.FrameOffset(i));
            // The packet runs from the key's offset to the value's end, so the comparison covers
            // the key and the BER length too.
            Bytes packet = file.ReadAt(header.offset, static_cast<std::size_t>(header.EndOffset() - header.offset));
            EXPECT_EQ(klvEncoder.EncodeKlv(original.sourceKey, plain.data(), plain.size()), packet) << "packet " << i;
        }
    }
}

TEST(MxfCrypto, EncodeKlvIsAWholeTripletPacket)
{
    // 939 bytes is not a multiple of 16, so padding is exercised; iota fills 0, 1, 2 and wraps at
    // 256.
    Bytes plain(939);
    std::iota(plain.begin(), plain.end(), 0);
    Uid context = Uid::Random(), track = Uid::Random();
    TripletEncoder encoder(KEY, LabelSet::Smpte, context, track, RandomInitVector());
    Bytes klv = encoder.EncodeKlv(Uls::JPEG2000_ESSENCE, plain.data(), plain.size());
    ASSERT_GT(klv.size(), 20u);
    EXPECT_TRUE(std::equal(Uls::ENCRYPTED_TRIPLET.bytes.begin(), Uls::ENCRYPTED_TRIPLET.bytes.end(), klv.begin()));
    std::uint64_t length = 0;
    // The 16-byte key is followed by a BER length; key, length bytes and value must add up to the
    // whole packet.
    std::size_t used = Ber::DecodeLength(klv.data() + 16, klv.size() - 16, length);
    ASSERT_EQ(16 + used + length, klv.size());
    EncryptedTriplet triplet = EncryptedTriplet::Parse(klv.data() + 16 + used, static_cast<std::size_t>(length));
    EXPECT_EQ(triplet.contextId, context);
    EXPECT_EQ(triplet.trackFileId, track);
    EXPECT_EQ(triplet.sequenceNumber, 1u);
    EXPECT_EQ(triplet.sourceKey, Uls::JPEG2000_ESSENCE);
    EXPECT_TRUE(HmacContext(KEY, LabelSet::Smpte).Verify(triplet));
    EXPECT_EQ(FrameDecryptor(KEY).Decrypt(triplet), plain);
    // A new encoder starts at sequence number 1, and one encoded triplet moves it to 2.
    EXPECT_EQ(encoder.NextSequenceNumber(), 2u);
}

// Round trips over the block boundaries, with and without a plaintext prefix; the ciphertext is checked
// against the openssl command line.
TEST(MxfCrypto, EncryptDecryptRoundTripsAndMatchesOpenssl)
{
    TempDir dir;
    InitVector iv = RandomInitVector();
    struct Case {
        std::size_t size;
        std::uint64_t plaintextOffset;
    };
    // The sizes straddle the 16-byte block edge (15, 16, 17), and the offsets test a plaintext
    // prefix, including one covering all 64 bytes.
    for (Case c : {Case{0, 0}, Case{1, 0}, Case{15, 0}, Case{16, 0}, Case{17, 0}, Case{939, 0}, Case{939, 100},
                   Case{64, 64}, Case{6000, 16}}) {
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.plaintextOffset));
        Bytes plain(c.size);
        std::iota(plain.begin(), plain.end(), 7);
        Bytes esv = FrameEncryptor(KEY).Encrypt(plain.data(), plain.size(), c.plaintextOffset, iv);
        ASSERT_EQ(esv.size(), FrameEncryptor::EncryptedSize(c.size, c.plaintextOffset));
        std::size_t rest = c.size - c.plaintextOffset;
        // 32 bytes of IV and encrypted check value, plus the data, plus 1 to 16 bytes of padding.
        // For 939 with offset 100: rest 839, 839 % 16 = 7, so 32 + 939 + 9 = 980.
        EXPECT_EQ(esv.size(), 32 + c.size + 16 - rest % 16);
        // The plaintext prefix is copied unencrypted right after the 32-byte header.
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<long>(c.plaintextOffset), esv.begin() + 32));

        // openssl: CBC over check value, encrypted part and padding 00 01 02 ..., without its own padding.
        Bytes input(CHECK_VALUE_PLAINTEXT.begin(), CHECK_VALUE_PLAINTEXT.end());
        input.insert(input.end(), plain.begin() + static_cast<long>(c.plaintextOffset), plain.end());
        // Padding bytes count up from 0; a whole block of padding is added when rest is a multiple
        // of 16.
        for (std::size_t i = 0; i < 16 - rest % 16; ++i) input.push_back(static_cast<std::uint8_t>(i));
        WriteBytes(dir / "in.bin", input);
        std::string command = "openssl enc -aes-128-cbc -nopad -K " + ToHex(KEY.data(), 16) + " -iv " +
                              ToHex(iv.data(), 16) + " -in " + ShellQuote(dir / "in.bin") + " -out " +
                              ShellQuote(dir / "out.bin");
        ASSERT_EQ(RunCommand(command), 0);
        // Expected layout: the IV, the first cipher block (the check value), the plaintext prefix,
        // then the remaining cipher. The CBC chain runs from the check value straight into the
        // encrypted part, skipping the prefix.
        Bytes expected(iv.begin(), iv.end());
        Bytes cipher = ReadBytes(dir / "out.bin");
        expected.insert(expected.end(), cipher.begin(), cipher.begin() + 16);
        expected.insert(expected.end(), plain.begin(), plain.begin() + static_cast<long>(c.plaintextOffset));
        expected.insert(expected.end(), cipher.begin() + 16, cipher.end());
        EXPECT_EQ(esv, expected);

        // Only the offset, length and ESV are set, so decryption must rely on these fields alone.
        EncryptedTriplet triplet;
        triplet.plaintextOffset = c.plaintextOffset;
        triplet.sourceLength = c.size;
        triplet.encryptedSourceValue = esv;
        EXPECT_EQ(FrameDecryptor(KEY).Decrypt(triplet), plain);
    }
}

TEST(MxfCrypto, DecryptRejectsWrongKeyAndInconsistentSizes)
{
    Bytes plain(100, 0x5a);
    EncryptedTriplet triplet;
    triplet.sourceLength = plain.size();
    // A zero IV is enough here, since only the errors matter.
    triplet.encryptedSourceValue = FrameEncryptor(KEY).Encrypt(plain.data(), plain.size(), 0, InitVector{});

    ContentKey other = KEY;
    // Flipping one key bit means the check value no longer decrypts to its expected plaintext,
    // which is reported as WrongKey.
    other[0] ^= 1;
    try {
        FrameDecryptor(other).Decrypt(triplet);
        FAIL();
    } catch (const MxfException& e) {
        EXPECT_EQ(e.Code(), ResultCode::WrongKey);
    }
    EncryptedTriplet longer = triplet;
    // A source length longer than the encrypted data holds must throw.
    longer.sourceLength = 200;
    EXPECT_THROW(FrameDecryptor(KEY).Decrypt(longer), MxfException);
    EncryptedTriplet ragged = triplet;
    // One byte short of whole blocks must throw.
    ragged.encryptedSourceValue.pop_back();
    EXPECT_THROW(FrameDecryptor(KEY).Decrypt(ragged), MxfException);
    EncryptedTriplet offsetTooFar = triplet;
    // The largest possible offset must throw and must not wrap past the data.
    offsetTooFar.plaintextOffset = ~std::uint64_t(0);
    EXPECT_THROW(FrameDecryptor(KEY).Decrypt(offsetTooFar), MxfException);
    // An offset of 101 beyond 100 bytes of data also throws on the encrypting side.
    EXPECT_THROW(FrameEncryptor(KEY).Encrypt(plain.data(), plain.size(), 101, InitVector{}), MxfException);
}

// The MIC keys of both label sets, checked against Python's own SHA-1 (Interop) and the fixture (SMPTE).
TEST(MxfCrypto, MicKeyDerivationPerLabelSet)
{
    std::string output;
    ASSERT_EQ(RunCommand("python3 -c \"import hashlib;print(hashlib.sha1(bytes.fromhex('5407b2104441ce974b168bdc7c12da54"
                         "00112233445566778899aabbccddeeff')).hexdigest()[:32])\"",
                         &output),
              0);
    // The Interop key must equal the first 32 hex digits (16 bytes) of the SHA-1 that python3
    // printed, whose print adds the trailing newline.
    MicKey interop = HmacContext::DeriveMicKey(KEY, LabelSet::Interop);
    EXPECT_EQ(ToHex(interop.data(), interop.size()) + "\n", output);
    EXPECT_NE(HmacContext::DeriveMicKey(KEY, LabelSet::Smpte), interop);
    // LabelSet::Unknown derives the same key as SMPTE.
    EXPECT_EQ(HmacContext::DeriveMicKey(KEY, LabelSet::Unknown), HmacContext::DeriveMicKey(KEY, LabelSet::Smpte));

    // The fixture's MICs verify with the SMPTE derivation only.
    std::vector<EncryptedTriplet> triplets = FixtureTriplets(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    EXPECT_TRUE(HmacContext(KEY, LabelSet::Smpte).Verify(triplets[0]));
    EXPECT_FALSE(HmacContext(KEY, LabelSet::Interop).Verify(triplets[0]));
    EncryptedTriplet renumbered = triplets[0];
    // The sequence number is covered by the MIC, so changing it makes verification fail.
    renumbered.sequenceNumber = 2;
    EXPECT_FALSE(HmacContext(KEY, LabelSet::Smpte).Verify(renumbered));
}

TEST(MxfCrypto, TripletParseRejectsDamagedValues)
{
    std::vector<EncryptedTriplet> triplets = FixtureTriplets(SharedPath("fixtures/dcp/smpte-encrypted/audio.mxf"));
    Bytes value = triplets[0].Encode();
    // Truncations from nothing up to one byte short of the full value must each throw, not read
    // past the end.
    for (std::size_t cut : {std::size_t(0), std::size_t(3), std::size_t(30), std::size_t(60), value.size() - 1}) {
        EXPECT_THROW(EncryptedTriplet::Parse(value.data(), cut), MxfException) << cut;
    }
    Bytes badLength = value;
    badLength[3] = 0x11;  // ContextID said to be 17 bytes
    EXPECT_THROW(EncryptedTriplet::Parse(badLength.data(), badLength.size()), MxfException);
}

TEST(MxfCrypto, ContentKeyFromHexValidates)
{
    // Upper-case hex is accepted and gives the same key.
    EXPECT_EQ(ContentKeyFromHex("5407B2104441CE974B168BDC7C12DA54"), KEY);
    // Empty input, 31 digits and a non-hex character must each throw.
    for (const char* bad : {"", "5407b2104441ce974b168bdc7c12da5", "5407b2104441ce974b168bdc7c12da5g"})
        EXPECT_THROW(ContentKeyFromHex(bad), MxfException) << bad;
}

} // namespace
