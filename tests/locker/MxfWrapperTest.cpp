// The MXF re-wrap checked against the fixtures and against oracles we did not write: ffmpeg and the
// mxf-klv KLV walker (through mxf-essence-digest) for the essence and every MIC, `mxf-klv header` for the
// identity and key id, ffprobe for the clear files.
#include "TestPaths.h"

#include <LibLocker/AsdcpException.h>
#include <LibLocker/MxfWrapper.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <Mxf/Crypto.h>
#include <Mxf/TrackFileReader.h>
#include <Mxf/Ul.h>
#include <Mxf/Writer.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using LibLocker::MxfWrapper;

namespace {

// Key used for every encrypted copy; the digest tool gets it as hex to decrypt and check the
// copies.
const char* const KEY_HEX = "3a5f0c1e9b7d2468ace013579bdf2468";
// Key the smpte-encrypted fixtures were made with; tests pass it as the source key and to the
// digest tool.
const char* const ENCRYPTED_FIXTURE_KEY = "5407b2104441ce974b168bdc7c12da54";
// ProductUID that _ExpectIdentity requires in the header of every re-wrapped file.
const char* const PRODUCT_UUID = "d71b4e29-6a0c-4f53-9e82-3c5fa1b06d47";

// Each call draws a fresh random id, so two keys built from the same hex differ by id, and AesKey
// equality compares only ids.
MxfWrapper::AesKey _Key(const std::string& hex)
{
    MxfWrapper::AesKey key;
    key.id = CppUtils::Uuid::Generate();
    const Mxf::ContentKey bytes = Mxf::ContentKeyFromHex(hex);
    std::copy(bytes.begin(), bytes.end(), key.key.begin());
    return key;
}

std::string _ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps every byte as it is, so byte offsets into the result match file offsets.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void _WriteText(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

int _Tool(const std::string& tool, const std::string& arguments, std::string* output)
{
    // Tools live under the shared tools folder; the return value is the tool's exit code and its
    // output goes to `output`.
    return RunCommand(ShellQuote(SharedPath("tools/" + tool)) + " " + arguments, output);
}

// The "<index> <sha1>" and "frames N" lines of mxf-essence-digest (its other messages dropped).
std::string _DigestLines(const std::string& output)
{
    std::istringstream in(output);
    std::string line;
    std::string lines;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string head = line.substr(0, space);
        const std::string tail = line.substr(space + 1);
        // A frame line is a decimal index and a 40-character lowercase hex digest, for example "3
        // " followed by the SHA-1; "frames 24" is the count line; a line such as "reading file" is
        // dropped.
        const bool isFrame = head.find_first_not_of("0123456789") == std::string::npos && !head.empty() &&
                             tail.size() == 40 && tail.find_first_not_of("0123456789abcdef") == std::string::npos;
        const bool isCount = head == "frames" && !tail.empty() && tail.find_first_not_of("0123456789") == std::string::npos;
        if (isFrame || isCount)
            lines += line + "\n";
    }
    return lines;
}

// Frame digests of a file (decrypted with `key` when given; `klv` checks every MIC). Fails the test when
// the oracle refuses the file.
std::string _Digest(const std::string& path, const std::string& key = "", bool klv = false)
{
    std::string output;
    // With klv and a key this builds, for example, "--klv 'path' KEY"; with no key the file is
    // read as plaintext.
    const std::string arguments = (klv ? "--klv " : "") + ShellQuote(path) + (key.empty() ? "" : " " + key);
    EXPECT_EQ(0, _Tool("mxf-essence-digest", arguments, &output)) << output;
    return _DigestLines(output);
}

// The first `count` frame lines of a digest, then "frames <count>".
std::string _FirstFrames(const std::string& digest, int count)
{
    std::istringstream in(digest);
    std::string line;
    std::string lines;
    for (int i = 0; i < count && std::getline(in, line); ++i)
        lines += line + "\n";
    // For count 7 this keeps the first seven frame lines and appends "frames 7", matching what a
    // copy stopped after its seventh frame should digest to; it relies on the frame lines coming
    // before the count line.
    return lines + "frames " + std::to_string(count) + "\n";
}

std::string _Header(const std::string& path)
{
    std::string output;
    EXPECT_EQ(0, _Tool("mxf-klv", "header " + ShellQuote(path), &output)) << output;
    return output;
}

bool _Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The identity every re-wrapped file carries.
void _ExpectIdentity(const std::string& header, const CppUtils::Uuid& assetId)
{
    EXPECT_TRUE(_Contains(header, "CompanyName = 'OrvaneCinema, Inc.'")) << header;
    EXPECT_TRUE(_Contains(header, "ProductName = 'Orvane Vantel'")) << header;
    EXPECT_TRUE(_Contains(header, "VersionString = '3.2.1.0'")) << header;
    EXPECT_TRUE(_Contains(header, std::string("ProductUID = ") + PRODUCT_UUID)) << header;
    // The file package's UMID carries the asset id as its material number.
    const size_t sourcePackage = header.find("SourcePackage\n");
    ASSERT_NE(std::string::npos, sourcePackage) << header;
    // Takes the text from the "SourcePackage" line to the end of the first PackageUID line after
    // it, so the material check cannot match another package's UMID.
    const std::string packageUid = header.substr(sourcePackage, header.find('\n', header.find("PackageUID", sourcePackage)) - sourcePackage);
    EXPECT_TRUE(_Contains(packageUid, "(material " + assetId.ToString() + ")")) << packageUid;
}

// Runs a re-wrap with a callback that records every report and stops after `stopAt` items (0: never).
std::vector<std::pair<std::uint32_t, std::uint32_t>> _Wrap(const std::string& source, const std::string& dest,
                                                            const MxfWrapper::AesKey& key,
                                                            const CppUtils::Uuid& assetId, std::uint32_t stopAt = 0,
                                                            const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    MxfWrapper wrapper(source, sourceKey);
    wrapper.SetProgressCallback([&](std::uint32_t current, std::uint32_t total, bool& stop) {
        // The wrapper hands stop in as false on each call, so a true here would mean a report came
        // after the stop.
        EXPECT_FALSE(stop);
        reports.emplace_back(current, total);
        // Current starts at 1, so stopAt 0 never stops; with stopAt 7 the seventh report sets stop
        // and no report should follow.
        stop = current == stopAt;
    });
    wrapper.Wrap(dest, assetId, key);
    return reports;
}

// Only constructs the wrapper, so it reports errors raised while opening the source, before Wrap.
std::string _Failure(const std::string& source, const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    try {
        MxfWrapper wrapper(source, sourceKey);
    } catch (const CppUtils::OrvaneException& error) {
        return error.what();
    }
    return "no failure";
}

// Runs a whole wrap with no stop, so errors from reading frames or opening the writer surface
// here.
std::string _WrapFailure(const std::string& source, const std::string& dest, const MxfWrapper::AesKey& key,
                         const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    try {
        _Wrap(source, dest, key, CppUtils::Uuid::Generate(), 0, sourceKey);
    } catch (const CppUtils::OrvaneException& error) {
        return error.what();
    }
    return "no failure";
}

struct Fixture {
    const char* path;
    std::uint32_t items;  // progress reports of a whole copy
    // False for files ffmpeg and ffprobe cannot fully read; those tests use the KLV walker
    // instead.
    bool ffmpegReads;
};

const Fixture FIXTURES[] = {
    {"fixtures/dcp/smpte-plain/video.mxf", 24, true},
    {"fixtures/dcp/smpte-plain/audio.mxf", 24, true},
    {"fixtures/dcp/interop-signed/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", 24, true},
    {"fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf", 24, true},
    {"fixtures/mxf/timed-text-smpte.mxf", 1, false},  // one PNG resource
};

class MxfWrapperFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    // Fixtures are resolved under the shared test data folder.
    std::string Source() const { return SharedPath(GetParam().path); }
    TempDir _dir;
};

TEST_P(MxfWrapperFixtureTest, ClearCopyKeepsTheEssenceUnderTheNewIdentity)
{
    const std::string dest = _dir / "clear.mxf";
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    const auto reports = _Wrap(Source(), dest, MxfWrapper::AesKey::NIL, assetId);

    // One report per item, numbered 1 to the total: for a 24-frame fixture the reports run (1,24)
    // to (24,24).
    ASSERT_EQ(GetParam().items, reports.size());
    for (std::uint32_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(std::make_pair(i + 1, GetParam().items), reports[i]);

    // ffmpeg reads only the XML document of a timed-text file: the KLV walker sees the resources too.
    const bool klv = !GetParam().ffmpegReads;
    // Both files are read in the clear, so the essence must be byte-identical frame for frame.
    EXPECT_EQ(_Digest(Source(), "", klv), _Digest(dest, "", klv));
    const std::string header = _Header(dest);
    _ExpectIdentity(header, assetId);
    // A clear copy must carry no cryptographic metadata at all.
    EXPECT_FALSE(_Contains(header, "CryptographicContext")) << header;
    // The label set (operational pattern) is the source's.
    const std::string sourceHeader = _Header(Source());
    // The first line of the header tool's output names the label set, which the copy must keep.
    const std::string pattern = sourceHeader.substr(0, sourceHeader.find('\n'));
    EXPECT_EQ(pattern, header.substr(0, header.find('\n')));

    if (GetParam().ffmpegReads) {
        std::string probe;
        // With -v error ffprobe prints only errors, so empty output means it found nothing wrong
        // in the copy.
        EXPECT_EQ(0, RunCommand("ffprobe -v error " + ShellQuote(dest), &probe));
        EXPECT_EQ("", probe);
    }
}

TEST_P(MxfWrapperFixtureTest, EncryptedCopyDecryptsToTheSourceWithEveryMicValid)
{
    const std::string dest = _dir / "encrypted.mxf";
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    const MxfWrapper::AesKey key = _Key(KEY_HEX);
    _Wrap(Source(), dest, key, assetId);

    // The source digest is taken in the clear; the copy's with the key and the KLV walker, so
    // every MIC is verified as well.
    const std::string expected = _Digest(Source(), "", !GetParam().ffmpegReads);
    EXPECT_EQ(expected, _Digest(dest, KEY_HEX, true));
    if (GetParam().ffmpegReads) {
        // ffmpeg knows the triplet key only with the later version byte.
        const std::string compat = _dir / "compat.mxf";
        std::string output;
        // The compat tool rewrites the copy so ffmpeg can decrypt it as a second, independent
        // check.
        ASSERT_EQ(0, _Tool("mxf-klv", "ffmpeg-compat " + ShellQuote(dest) + " " + ShellQuote(compat), &output)) << output;
        EXPECT_EQ(expected, _Digest(compat, KEY_HEX));
    }
    int code = 0;
    std::string output;
    // A key other than KEY_HEX must make the KLV walker refuse the file, exit code 1, proving the
    // copy is really encrypted with the given key.
    code = _Tool("mxf-essence-digest", "--klv " + ShellQuote(dest) + " 00000000000000000000000000000001", &output);
    EXPECT_EQ(1, code) << output;

    const std::string header = _Header(dest);
    _ExpectIdentity(header, assetId);
    EXPECT_TRUE(_Contains(header, "CryptographicKeyID = " + key.id.ToString())) << header;

    // The reader confirms the encryption flag, the HMAC flag in the writer info and that the label
    // set matches the source.
    Mxf::TrackFileReader copy(dest);
    EXPECT_TRUE(copy.IsEncrypted());
    EXPECT_TRUE(copy.GetWriterInfo().usesHmac);
    Mxf::TrackFileReader source(Source());
    EXPECT_EQ(source.Labels(), copy.Labels());
}

TEST_P(MxfWrapperFixtureTest, EveryEncryptedCopyHasItsOwnIv)
{
    // Same key, same asset id, same essence: only the IV can make the first triplets differ.
    const MxfWrapper::AesKey key = _Key(KEY_HEX);
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    std::string mics[2];
    for (std::string& mic : mics) {
        // Both rounds write the same path; the second wrap replaces the first, so each MIC is read
        // before the next round.
        const std::string dest = _dir / "copy.mxf";
        _Wrap(Source(), dest, key, assetId);
        EXPECT_EQ(_Digest(Source(), "", !GetParam().ffmpegReads), _Digest(dest, KEY_HEX, true));
        std::string triplets;
        ASSERT_EQ(0, _Tool("mxf-klv", "triplets " + ShellQuote(dest), &triplets)) << triplets;
        const size_t at = triplets.find(" mic=");
        ASSERT_NE(std::string::npos, at) << triplets;
        // Takes a fixed-width slice from the first " mic=" field, which differs between rounds
        // only if the IV does.
        mic = triplets.substr(at, 46);
    }
    EXPECT_NE(mics[0], mics[1]);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MxfWrapperFixtureTest, ::testing::ValuesIn(FIXTURES));

class MxfWrapperTest : public ::testing::Test {
protected:
    TempDir _dir;
};

TEST_F(MxfWrapperTest, StopAfterFrameKLeavesAFinalizedKFrameFile)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    // The stop must leave a finalized file both in the clear and encrypted.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        const std::string dest = _dir / (encrypted ? "encrypted.mxf" : "clear.mxf");
        const auto reports = _Wrap(source, dest, encrypted ? _Key(KEY_HEX) : MxfWrapper::AesKey::NIL,
                                   CppUtils::Uuid::Generate(), 7);
        // Stopping at 7 gives exactly seven reports, and the last still names the source's full
        // total of 24.
        ASSERT_EQ(7u, reports.size());
        EXPECT_EQ(std::make_pair(7u, 24u), reports.back());
        EXPECT_EQ(_FirstFrames(_Digest(source), 7), _Digest(dest, encrypted ? KEY_HEX : "", true));
        Mxf::TrackFileReader copy(dest);
        // Frame count and container duration both being 7 shows the file was finalized with the
        // truncated length, not the source's.
        EXPECT_EQ(7u, copy.FrameCount());
        EXPECT_EQ(7, copy.Descriptor().containerDuration);
    }
}

TEST_F(MxfWrapperTest, EncryptedSourceWithoutKeyIsRefusedBeforeAnythingIsWritten)
{
    // Both the picture and the sound fixtures are refused at construction when no source key is
    // given.
    for (const char* name : {"video.mxf", "audio.mxf"})
        EXPECT_EQ("Source decryption key not available",
                  _Failure(SharedPath(std::string("fixtures/dcp/smpte-encrypted/") + name)));
    // A key whose id is nil counts as no key, whatever its bytes.
    MxfWrapper::AesKey nilId = _Key(ENCRYPTED_FIXTURE_KEY);
    // A default-constructed Uuid is the nil id.
    nilId.id = CppUtils::Uuid();
    EXPECT_EQ("Source decryption key not available",
              _Failure(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"), nilId));
}

TEST_F(MxfWrapperTest, EncryptedSourceWithItsKeyIsDecryptedAndReEncrypted)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    const std::string clear = _dir / "clear.mxf";
    const std::string encrypted = _dir / "encrypted.mxf";
    // Both copies read the encrypted source with its key: the first writes in the clear, the
    // second re-encrypts with KEY_HEX.
    _Wrap(source, clear, MxfWrapper::AesKey::NIL, CppUtils::Uuid::Generate(), 0, _Key(ENCRYPTED_FIXTURE_KEY));
    _Wrap(source, encrypted, _Key(KEY_HEX), CppUtils::Uuid::Generate(), 0, _Key(ENCRYPTED_FIXTURE_KEY));

    const std::string expected = _Digest(source, ENCRYPTED_FIXTURE_KEY, true);
    // Guards the comparisons below: a short or empty digest would make them pass with nothing
    // checked.
    ASSERT_TRUE(_Contains(expected, "frames 24")) << expected;
    EXPECT_EQ(expected, _Digest(clear));
    EXPECT_EQ(expected, _Digest(encrypted, KEY_HEX, true));
}

TEST_F(MxfWrapperTest, DamagedEncryptedSourceFailsItsIntegrityCheck)
{
    // Flip one ciphertext byte of the last frame: re-encrypting it would give it a fresh, valid MIC.
    const std::string source = _dir / "damaged.mxf";
    std::string bytes = _ReadText(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    Mxf::TrackFileReader original(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    // Frame 23 is the last of the fixture's 24 frames.
    const std::uint64_t lastFrame = original.FrameOffset(23);
    // Skips the 16-byte KLV key and a 4-byte length to land 200 bytes into the encrypted value.
    bytes[lastFrame + 16 + 4 + 200] ^= 0x01;
    _WriteText(source, bytes);

    const std::string dest = _dir / "copy.mxf";
    // The message joins the wrapper's step with the library's label; the damage must be caught on
    // reading rather than hidden by re-encryption.
    EXPECT_EQ("Reading frame failed.: HMAC authentication failure.",
              _WrapFailure(source, dest, _Key(KEY_HEX), _Key(ENCRYPTED_FIXTURE_KEY)));
}

TEST_F(MxfWrapperTest, WrongSourceKeyFailsAtTheFirstFrame)
{
    // KEY_HEX is not the fixture's key, so the check value of the first frame already fails.
    EXPECT_EQ("Reading frame failed.: Check value mismatch: wrong decryption key.",
              _WrapFailure(SharedPath("fixtures/dcp/smpte-encrypted/audio.mxf"), _dir / "copy.mxf",
                           MxfWrapper::AesKey::NIL, _Key(KEY_HEX)));
}

TEST_F(MxfWrapperTest, KeyWithNilIdWritesInTheClear)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-plain/audio.mxf");
    const std::string dest = _dir / "clear.mxf";
    MxfWrapper::AesKey nilId = _Key(KEY_HEX);
    nilId.id = CppUtils::Uuid();
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    // A source key given for a plaintext source is ignored.
    _Wrap(source, dest, nilId, assetId, 0, _Key(KEY_HEX));

    EXPECT_EQ(_Digest(source), _Digest(dest));
    const std::string header = _Header(dest);
    _ExpectIdentity(header, assetId);
    // With a nil key id the header must carry no key id and the reader must see no encryption.
    EXPECT_FALSE(_Contains(header, "CryptographicKeyID")) << header;
    EXPECT_FALSE(Mxf::TrackFileReader(dest).IsEncrypted());
}

TEST_F(MxfWrapperTest, DescriptorWithoutDurationStillCopiesEveryFrame)
{
    // ContainerDuration (tag 3002, 8 bytes) of the picture descriptor set to 0.
    std::string bytes = _ReadText(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    // Tag, length and the 8-byte value of the fixture's ContainerDuration, which is 24 (0x18)
    // frames; its last byte is the low byte of the value.
    const std::string property("\x30\x02\x00\x08\x00\x00\x00\x00\x00\x00\x00\x18", 12);
    const size_t at = bytes.find(property);
    ASSERT_NE(std::string::npos, at);
    // Zeroing the low byte turns the duration from 24 into 0.
    bytes[at + 11] = 0;
    const std::string source = _dir / "no-duration.mxf";
    _WriteText(source, bytes);
    ASSERT_EQ(0, Mxf::TrackFileReader(source).Descriptor().containerDuration);

    const std::string dest = _dir / "copy.mxf";
    // Still 24 reports: the frames are counted from the essence, not from the descriptor's
    // duration.
    EXPECT_EQ(24u, _Wrap(source, dest, MxfWrapper::AesKey::NIL, CppUtils::Uuid::Generate()).size());
    // Compared against the untouched fixture, since only header bytes were changed.
    EXPECT_EQ(_Digest(SharedPath("fixtures/dcp/smpte-plain/video.mxf")), _Digest(dest));
}

TEST_F(MxfWrapperTest, WithoutProgressCallbackTheCopyStillCompletes)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    const std::string dest = _dir / "copy.mxf";
    // No progress callback is set, so Wrap must run to the end without one.
    MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
    wrapper.Wrap(dest, CppUtils::Uuid::Generate(), _Key(KEY_HEX));
    EXPECT_EQ(_Digest(source), _Digest(dest, KEY_HEX, true));
}

TEST_F(MxfWrapperTest, SecondWrapIsRefused)
{
    MxfWrapper wrapper(SharedPath("fixtures/dcp/smpte-plain/audio.mxf"), MxfWrapper::AesKey::NIL);
    // The first wrap succeeds; the second on the same wrapper throws InvalidOperationException and
    // must not create its file.
    wrapper.Wrap(_dir / "first.mxf", CppUtils::Uuid::Generate(), MxfWrapper::AesKey::NIL);
    EXPECT_THROW(wrapper.Wrap(_dir / "second.mxf", CppUtils::Uuid::Generate(), MxfWrapper::AesKey::NIL),
                 CppUtils::InvalidOperationException);
    EXPECT_FALSE(std::filesystem::exists(_dir / "second.mxf"));
}

TEST_F(MxfWrapperTest, BadSourcesFailWithTheStepAndTheLibraryLabel)
{
    const std::string video = _ReadText(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    std::string random(4096, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    const struct {
        const char* name;
        std::string bytes;
        const char* message;
    } CASES[] = {
        {"empty.mxf", "", "Unable to get MXF essence: Not an MXF file."},
        {"random.mxf", random, "Unable to get MXF essence: Not an MXF file."},
        {"header-cut.mxf", video.substr(0, 900), "Unable to get MXF essence: Unexpected end of file."},
        {"essence-cut.mxf", video.substr(0, video.size() - 5000), "Opening source file failed.: Unexpected end of file."},
    };
    for (const auto& entry : CASES) {
        SCOPED_TRACE(entry.name);
        _WriteText(_dir / entry.name, entry.bytes);
        EXPECT_EQ(entry.message, _Failure(_dir / entry.name));
    }
    // The missing file is never written, so opening it fails.
    EXPECT_EQ("Unable to get MXF essence: File open failure.", _Failure(_dir / "missing.mxf"));
}

TEST_F(MxfWrapperTest, UnwritableDestinationFailsAtTheWriterOpen)
{
    // The destination's parent folder does not exist, so the writer cannot open the file.
    EXPECT_EQ("Opening MXF writer failed.: File open failure.",
              _WrapFailure(SharedPath("fixtures/dcp/smpte-plain/video.mxf"), _dir / "no-such-folder/copy.mxf",
                           _Key(KEY_HEX)));
}

TEST_F(MxfWrapperTest, AesKeyComparesIdsAndWipesItsBytes)
{
    MxfWrapper::AesKey a = _Key(KEY_HEX);
    MxfWrapper::AesKey b = a;
    b.key.fill(0x55);
    // b has different key bytes but the same id, and equality looks only at ids.
    EXPECT_TRUE(a == b);
    b.id = CppUtils::Uuid::Generate();
    EXPECT_TRUE(a != b);
    EXPECT_EQ(CppUtils::Uuid::NIL, MxfWrapper::AesKey::NIL.id);
    EXPECT_EQ((std::array<std::uint8_t, 16>{}), MxfWrapper::AesKey::NIL.key);

    // The key is built in storage the test owns so its bytes can still be read after the
    // destructor has run.
    alignas(MxfWrapper::AesKey) unsigned char storage[sizeof(MxfWrapper::AesKey)];
    auto* key = new (storage) MxfWrapper::AesKey(a);
    // Position of the key array within the object, so the check reads exactly those 16 bytes.
    const size_t offset = reinterpret_cast<unsigned char*>(key->key.data()) - storage;
    key->~AesKey();
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(storage + offset), 16));
}

// Files of kinds without a fixture are written with our MXF writer from the picture fixture's essence.
class MxfWrapperGeneratedTest : public ::testing::Test {
protected:
    // Writer identity of another tool, with a random asset uuid, for the source files built below.
    static Mxf::WriterInfo _Info()
    {
        Mxf::WriterInfo info;
        info.companyName = "Somebody Else";
        info.productName = "Other Tool";
        info.productVersion = "1.0";
        info.assetUuid = Mxf::Uid::Random();
        info.labelSet = Mxf::LabelSet::Smpte;
        return info;
    }

    // Frame 0 of the picture fixture, reused as the essence of the generated files.
    static Mxf::Bytes _Frame() { return Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).ReadFrame(0); }

    // Without the stereoscopic sub-descriptor only the pairs of elements tell that the file is stereoscopic.
    std::string _Stereo(int frames, bool subDescriptor = true)
    {
        Mxf::HeaderMetadata metadata = Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).Metadata();
        if (subDescriptor) {
            Mxf::OtherSubDescriptor stereo;
            stereo.setKey = Mxf::Uls::STEREOSCOPIC_SUB_DESCRIPTOR;
            stereo.instanceUid = Mxf::Uid::Random();
            // The sub-descriptor is added to the metadata and also linked from the descriptor by
            // its instance uid.
            metadata.otherSubDescriptors.push_back(stereo);
            metadata.descriptor->subDescriptors.push_back(stereo.instanceUid);
        }
        const std::string path = _dir / "stereo-source.mxf";
        Mxf::TrackFileWriter writer(path, Mxf::EssenceKind::Jpeg2000Stereo, metadata, _Info());
        Mxf::Bytes right = _Frame();
        // Flipping the last byte makes the right eye differ from the left, so the digest would
        // show a swapped or dropped eye.
        right.back() ^= 0x5a;
        for (int i = 0; i < frames; ++i)
            writer.WriteStereoFrame(_Frame(), right);
        writer.Finalize();
        return path;
    }

    // D-Cinema data: Atmos with its sub-descriptor, anything else without.
    std::string _Data(bool atmos, int frames, size_t frameSize)
    {
        Mxf::HeaderMetadata metadata;
        Mxf::EssenceDescriptor descriptor;
        descriptor.type = Mxf::EssenceDescriptor::Type::DCData;
        descriptor.setKey = Mxf::Uls::DC_DATA_DESCRIPTOR;
        descriptor.instanceUid = Mxf::Uid::Random();
        descriptor.linkedTrackId = 2;
        descriptor.sampleRate = {24, 1};
        descriptor.essenceContainer = Mxf::Uls::DC_DATA_CONTAINER;
        if (atmos) {
            Mxf::OtherSubDescriptor sub;
            sub.setKey = Mxf::Uls::ATMOS_SUB_DESCRIPTOR;
            sub.instanceUid = Mxf::Uid::Random();
            descriptor.subDescriptors.push_back(sub.instanceUid);
            metadata.otherSubDescriptors.push_back(sub);
        }
        metadata.descriptor = descriptor;
        const std::string path = _dir / (atmos ? "atmos-source.mxf" : "data-source.mxf");
        Mxf::TrackFileWriter writer(path, atmos ? Mxf::EssenceKind::Atmos : Mxf::EssenceKind::DCinemaData, metadata,
                                    _Info());
        for (int i = 0; i < frames; ++i)
            writer.WriteFrame(Mxf::Bytes(frameSize, static_cast<std::uint8_t>(i)));
        writer.Finalize();
        return path;
    }

    TempDir _dir;
};

TEST_F(MxfWrapperGeneratedTest, StereoscopicPairsAreCopiedAndEncrypted)
{
    // Five stereo pairs give five reports: a pair counts as one item.
    const std::string source = _Stereo(5);
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        const std::string dest = _dir / (encrypted ? "encrypted.mxf" : "clear.mxf");
        const auto reports = _Wrap(source, dest, encrypted ? _Key(KEY_HEX) : MxfWrapper::AesKey::NIL,
                                   CppUtils::Uuid::Generate());
        ASSERT_EQ(5u, reports.size());
        EXPECT_EQ(std::make_pair(5u, 5u), reports.back());
        EXPECT_EQ(_Digest(source, "", true), _Digest(dest, encrypted ? KEY_HEX : "", true));
        Mxf::TrackFileReader copy(dest);
        EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, copy.Kind());
        EXPECT_EQ(5u, copy.FrameCount());
    }
}

TEST_F(MxfWrapperGeneratedTest, PicturePairsBehindAMonoHeaderAreWrappedAsStereoscopic)
{
    // Without the sub-descriptor the header looks mono, but the wrapper must still produce a
    // stereoscopic file.
    const std::string source = _Stereo(3, false);
    const std::string dest = _dir / "copy.mxf";
    const auto reports = _Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate());
    EXPECT_EQ(3u, reports.size());
    EXPECT_EQ(_Digest(source, "", true), _Digest(dest, KEY_HEX, true));
    EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, Mxf::TrackFileReader(dest).Kind());
}

TEST_F(MxfWrapperGeneratedTest, AtmosFramesAreCopiedAndEncrypted)
{
    // Four Atmos frames of 3000 bytes each.
    const std::string source = _Data(true, 4, 3000);
    const std::string dest = _dir / "encrypted.mxf";
    const MxfWrapper::AesKey key = _Key(KEY_HEX);
    const auto reports = _Wrap(source, dest, key, CppUtils::Uuid::Generate());
    EXPECT_EQ(4u, reports.size());
    EXPECT_EQ(_Digest(source, "", true), _Digest(dest, KEY_HEX, true));
    EXPECT_TRUE(_Contains(_Header(dest), "CryptographicKeyID = " + key.id.ToString()));
    EXPECT_EQ(Mxf::EssenceKind::Atmos, Mxf::TrackFileReader(dest).Kind());
}

TEST_F(MxfWrapperGeneratedTest, Mpeg2OpensButIsNotWrapped)
{
    Mxf::HeaderMetadata metadata = Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).Metadata();
    // Only the coding label changes; the reader then reports the file as MPEG-2 though it was
    // written as JPEG 2000.
    metadata.descriptor->pictureEssenceCoding = Mxf::Uls::MPEG2_CODING;
    const std::string source = _dir / "mpeg2-source.mxf";
    {
        Mxf::TrackFileWriter writer(source, Mxf::EssenceKind::Jpeg2000, metadata, _Info());
        writer.WriteFrame(Mxf::Bytes(100, 0));
        writer.Finalize();
    }
    ASSERT_EQ(Mxf::EssenceKind::Mpeg2, Mxf::TrackFileReader(source).Kind());

    const std::string dest = _dir / "copy.mxf";
    MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
    try {
        wrapper.Wrap(dest, CppUtils::Uuid::Generate(), _Key(KEY_HEX));
        // Reached only if Wrap returns instead of throwing.
        FAIL() << "MPEG-2 must not be re-wrapped";
    } catch (const CppUtils::NotSupportedException& error) {
        EXPECT_STREQ("MPEG wrapping not supported", error.what());
    }
    // The refusal comes before the writer opens, so no file is created.
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(MxfWrapperGeneratedTest, TimedTextWithoutResourcesCopiesItsDocumentWithoutReports)
{
    Mxf::TrackFileReader fixture(SharedPath("fixtures/mxf/timed-text-smpte.mxf"));
    Mxf::HeaderMetadata metadata = fixture.Metadata();
    // Dropping the resources and their links leaves a file with only its XML document, which
    // yields no progress reports.
    metadata.timedTextResources.clear();
    metadata.descriptor->subDescriptors.clear();
    const std::string source = _dir / "tt-source.mxf";
    {
        Mxf::TrackFileWriter writer(source, Mxf::EssenceKind::TimedText, metadata, _Info());
        writer.WriteTimedTextXml(fixture.ReadTimedTextXml());
        writer.Finalize();
    }
    const std::string dest = _dir / "copy.mxf";
    EXPECT_TRUE(_Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate()).empty());
    const std::string digest = _Digest(dest, KEY_HEX, true);
    EXPECT_EQ(_Digest(source, "", true), digest);
    // The document alone still counts as one frame in the digest.
    EXPECT_TRUE(_Contains(digest, "frames 1")) << digest;
}

TEST_F(MxfWrapperGeneratedTest, DataOtherThanAtmosIsUnknownEssence)
{
    // D-Cinema data without the Atmos sub-descriptor is refused when the wrapper is constructed.
    EXPECT_EQ("Failed since unknown essence detected.", _Failure(_Data(false, 2, 100)));
}

TEST_F(MxfWrapperGeneratedTest, ItemsBeyondTheKindsBufferFailAtTheirRead)
{
    // Atmos frames hold at most 524,288 bytes.
    const std::string source = _Data(true, 2, 0x80001);
    EXPECT_EQ("Reading frame failed.: Frame buffer too small.",
              _WrapFailure(source, _dir / "copy.mxf", MxfWrapper::AesKey::NIL));
}

TEST_F(MxfWrapperGeneratedTest, EmptySourceGivesAnEmptyFinalizedFileWithoutReports)
{
    const std::string source = _Data(true, 0, 0);
    const std::string dest = _dir / "copy.mxf";
    // A source with zero frames gives no reports and a finalized copy with a frame count of 0.
    EXPECT_TRUE(_Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate()).empty());
    EXPECT_EQ(0u, Mxf::TrackFileReader(dest).FrameCount());
}

} // namespace
