// Re-wrap of every plain fixture, in the clear and encrypted, checked with the reader and with oracles we
// did not write (ffmpeg through mxf-essence-digest, the mxf-klv KLV walker, the reference AS-DCP reader).
#include "AsdcpOracle.h"
#include "TestPaths.h"
#include "support/WriterTestSupport.h"

#include <Mxf/MxfException.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Content key for every encrypted copy in this file. It goes to the writer through _Encryption
// and, as the same hex text, to mxf-essence-digest and the reference reader, so both sides must
// agree on it.
const char* KEY_HEX = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// One plain source per test parameter: its path under the shared fixtures, and the essence kind
// and label set that its copy must report.
struct Fixture {
    const char* path;
    Mxf::EssenceKind kind;
    Mxf::LabelSet labels;
};

// SMPTE and Interop, picture and sound, one of each. The test names built at the end of the file
// rely on these paths containing "pcm" or "audio" for sound.
const Fixture FIXTURES[] = {
    {"fixtures/dcp/smpte-plain/video.mxf", Mxf::EssenceKind::Jpeg2000, Mxf::LabelSet::Smpte},
    {"fixtures/dcp/smpte-plain/audio.mxf", Mxf::EssenceKind::Pcm24b48k, Mxf::LabelSet::Smpte},
    {"fixtures/dcp/interop-signed/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", Mxf::EssenceKind::Jpeg2000,
     Mxf::LabelSet::Interop},
    {"fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf", Mxf::EssenceKind::Pcm24b48k,
     Mxf::LabelSet::Interop},
};

// Runs mxf-essence-digest and joins its digest lines, each ending in a newline, so that two runs
// compare as plain strings. When exitCode is given, the exit code is handed back unchecked so that
// callers can expect a failure. Otherwise a nonzero exit fails the test with the tool's output.
// The lines are parsed either way.
std::string _Digest(const std::string& arguments, int* exitCode = nullptr)
{
    std::string output;
    const int code = WriterTestRunTool("mxf-essence-digest", arguments, &output);
    if (exitCode)
        *exitCode = code;
    else
        EXPECT_EQ(0, code) << output;
    std::string lines;
    for (const std::string& line : WriterTestDigestLines(output))
        lines += line + "\n";
    return lines;
}

// The reference reader extracts the same items from the copy (decrypting it and checking every HMAC with
// `keyHex`) as from the source, and knows every label of the copy's header.
void _ExpectReferenceReaderSeesTheSource(const std::string& source, const std::string& copy, const std::string& keyHex,
                                         const std::string& sourceKeyHex = "")
{
    // The source is read with its own key (empty for a clear source).
    const AsdcpExtraction expected = AsdcpExtract(source, AsdcpEssence::Ordinary, sourceKeyHex);
    ASSERT_EQ(0, expected.exitCode) << expected.output;
    // An empty source extraction would make the equality below pass trivially, so at least one
    // item is required.
    ASSERT_FALSE(expected.digests.empty());
    const AsdcpExtraction actual = AsdcpExtract(copy, AsdcpEssence::Ordinary, keyHex);
    ASSERT_EQ(0, actual.exitCode) << actual.output;
    EXPECT_EQ(expected.digests, actual.digests);
    EXPECT_EQ("", AsdcpUnknownLabels(copy));
}

// Sets only the key and leaves the IV to the writer. TwoWrapsWithOneKeyDiffer relies on this to
// get different ciphertext from identical inputs.
Mxf::WriterEncryption _Encryption()
{
    Mxf::WriterEncryption encryption;
    encryption.key = Mxf::ContentKeyFromHex(KEY_HEX);
    return encryption;
}

// Frame counts must match before frames are compared. Each ASSERT ends only this helper at the
// first differing frame, which it names, while the calling test goes on.
void _ExpectSameFrames(Mxf::TrackFileReader& source, Mxf::TrackFileReader& copy)
{
    ASSERT_EQ(source.FrameCount(), copy.FrameCount());
    for (std::uint64_t frame = 0; frame < source.FrameCount(); ++frame)
        ASSERT_EQ(source.ReadFrame(frame), copy.ReadFrame(frame)) << "frame " << frame;
}

class WriterRewrapTest : public ::testing::TestWithParam<Fixture> {
protected:
    // The path is resolved from the current parameter on every call.
    std::string Source() const { return SharedPath(GetParam().path); }
    // Writer information for an encrypted copy of the source: a fresh key id.
    Mxf::WriterInfo EncryptedInfo() const
    {
        Mxf::WriterInfo info = WriterTestInfo(Source());
        // A random key id on each call, so every encrypted copy carries its own.
        info.cryptographicKeyId = Mxf::Uid::Random();
        return info;
    }
    TempDir _dir;
};

TEST_P(WriterRewrapTest, ClearCopyKeepsEssenceAndCarriesNewIdentity)
{
    const std::string dest = _dir / "clear.mxf";
    const Mxf::WriterInfo info = WriterTestInfo(Source());
    // The info carries a new asset UUID. The two checks below require the copy to take it and to
    // differ from the source's.
    WriterTestRewrap(Source(), dest, info);

    Mxf::TrackFileReader source(Source());
    Mxf::TrackFileReader copy(dest);
    EXPECT_EQ(GetParam().kind, copy.Kind());
    EXPECT_EQ(GetParam().labels, copy.Labels());
    EXPECT_FALSE(copy.IsEncrypted());
    EXPECT_EQ(info.assetUuid, copy.AssetId());
    EXPECT_NE(source.AssetId(), copy.AssetId());
    const Mxf::WriterInfo written = copy.GetWriterInfo();
    // Writer identity set by WriterTestInfo must be written into the header and read back
    // unchanged.
    EXPECT_EQ("OrvaneCinema, Inc.", written.companyName);
    EXPECT_EQ("Orvane Vantel", written.productName);
    EXPECT_EQ("3.2.1.0", written.productVersion);
    EXPECT_EQ(WRITER_TEST_PRODUCT_UID, written.productUid.ToString());
    EXPECT_EQ(source.EditRate(), copy.EditRate());
    _ExpectSameFrames(source, copy);

    // Decoded essence digests from the source and the copy must be identical line for line.
    EXPECT_EQ(_Digest(ShellQuote(Source())), _Digest(ShellQuote(dest)));
    _ExpectReferenceReaderSeesTheSource(Source(), dest, "");
    std::string probe;
    // ffprobe must accept the copy: exit 0 and nothing printed at error level.
    EXPECT_EQ(0, RunCommand("ffprobe -v error " + ShellQuote(dest), &probe));
    EXPECT_EQ("", probe);
}

TEST_P(WriterRewrapTest, EncryptedCopyDecryptsToTheSourceWithEveryMicValid)
{
    const std::string dest = _dir / "encrypted.mxf";
    const Mxf::WriterEncryption encryption = _Encryption();
    const Mxf::WriterInfo info = EncryptedInfo();
    WriterTestRewrap(Source(), dest, info, encryption);

    // Digests of the clear source. Every decryption path below must reproduce them.
    const std::string expected = _Digest(ShellQuote(Source()));
    // mxf-klv: check value, sequence numbers and every MIC.
    EXPECT_EQ(expected, _Digest("--klv " + ShellQuote(dest) + " " + KEY_HEX));
    // ffmpeg, on a copy whose triplet keys carry the version byte libavformat knows.
    const std::string compat = _dir / "compat.mxf";
    std::string output;
    // mxf-klv writes a second file, compat, from dest. ffmpeg then reads that file with the key.
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "ffmpeg-compat " + ShellQuote(dest) + " " + ShellQuote(compat), &output))
        << output;
    EXPECT_EQ(expected, _Digest(ShellQuote(compat) + " " + KEY_HEX));

    // The header dump must name the key id from info, checked as text.
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "header " + ShellQuote(dest), &output));
    EXPECT_NE(std::string::npos, output.find("CryptographicKeyID = " + info.cryptographicKeyId.ToString())) << output;
    _ExpectReferenceReaderSeesTheSource(Source(), dest, KEY_HEX);

    Mxf::TrackFileReader source(Source());
    Mxf::TrackFileReader copy(dest);
    EXPECT_TRUE(copy.IsEncrypted());
    EXPECT_EQ(info.cryptographicKeyId, copy.GetWriterInfo().cryptographicKeyId);
    EXPECT_EQ(GetParam().labels, copy.Labels());
    copy.SetDecryptionKey(encryption.key, true);
    _ExpectSameFrames(source, copy);
}

TEST_P(WriterRewrapTest, EncryptedCopyFailsWithAnotherKey)
{
    const std::string dest = _dir / "encrypted.mxf";
    WriterTestRewrap(Source(), dest, EncryptedInfo(), _Encryption());

    int code = 0;
    // The right file with the wrong key: the digest tool must exit with 1.
    _Digest("--klv " + ShellQuote(dest) + " 00112233445566778899aabbccddeeff", &code);
    EXPECT_EQ(1, code);
    Mxf::TrackFileReader copy(dest);
    copy.SetDecryptionKey(Mxf::ContentKeyFromHex("00112233445566778899aabbccddeeff"), true);
    try {
        // Reading with the wrong key must throw WrongKey, not return garbage.
        copy.ReadFrame(0);
        FAIL() << "a wrong key must not decrypt";
    } catch (const Mxf::MxfException& error) {
        EXPECT_EQ(Mxf::ResultCode::WrongKey, error.Code());
    }
}

TEST_P(WriterRewrapTest, TwoWrapsWithOneKeyDiffer)
{
    const Mxf::WriterEncryption encryption = _Encryption();
    const Mxf::WriterInfo info = EncryptedInfo();
    // Same info and same key twice. Only the writer's IV choice can make the two files differ.
    WriterTestRewrap(Source(), _dir / "a.mxf", info, encryption);
    WriterTestRewrap(Source(), _dir / "b.mxf", info, encryption);

    std::string a;
    std::string b;
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "essence " + ShellQuote(_dir / "a.mxf"), &a));
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "essence " + ShellQuote(_dir / "b.mxf"), &b));
    // Without a key the digests are those of the ciphertext: a fresh IV changes every one of them.
    const auto linesA = WriterTestDigestLines(a);
    const auto linesB = WriterTestDigestLines(b);
    ASSERT_EQ(linesA.size(), linesB.size());
    // The last line is left out (in the timed-text test this output ends with the frame count,
    // which no IV changes). Every other line must differ.
    for (size_t i = 0; i + 1 < linesA.size(); ++i)
        EXPECT_NE(linesA[i], linesB[i]);
    // Decrypted with the key, both copies give the same essence.
    EXPECT_EQ(_Digest("--klv " + ShellQuote(_dir / "a.mxf") + " " + KEY_HEX),
              _Digest("--klv " + ShellQuote(_dir / "b.mxf") + " " + KEY_HEX));
}

// The encrypted fixture, decrypted with its key and encrypted again under a new one.
TEST(WriterReencryptTest, EncryptedFixtureReencryptsUnderANewKey)
{
    // Key of the smpte-encrypted fixtures. It decrypts the source and, on its own, must fail on
    // the copy.
    const char* SOURCE_KEY = "5407b2104441ce974b168bdc7c12da54";
    for (const char* name : {"video.mxf", "audio.mxf"}) {
        TempDir dir;
        const std::string source = SharedPath(std::string("fixtures/dcp/smpte-encrypted/") + name);
        Mxf::WriterInfo info = WriterTestInfo(source);
        info.cryptographicKeyId = Mxf::Uid::Random();
        // The last argument decrypts the source during the re-wrap, so that it can be encrypted
        // again under KEY_HEX.
        WriterTestRewrap(source, dir / name, info, _Encryption(), std::numeric_limits<std::uint64_t>::max(),
                         Mxf::ContentKeyFromHex(SOURCE_KEY));

        // The source under its key and the copy under the new key decrypt to the same digests.
        EXPECT_EQ(_Digest("--klv " + ShellQuote(source) + " " + SOURCE_KEY),
                  _Digest("--klv " + ShellQuote(dir / name) + " " + KEY_HEX))
            << name;
        int code = 0;
        _Digest("--klv " + ShellQuote(dir / name) + " " + SOURCE_KEY, &code);
        // The old key must no longer open the copy.
        EXPECT_EQ(1, code) << name;
        _ExpectReferenceReaderSeesTheSource(source, dir / name, KEY_HEX, SOURCE_KEY);
    }
}

INSTANTIATE_TEST_SUITE_P(PlainFixtures, WriterRewrapTest, ::testing::ValuesIn(FIXTURES),
                         [](const ::testing::TestParamInfo<Fixture>& info) {
                             // Name = label set plus kind, e.g. the Interop pcm_… file becomes
                             // "InteropSound". The four fixtures give four distinct names.
                             const std::string name = std::filesystem::path(info.param.path).filename().string();
                             return std::string(info.param.labels == Mxf::LabelSet::Smpte ? "Smpte" : "Interop") +
                                    (name.find("pcm") != std::string::npos || name.find("audio") != std::string::npos
                                         ? "Sound"
                                         : "Picture");
                         });

} // namespace
