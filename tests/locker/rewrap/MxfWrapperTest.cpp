// The MXF re-wrap checked against the fixtures and against oracles we did not write: ffmpeg and the
// mxf-klv KLV walker (through mxf-essence-digest) for the essence and every MIC, `mxf-klv header` for the
// identity and key id, ffprobe for the clear files, and the reference AS-DCP reader for every item, every
// HMAC and every header label.
#include "AsdcpOracle.h"
#include "ProcessState.h"
#include "TestPaths.h"
#include "ThrownMessage.h"
#include "support/StageTestSupport.h"

#include <LibLocker/MxfWrapper.h>

#include "rewrap/AsdcpException.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <Mxf/Crypto.h>
#include <Mxf/EssenceProbe.h>
#include <Mxf/TrackFileReader.h>
#include <Mxf/Ul.h>
#include <Mxf/Writer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <new>
#include <sstream>
#include <utility>
#include <vector>

using namespace Orvane;
using namespace Orvane::Test;
using LibLocker::MxfWrapper;

namespace {

// Tests MxfWrapper's re-wrap of MXF track files: each test builds or damages a source, runs the
// wrapper through _Wrap, _SourceHash or the failure helpers, and judges the result with outside
// tools (mxf-essence-digest, mxf-klv, ffprobe and the AS-DCP reference reader) as well as with the
// Mxf reader. The parameterised suite runs four checks over every entry of FIXTURES. The plain
// suite covers stops, failures, refused sources and AesKey, and the generated suite writes sources
// of kinds that have no fixture. Each fixture class holds a TempDir member, and gtest builds a
// fresh fixture object per test, so the folder checks see only that test's files. KEY_HEX is the
// key copies are encrypted under, and ENCRYPTED_FIXTURE_KEY is the one the smpte-encrypted
// fixtures are read with.
const char* const KEY_HEX = "3a5f0c1e9b7d2468ace013579bdf2468";
const char* const ENCRYPTED_FIXTURE_KEY = "5407b2104441ce974b168bdc7c12da54";
const char* const PRODUCT_UUID = "d71b4e29-6a0c-4f53-9e82-3c5fa1b06d47";

// Builds a key from hex with a freshly generated id, so two keys made from the same hex still
// differ: AesKey equality compares ids only, as AesKeyComparesIdsAndWipesItsBytes shows.
MxfWrapper::AesKey _Key(const std::string& hex)
{
    MxfWrapper::AesKey key;
    key.id = CppUtils::Uuid::Generate();
    const Mxf::ContentKey bytes = Mxf::ContentKeyFromHex(hex);
    std::copy(bytes.begin(), bytes.end(), key.key.begin());
    return key;
}

void _WriteText(const std::string& path, const std::string& text)
{
    // Opened in binary mode because most callers write MXF bytes, not text; a newline byte must
    // reach the file unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

int _Tool(const std::string& tool, const std::string& arguments, std::string* output)
{
    // Tools are looked up under the shared "tools/" folder; the return value is the command's exit
    // code, and its output goes to `output`.
    return RunCommand(ShellQuote(SharedPath("tools/" + tool)) + " " + arguments, output);
}

// The "<index> <sha1>" and "frames N" lines of mxf-essence-digest (its other messages dropped).
std::string _DigestLines(const std::string& output)
{
    // Keeps a line only when it splits at its first space into a digit-only index and a
    // 40-character lowercase hex digest, or into "frames" and a digit-only count. For example "3 "
    // followed by 40 hex digits is kept, "frames 24" is kept, and "warning: x" is dropped because
    // its head is not all digits.
    std::istringstream in(output);
    std::string line;
    std::string lines;
    while (std::getline(in, line)) {
        const size_t space = line.find(' ');
        if (space == std::string::npos)
            continue;
        const std::string head = line.substr(0, space);
        const std::string tail = line.substr(space + 1);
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
    // The flag comes first, then the quoted path, then the key only when one is given, so an empty
    // key adds no argument at all.
    const std::string arguments = (klv ? "--klv " : "") + ShellQuote(path) + (key.empty() ? "" : " " + key);
    // EXPECT rather than ASSERT because ASSERT_* can only be used in a function returning void; a
    // refused file still yields whatever digest lines were printed.
    EXPECT_EQ(0, _Tool("mxf-essence-digest", arguments, &output)) << output;
    return _DigestLines(output);
}

// The first `count` frame lines of a digest, then "frames <count>".
std::string _FirstFrames(const std::string& digest, int count)
{
    std::istringstream in(digest);
    std::string line;
    std::string lines;
    // Stops early when the digest has fewer lines, yet the appended count is always `count`, so a
    // short digest cannot match an expected full one.
    for (int i = 0; i < count && std::getline(in, line); ++i)
        lines += line + "\n";
    return lines + "frames " + std::to_string(count) + "\n";
}

std::string _Header(const std::string& path)
{
    std::string output;
    // The first line of this output is the label set (operational pattern), which the fixture test
    // compares between source and copy.
    EXPECT_EQ(0, _Tool("mxf-klv", "header " + ShellQuote(path), &output)) << output;
    return output;
}

bool _Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What the reference reader extracts from a file (decrypting with `key` and checking every HMAC); fails the
// test when it refuses the file.
std::map<std::string, std::string> _ReferenceItems(const std::string& path, AsdcpEssence essence = AsdcpEssence::Ordinary,
                                                   const std::string& key = "")
{
    // The reference reader's digests are keyed by item name (such as "000002L.j2c" for
    // stereoscopic pairs), so equal maps mean the same items with the same contents.
    const AsdcpExtraction extraction = AsdcpExtract(path, essence, key);
    EXPECT_EQ(0, extraction.exitCode) << extraction.output;
    // An empty map would make two refused files compare equal, hence the separate check that
    // something was extracted.
    EXPECT_FALSE(extraction.digests.empty()) << extraction.output;
    return extraction.digests;
}

// Nothing but the files named is in the folder (no temporary or partial file left behind).
void _ExpectFolderHolds(const std::string& folder, std::vector<std::string> names)
{
    // The names list is taken by value so it can be sorted here; both lists are sorted so the
    // order of directory_iterator does not matter.
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, found);
}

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
    // The slice runs from "SourcePackage" to the end of the first PackageUID line after it, so the
    // material check cannot match text from a later set.
    const std::string packageUid = header.substr(sourcePackage, header.find('\n', header.find("PackageUID", sourcePackage)) - sourcePackage);
    EXPECT_TRUE(_Contains(packageUid, "(material " + assetId.ToString() + ")")) << packageUid;
}

// Runs a re-wrap with a callback that records every report and stops after `stopAt` items (0: never).
std::vector<std::pair<std::uint32_t, std::uint32_t>> _Wrap(const std::string& source, const std::string& dest,
                                                            const MxfWrapper::AesKey& key,
                                                            const CppUtils::Uuid& assetId, std::uint32_t stopAt = 0,
                                                            const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    // Each report is stored as (current, total); with stopAt 0 no stop is ever asked for, because
    // the tests show current counting from 1.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    MxfWrapper wrapper(source, sourceKey);
    wrapper.SetProgressCallback([&](std::uint32_t current, std::uint32_t total, bool& stop) {
        // The wrapper must hand each call a cleared stop flag; a flag left set from a previous
        // call would fail here.
        EXPECT_FALSE(stop);
        reports.emplace_back(current, total);
        // Asks for the stop exactly at the report whose number is stopAt, so stopAt 7 yields seven
        // reports and no eighth.
        stop = current == stopAt;
    });
    wrapper.Wrap(dest, assetId, key);
    return reports;
}

// The source hash the re-wrap gives, and its stop after `stopAt` items (0: never).
std::string _SourceHash(const std::string& source, const std::string& dest, const MxfWrapper::AesKey& key,
                        std::uint32_t stopAt = 0, const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    MxfWrapper wrapper(source, sourceKey);
    // After a stop, SourceHash is expected to be empty, since the whole source was not read (see
    // SourceHashIsThatOfTheWholeSourceFileOfEveryKind).
    wrapper.SetProgressCallback([&](std::uint32_t current, std::uint32_t, bool& stop) { stop = current == stopAt; });
    wrapper.Wrap(dest, CppUtils::Uuid::Generate(), key);
    // Read after Wrap returns, since the hash covers every byte the copy read or skipped.
    return wrapper.SourceHash();
}

std::string _Failure(const std::string& source, const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    // Only the constructor runs here, so this catches the failures raised while opening the
    // source, before any Wrap call.
    return ThrownMessage<CppUtils::OrvaneException>([&] { MxfWrapper wrapper(source, sourceKey); });
}

std::string _WrapFailure(const std::string& source, const std::string& dest, const MxfWrapper::AesKey& key,
                         const MxfWrapper::AesKey& sourceKey = MxfWrapper::AesKey::NIL)
{
    // Runs a full wrap with no stop and returns the OrvaneException text that ThrownMessage
    // captures.
    return ThrownMessage<CppUtils::OrvaneException>(
        [&] { _Wrap(source, dest, key, CppUtils::Uuid::Generate(), 0, sourceKey); });
}

// One parameter of the fixture suite: a path under the shared folder, the report count of a
// complete copy, and whether ffmpeg can read the file's essence.
struct Fixture {
    const char* path;
    std::uint32_t items;  // progress reports of a whole copy
    bool ffmpegReads;
};

// The four DCP fixtures report 24 items each; the timed-text file reports its one resource.
const Fixture FIXTURES[] = {
    {"fixtures/dcp/smpte-plain/video.mxf", 24, true},
    {"fixtures/dcp/smpte-plain/audio.mxf", 24, true},
    {"fixtures/dcp/interop-signed/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", 24, true},
    {"fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf", 24, true},
    {"fixtures/mxf/timed-text-smpte.mxf", 1, false},  // one PNG resource
};

class MxfWrapperFixtureTest : public ::testing::TestWithParam<Fixture> {
protected:
    // Resolved on each call from the test's parameter, so every instance uses its own fixture.
    std::string Source() const { return SharedPath(GetParam().path); }
    TempDir _dir;
};

TEST_P(MxfWrapperFixtureTest, ClearCopyKeepsTheEssenceUnderTheNewIdentity)
{
    const std::string dest = _dir / "clear.mxf";
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    const auto reports = _Wrap(Source(), dest, MxfWrapper::AesKey::NIL, assetId);

    // ASSERT because the loop below indexes reports up to the expected count.
    ASSERT_EQ(GetParam().items, reports.size());
    for (std::uint32_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(std::make_pair(i + 1, GetParam().items), reports[i]);

    // ffmpeg reads only the XML document of a timed-text file: the KLV walker sees the resources too.
    const bool klv = !GetParam().ffmpegReads;
    EXPECT_EQ(_Digest(Source(), "", klv), _Digest(dest, "", klv));
    // Equal item maps from the reference reader mean it extracts the same essence, so the copy
    // stays readable by the AS-DCP tools.
    EXPECT_EQ(_ReferenceItems(Source()), _ReferenceItems(dest));
    // An empty answer means the reference reader knows every label the copy carries.
    EXPECT_EQ("", AsdcpUnknownLabels(dest));
    const std::string header = _Header(dest);
    _ExpectIdentity(header, assetId);
    // A clear copy must carry no cryptographic context set at all.
    EXPECT_FALSE(_Contains(header, "CryptographicContext")) << header;
    // The label set (operational pattern) is the source's.
    const std::string sourceHeader = _Header(Source());
    // The first header line holds the label set, so only that line is compared; the rest differs
    // by the new identity.
    const std::string pattern = sourceHeader.substr(0, sourceHeader.find('\n'));
    EXPECT_EQ(pattern, header.substr(0, header.find('\n')));

    if (GetParam().ffmpegReads) {
        std::string probe;
        // With -v error, ffprobe prints only errors, so an empty output means it read the copy
        // without complaint.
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

    // Decrypting the copy must give exactly the source's frame digests; the copy is always walked
    // with --klv so every MIC is checked.
    const std::string expected = _Digest(Source(), "", !GetParam().ffmpegReads);
    EXPECT_EQ(expected, _Digest(dest, KEY_HEX, true));
    EXPECT_EQ(_ReferenceItems(Source()), _ReferenceItems(dest, AsdcpEssence::Ordinary, KEY_HEX));
    EXPECT_EQ("", AsdcpUnknownLabels(dest));
    if (GetParam().ffmpegReads) {
        // ffmpeg knows the triplet key only with the later version byte.
        const std::string compat = _dir / "compat.mxf";
        std::string output;
        ASSERT_EQ(0, _Tool("mxf-klv", "ffmpeg-compat " + ShellQuote(dest) + " " + ShellQuote(compat), &output)) << output;
        // The converted file must decrypt to the same digests through the ffmpeg path as well.
        EXPECT_EQ(expected, _Digest(compat, KEY_HEX));
    }
    int code = 0;
    std::string output;
    // The same copy under a different key must be refused with exit code 1, so a digest match
    // above cannot come from a copy that is not really encrypted.
    code = _Tool("mxf-essence-digest", "--klv " + ShellQuote(dest) + " 00000000000000000000000000000001", &output);
    EXPECT_EQ(1, code) << output;

    const std::string header = _Header(dest);
    _ExpectIdentity(header, assetId);
    // The key id written into the header must be the id of the key used, which the distributor of
    // the key matches against.
    EXPECT_TRUE(_Contains(header, "CryptographicKeyID = " + key.id.ToString())) << header;

    Mxf::TrackFileReader copy(dest);
    EXPECT_TRUE(copy.IsEncrypted());
    // usesHmac confirms the copy carries a MIC on every triplet, which the --klv walk above
    // checked.
    EXPECT_TRUE(copy.GetWriterInfo().usesHmac);
    Mxf::TrackFileReader source(Source());
    // Encryption must not change the label set of the source.
    EXPECT_EQ(source.Labels(), copy.Labels());
}

TEST_P(MxfWrapperFixtureTest, EveryEncryptedCopyHasItsOwnIv)
{
    // Same key, same asset id, same essence: only the IV can make the first triplets differ.
    const MxfWrapper::AesKey key = _Key(KEY_HEX);
    const CppUtils::Uuid assetId = CppUtils::Uuid::Generate();
    std::string mics[2];
    for (std::string& mic : mics) {
        // Both rounds write the same path, so the second copy overwrites the first after its MIC
        // has been read.
        const std::string dest = _dir / "copy.mxf";
        _Wrap(Source(), dest, key, assetId);
        EXPECT_EQ(_Digest(Source(), "", !GetParam().ffmpegReads), _Digest(dest, KEY_HEX, true));
        std::string triplets;
        ASSERT_EQ(0, _Tool("mxf-klv", "triplets " + ShellQuote(dest), &triplets)) << triplets;
        const size_t at = triplets.find(" mic=");
        ASSERT_NE(std::string::npos, at) << triplets;
        // A fixed-length slice from the first " mic=" on, taken from the first triplet listed.
        mic = triplets.substr(at, 46);
    }
    EXPECT_NE(mics[0], mics[1]);
}

// Every byte of the source, as read by the copy or passed over by it (header padding, index, footer).
TEST_P(MxfWrapperFixtureTest, SourceHashIsThatOfTheWholeSourceFile)
{
    // OpenSSL computes the expected SHA-1 independently of the wrapper, in base64.
    const std::string expected = OpensslSha1Base64(Source());
    // A 20-byte SHA-1 in base64 with padding is 28 characters, so this catches a tool failure that
    // printed nothing or an error.
    ASSERT_EQ(28u, expected.size());
    EXPECT_EQ(expected, _SourceHash(Source(), _dir / "clear.mxf", MxfWrapper::AesKey::NIL));
    // The hash must not depend on whether the copy is encrypted.
    EXPECT_EQ(expected, _SourceHash(Source(), _dir / "encrypted.mxf", _Key(KEY_HEX)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MxfWrapperFixtureTest, ::testing::ValuesIn(FIXTURES));

class MxfWrapperTest : public ::testing::Test {
protected:
    TempDir _dir;
};

// A stopped re-wrap must not leave a short file that would pass for the finished track file.
TEST_F(MxfWrapperTest, StopAfterFrameKLeavesNoFileBehind)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    // Both the clear and the encrypted path must clean up after a stop.
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        const std::string dest = _dir / (encrypted ? "encrypted.mxf" : "clear.mxf");
        const auto reports = _Wrap(source, dest, encrypted ? _Key(KEY_HEX) : MxfWrapper::AesKey::NIL,
                                   CppUtils::Uuid::Generate(), 7);
        // Stopping at 7 of 24 means the wrap ended after the seventh report, with none after it.
        ASSERT_EQ(7u, reports.size());
        EXPECT_EQ(std::make_pair(7u, 24u), reports.back());
        // The source is a shared fixture, so the temporary folder should be empty: no final file
        // and no temporary one.
        _ExpectFolderHolds(_dir.Path(), {});
    }
    // A complete copy appears under its name, and only then.
    const std::string dest = _dir / "complete.mxf";
    EXPECT_EQ(24u, _Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate()).size());
    _ExpectFolderHolds(_dir.Path(), {"complete.mxf"});
    // _FirstFrames rebuilds the source digest as its 24 frame lines plus "frames 24", the same
    // form the copy's digest takes.
    EXPECT_EQ(_FirstFrames(_Digest(source), 24), _Digest(dest, KEY_HEX, true));
}

TEST_F(MxfWrapperTest, FailedCopyLeavesNoFileAndKeepsAFileAlreadyThere)
{
    // The last frame of the encrypted fixture damaged: the copy fails after 23 frames are written.
    const std::string source = _dir / "damaged.mxf";
    std::string bytes = ReadFileBytes(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    // Frame 23 is the last of the fixture's 24 frames, so the damage is found only after the first
    // 23 are copied.
    const std::uint64_t lastFrame = Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf")).FrameOffset(23);
    // The offset skips the 16-byte key and a 4-byte length to flip one bit 200 bytes into the
    // value, inside the encrypted payload.
    bytes[lastFrame + 16 + 4 + 200] ^= 0x01;
    _WriteText(source, bytes);
    const std::string out = _dir / "out";
    std::filesystem::create_directory(out);

    // The wrapper decrypts with the fixture's own key, so its HMAC check of the damaged frame is
    // what fails.
    EXPECT_EQ("Reading frame failed.: HMAC authentication failure.",
              _WrapFailure(source, out + "/copy.mxf", _Key(KEY_HEX), _Key(ENCRYPTED_FIXTURE_KEY)));
    _ExpectFolderHolds(out, {});
    // A file already under the destination name must survive a failed copy untouched.
    _WriteText(out + "/copy.mxf", "earlier contents");
    EXPECT_EQ("Reading frame failed.: HMAC authentication failure.",
              _WrapFailure(source, out + "/copy.mxf", _Key(KEY_HEX), _Key(ENCRYPTED_FIXTURE_KEY)));
    _ExpectFolderHolds(out, {"copy.mxf"});
    // The earlier contents prove the failed copy never replaced the destination, even partly.
    EXPECT_EQ("earlier contents", ReadFileBytes(out + "/copy.mxf"));
}

// The writer information of a source file another tool wrote.
Mxf::WriterInfo _OtherToolInfo()
{
    Mxf::WriterInfo info;
    info.companyName = "Somebody Else";
    info.productName = "Other Tool";
    info.productVersion = "1.0";
    // A random asset id, so the re-wrap's identity check cannot pass by accident.
    info.assetUuid = Mxf::Uid::Random();
    info.labelSet = Mxf::LabelSet::Smpte;
    return info;
}

// A picture source long enough for the re-wrap's writing threads to have frames in flight when it ends.
std::string _LongPicture(const std::string& folder)
{
    const Mxf::TrackFileReader fixture(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    const std::string path = folder + "/long-source.mxf";
    Mxf::TrackFileWriter writer(path, Mxf::EssenceKind::Jpeg2000, fixture.Metadata(), _OtherToolInfo());
    // 120 frames of 30000 to 30119 bytes, each filled with its own index byte, so every frame is
    // distinct and the copy is long enough to be stopped midway.
    for (int i = 0; i < 120; ++i)
        writer.WriteFrame(Mxf::Bytes(30000 + i, static_cast<std::uint8_t>(i)));
    writer.Finalize();
    return path;
}

// A stop in the middle ends the copy after the frame it was asked at, with the reports of today, no file
// and no thread left.
TEST_F(MxfWrapperTest, StopMidFileLeavesNoThreadBehind)
{
    const std::string source = _LongPicture(_dir.Path());
    const std::string out = _dir / "out";
    std::filesystem::create_directory(out);
    // Counted before the wrap so the check after it proves every writing thread was joined.
    const size_t threads = ThreadCount();
    const auto reports = _Wrap(source, out + "/copy.mxf", _Key(KEY_HEX), CppUtils::Uuid::Generate(), 40);
    ASSERT_EQ(40u, reports.size());
    for (std::uint32_t i = 0; i < reports.size(); ++i)
        EXPECT_EQ(std::make_pair(i + 1, 120u), reports[i]);
    EXPECT_EQ(threads, ThreadCount());
    _ExpectFolderHolds(out, {});
}

// A write that fails on the writing thread (the file size limit reached half way) ends the copy with the
// frame-writing text, no file and no thread left.
TEST_F(MxfWrapperTest, WriteFailureMidFileKeepsItsTextAndLeavesNoThread)
{
    const std::string source = _LongPicture(_dir.Path());
    const std::string out = _dir / "out";
    std::filesystem::create_directory(out);
    const size_t threads = ThreadCount();
    std::vector<std::uint32_t> reported;
    std::string message = "no failure";
    try {
        // A 1 MiB limit against roughly 3.6 MB of essence makes a write fail while frames are
        // still being copied.
        const FileSizeLimit limit(1 << 20);
        MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
        // The callback never sets stop, so only the write failure ends the copy.
        wrapper.SetProgressCallback([&](std::uint32_t current, std::uint32_t, bool&) { reported.push_back(current); });
        wrapper.Wrap(out + "/copy.mxf", CppUtils::Uuid::Generate(), _Key(KEY_HEX));
    } catch (const CppUtils::OrvaneException& error) {
        message = error.what();
    }

    // The text is that of the writing thread's failure, carried back to the caller unchanged.
    EXPECT_EQ("Writing frame failed: File write failure.", message);
    // Fewer than 120 reports shows the copy ended early rather than after the last frame.
    EXPECT_LT(reported.size(), 120u);
    EXPECT_EQ(threads, ThreadCount());
    _ExpectFolderHolds(out, {});
}

TEST_F(MxfWrapperTest, EncryptedSourceWithoutKeyIsRefusedBeforeAnythingIsWritten)
{
    // The constructor itself refuses both fixtures when no source key is given.
    for (const char* name : {"video.mxf", "audio.mxf"})
        EXPECT_EQ("Source decryption key not available",
                  _Failure(SharedPath(std::string("fixtures/dcp/smpte-encrypted/") + name)));
    // A key whose id is nil counts as no key, whatever its bytes.
    MxfWrapper::AesKey nilId = _Key(ENCRYPTED_FIXTURE_KEY);
    // A default-constructed Uuid is the nil id, while the key bytes stay those of the correct key.
    nilId.id = CppUtils::Uuid();
    EXPECT_EQ("Source decryption key not available",
              _Failure(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"), nilId));
}

TEST_F(MxfWrapperTest, EncryptedSourceWithItsKeyIsDecryptedAndReEncrypted)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    const std::string clear = _dir / "clear.mxf";
    const std::string encrypted = _dir / "encrypted.mxf";
    // The clear copy shows the source is decrypted; the second copy shows it is then encrypted
    // again under a new key.
    _Wrap(source, clear, MxfWrapper::AesKey::NIL, CppUtils::Uuid::Generate(), 0, _Key(ENCRYPTED_FIXTURE_KEY));
    _Wrap(source, encrypted, _Key(KEY_HEX), CppUtils::Uuid::Generate(), 0, _Key(ENCRYPTED_FIXTURE_KEY));

    // The source's own decrypted digests, checked with every MIC, are what both copies must
    // reproduce.
    const std::string expected = _Digest(source, ENCRYPTED_FIXTURE_KEY, true);
    // Guards against an empty or short digest making the comparisons below pass trivially.
    ASSERT_TRUE(_Contains(expected, "frames 24")) << expected;
    EXPECT_EQ(expected, _Digest(clear));
    EXPECT_EQ(expected, _Digest(encrypted, KEY_HEX, true));
    const auto items = _ReferenceItems(source, AsdcpEssence::Ordinary, ENCRYPTED_FIXTURE_KEY);
    EXPECT_EQ(items, _ReferenceItems(clear));
    EXPECT_EQ(items, _ReferenceItems(encrypted, AsdcpEssence::Ordinary, KEY_HEX));
}

TEST_F(MxfWrapperTest, DamagedEncryptedSourceFailsItsIntegrityCheck)
{
    // Flip one ciphertext byte of the last frame: re-encrypting it would give it a fresh, valid MIC.
    const std::string source = _dir / "damaged.mxf";
    std::string bytes = ReadFileBytes(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    Mxf::TrackFileReader original(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    const std::uint64_t lastFrame = original.FrameOffset(23);
    bytes[lastFrame + 16 + 4 + 200] ^= 0x01;
    _WriteText(source, bytes);

    const std::string dest = _dir / "copy.mxf";
    EXPECT_EQ("Reading frame failed.: HMAC authentication failure.",
              _WrapFailure(source, dest, _Key(KEY_HEX), _Key(ENCRYPTED_FIXTURE_KEY)));
}

TEST_F(MxfWrapperTest, WrongSourceKeyFailsAtTheFirstFrame)
{
    // The wrong key is caught by the check value of the first frame, before any HMAC is checked.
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
    // No cryptographic key id may appear in a clear copy's header.
    EXPECT_FALSE(_Contains(header, "CryptographicKeyID")) << header;
    EXPECT_FALSE(Mxf::TrackFileReader(dest).IsEncrypted());
}

TEST_F(MxfWrapperTest, DescriptorWithoutDurationStillCopiesEveryFrame)
{
    // ContainerDuration (tag 3002, 8 bytes) of the picture descriptor set to 0.
    std::string bytes = ReadFileBytes(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    // The 12 bytes are the two-byte tag, the two-byte length and the eight-byte value; offset 11
    // is the value's last byte.
    const std::string property("\x30\x02\x00\x08\x00\x00\x00\x00\x00\x00\x00\x18", 12);
    const size_t at = bytes.find(property);
    ASSERT_NE(std::string::npos, at);
    bytes[at + 11] = 0;
    const std::string source = _dir / "no-duration.mxf";
    _WriteText(source, bytes);
    // Confirms the patch reached the reader as a zero duration before the wrap is tried.
    ASSERT_EQ(0, Mxf::TrackFileReader(source).Descriptor().containerDuration);

    const std::string dest = _dir / "copy.mxf";
    // All 24 frames are still copied, so the frame count comes from the essence or index, not from
    // the descriptor.
    EXPECT_EQ(24u, _Wrap(source, dest, MxfWrapper::AesKey::NIL, CppUtils::Uuid::Generate()).size());
    // Compared with the unpatched fixture, since only header metadata was changed.
    EXPECT_EQ(_Digest(SharedPath("fixtures/dcp/smpte-plain/video.mxf")), _Digest(dest));
}

// A declared duration that the essence does not match is refused, naming both counts, instead of a copy
// that drops (or runs out of) frames.
TEST_F(MxfWrapperTest, DurationThatDisagreesWithTheEssenceIsRefused)
{
    const std::string fixture = ReadFileBytes(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    const std::string property("\x30\x02\x00\x08\x00\x00\x00\x00\x00\x00\x00\x18", 12);
    const size_t at = fixture.find(property);
    ASSERT_NE(std::string::npos, at);
    for (const int duration : {10, 30}) {
        SCOPED_TRACE(duration);
        std::string bytes = fixture;
        // Only the last byte of the duration changes, to 10 (fewer than the 24 frames) and then 30
        // (more).
        bytes[at + 11] = static_cast<char>(duration);
        const std::string source = _dir / "duration.mxf";
        _WriteText(source, bytes);
        try {
            // The constructor must throw, so reaching FAIL means the bad duration was accepted.
            MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
            FAIL() << "a duration of " << duration << " for 24 frames was accepted";
        } catch (const AsdcpException& error) {
            EXPECT_STREQ("Opening source file failed.: Malformed MXF data.", error.what());
            const std::string detail = error.GetInfo("Detail");
            // The detail must name both the declared count and the 24 frames found.
            EXPECT_TRUE(_Contains(detail, std::to_string(duration)) && _Contains(detail, "24")) << detail;
        }
    }
}

// A timed-text file whose resource sub-descriptor is damaged is refused, not copied without its image.
TEST_F(MxfWrapperTest, TimedTextWithADamagedResourceDescriptorIsRefused)
{
    const std::string fixture = ReadFileBytes(SharedPath("fixtures/mxf/timed-text-smpte.mxf"));
    // The 16-byte set key of the resource sub-descriptor, found by its first occurrence in the
    // file.
    const std::string key("\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x01\x01\x01\x01\x65\x00", 16);
    const size_t at = fixture.find(key);
    ASSERT_NE(std::string::npos, at);
    // The set's key no longer that of a set (the reference points at nothing), or that of another set.
    for (const std::pair<size_t, char>& damage : {std::make_pair(size_t(5), '\x13'), std::make_pair(size_t(14), '\x7e')}) {
        SCOPED_TRACE(damage.first);
        std::string bytes = fixture;
        bytes[at + damage.first] = damage.second;
        const std::string source = _dir / "damaged-tt.mxf";
        _WriteText(source, bytes);
        // The refusal may come from any step, so only the library label after ": " is checked.
        const std::string message = _WrapFailure(source, _dir / "copy.mxf", MxfWrapper::AesKey::NIL);
        EXPECT_TRUE(_Contains(message, ": Malformed MXF data.")) << message;
        // A refused file must not leave a partial copy behind.
        EXPECT_FALSE(std::filesystem::exists(_dir / "copy.mxf"));
    }
}

TEST_F(MxfWrapperTest, WithoutProgressCallbackTheCopyStillCompletes)
{
    const std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    const std::string dest = _dir / "copy.mxf";
    MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
    wrapper.Wrap(dest, CppUtils::Uuid::Generate(), _Key(KEY_HEX));
    // Without a callback nothing can ask for a stop, and the copy must still reach every frame.
    EXPECT_EQ(_Digest(source), _Digest(dest, KEY_HEX, true));
}

TEST_F(MxfWrapperTest, SecondWrapIsRefused)
{
    MxfWrapper wrapper(SharedPath("fixtures/dcp/smpte-plain/audio.mxf"), MxfWrapper::AesKey::NIL);
    wrapper.Wrap(_dir / "first.mxf", CppUtils::Uuid::Generate(), MxfWrapper::AesKey::NIL);
    // A wrapper copies once; a second call throws before anything is written.
    EXPECT_THROW(wrapper.Wrap(_dir / "second.mxf", CppUtils::Uuid::Generate(), MxfWrapper::AesKey::NIL),
                 CppUtils::InvalidOperationException);
    EXPECT_FALSE(std::filesystem::exists(_dir / "second.mxf"));
}

TEST_F(MxfWrapperTest, BadSourcesFailWithTheStepAndTheLibraryLabel)
{
    const std::string video = ReadFileBytes(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    std::string random(4096, '\0');
    // A deterministic pseudo-random fill, so the file is the same on every run.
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
    // A path that was never written gives the open failure of the first step.
    EXPECT_EQ("Unable to get MXF essence: File open failure.", _Failure(_dir / "missing.mxf"));
}

TEST_F(MxfWrapperTest, UnwritableDestinationFailsAtTheWriterOpen)
{
    // The destination's folder does not exist, so the writer cannot be opened.
    EXPECT_EQ("Opening MXF writer failed.: File open failure.",
              _WrapFailure(SharedPath("fixtures/dcp/smpte-plain/video.mxf"), _dir / "no-such-folder/copy.mxf",
                           _Key(KEY_HEX)));
}

TEST_F(MxfWrapperTest, AesKeyComparesIdsAndWipesItsBytes)
{
    MxfWrapper::AesKey a = _Key(KEY_HEX);
    MxfWrapper::AesKey b = a;
    b.key.fill(0x55);
    // Equality compares ids only, so differing key bytes do not matter.
    EXPECT_TRUE(a == b);
    b.id = CppUtils::Uuid::Generate();
    EXPECT_TRUE(a != b);
    EXPECT_EQ(CppUtils::Uuid::NIL, MxfWrapper::AesKey::NIL.id);
    // NIL has the nil id and all-zero key bytes.
    EXPECT_EQ((std::array<std::uint8_t, 16>{}), MxfWrapper::AesKey::NIL.key);

    alignas(MxfWrapper::AesKey) unsigned char storage[sizeof(MxfWrapper::AesKey)];
    // Placement new puts the copy into local storage so its bytes can still be read after its
    // destructor has run.
    auto* key = new (storage) MxfWrapper::AesKey(a);
    // Offset of the key bytes within the object, found from the live copy.
    const size_t offset = reinterpret_cast<unsigned char*>(key->key.data()) - storage;
    key->~AesKey();
    // The destructor must have overwritten all 16 key bytes with zero.
    EXPECT_EQ(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(storage + offset), 16));
}

// Files of kinds without a fixture: made by the reference AS-DCP tools (as other mastering tools write
// them) or written with our MXF writer from the picture fixture's essence.
class MxfWrapperGeneratedTest : public ::testing::Test {
protected:
    // Sources in this suite carry another tool's writer information, so a copy's identity must
    // come from the wrapper.
    static Mxf::WriterInfo _Info() { return _OtherToolInfo(); }

    // The picture fixture's first frame serves as real JPEG 2000 essence for the generated
    // sources.
    static Mxf::Bytes _Frame() { return Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).ReadFrame(0); }

    // Stereoscopic pairs in the numbered-element form (left element 1, right element 2) behind a header
    // that looks mono (Interop labels, sample rate equal to the edit rate): only the elements tell that the
    // file is stereoscopic.
    std::string _NumberedStereo(int frames)
    {
        const Mxf::HeaderMetadata metadata = Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).Metadata();
        const std::string path = _dir / "numbered-stereo-source.mxf";
        Mxf::WriterInfo info = _Info();
        info.labelSet = Mxf::LabelSet::Interop;
        const Mxf::Bytes left = _Frame();
        // The right eye differs from the left only in its last byte, enough to tell the two apart
        // in item digests.
        Mxf::Bytes right = left;
        right.back() ^= 0x5a;
        {
            Mxf::TrackFileWriter writer(path, Mxf::EssenceKind::Jpeg2000Stereo, metadata, info);
            for (int i = 0; i < frames; ++i)
                writer.WriteStereoFrame(left, right);
            writer.Finalize();
        }
        // Frame offsets are read from the file before its bytes are patched, then the reader is
        // closed.
        std::vector<std::uint64_t> offsets;
        {
            Mxf::TrackFileReader reader(path);
            for (std::uint64_t i = 0; i < reader.FrameCount(); ++i)
                offsets.push_back(reader.FrameOffset(i));
        }
        std::string bytes = ReadFileBytes(path);
        for (const std::uint64_t offset : offsets) {
            const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(offset);
            // Each frame's first element key is replaced with the left-eye key, in place.
            std::copy(Mxf::Uls::STEREO_LEFT_ESSENCE.bytes.begin(), Mxf::Uls::STEREO_LEFT_ESSENCE.bytes.end(), at);
            // The right element follows the left one's 16-byte key, 4-byte length and value.
            const auto rightAt = at + 16 + 4 + static_cast<std::ptrdiff_t>(left.size());
            std::copy(Mxf::Uls::STEREO_RIGHT_ESSENCE.bytes.begin(), Mxf::Uls::STEREO_RIGHT_ESSENCE.bytes.end(), rightAt);
        }
        // SampleRate 48/1 back to the edit rate 24/1.
        const std::string sampleRate("\x30\x01\x00\x08\x00\x00\x00\x30\x00\x00\x00\x01", 12);
        const size_t rateAt = bytes.find(sampleRate);
        // EXPECT rather than ASSERT because ASSERT_* cannot be used in a function that returns a
        // value.
        EXPECT_NE(std::string::npos, rateAt);
        // Rewrites the low byte of the numerator.
        bytes[rateAt + 7] = 24;
        _WriteText(path, bytes);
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
        // Links the descriptor to the writer's essence track; the value must match the track id
        // the writer gives.
        descriptor.linkedTrackId = 2;
        descriptor.sampleRate = {24, 1};
        descriptor.essenceContainer = Mxf::Uls::DC_DATA_CONTAINER;
        // Only Atmos data gets the sub-descriptor, referenced by instance UID from the descriptor
        // and stored with the metadata's other sub-descriptors.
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
    for (const bool smpte : {true, false}) {
        const std::string source = AsdcpMakeStereoscopic(_dir.Path(), 5, smpte);
        const auto expected = _ReferenceItems(source, AsdcpEssence::Stereoscopic);
        // Five frames give ten items, one per eye.
        ASSERT_EQ(10u, expected.size());
        for (const bool encrypted : {false, true}) {
            SCOPED_TRACE(std::string(smpte ? "SMPTE " : "Interop ") + (encrypted ? "encrypted" : "clear"));
            const std::string dest = _dir / (encrypted ? "encrypted.mxf" : "clear.mxf");
            const auto reports = _Wrap(source, dest, encrypted ? _Key(KEY_HEX) : MxfWrapper::AesKey::NIL,
                                       CppUtils::Uuid::Generate());
            // A stereoscopic copy reports once per pair, not once per eye.
            ASSERT_EQ(5u, reports.size());
            EXPECT_EQ(std::make_pair(5u, 5u), reports.back());
            EXPECT_EQ(expected, _ReferenceItems(dest, AsdcpEssence::Stereoscopic, encrypted ? KEY_HEX : ""));
            EXPECT_EQ("", AsdcpUnknownLabels(dest, AsdcpEssence::Stereoscopic));
            Mxf::TrackFileReader copy(dest);
            EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, copy.Kind());
            EXPECT_EQ(5u, copy.FrameCount());
        }
    }
}

TEST_F(MxfWrapperGeneratedTest, PicturePairsBehindAMonoHeaderAreWrappedAsStereoscopic)
{
    const std::string source = _NumberedStereo(3);
    // The probe sees a mono picture, so only the element keys can reveal the pairs.
    ASSERT_EQ(Mxf::EssenceKind::Jpeg2000, Mxf::ProbeEssenceKind(source));
    const std::string dest = _dir / "copy.mxf";
    const auto reports = _Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate());
    EXPECT_EQ(3u, reports.size());
    // Both sides are walked with --klv, which sees each eye's element.
    EXPECT_EQ(_Digest(source, "", true), _Digest(dest, KEY_HEX, true));
    EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, Mxf::TrackFileReader(dest).Kind());
    // The copy carries both eyes in the form other readers know.
    const auto items = _ReferenceItems(dest, AsdcpEssence::Stereoscopic, KEY_HEX);
    ASSERT_EQ(6u, items.size());
    // The same left frame was written at every position, so items of different frames are equal
    // while the eyes differ.
    EXPECT_EQ(items.at("000002L.j2c"), items.at("000000L.j2c"));
    EXPECT_NE(items.at("000002L.j2c"), items.at("000002R.j2c"));
}

TEST_F(MxfWrapperGeneratedTest, AtmosFramesAreCopiedAndEncrypted)
{
    const std::string source = AsdcpMakeAtmos(_dir.Path(), 4);
    const auto expected = _ReferenceItems(source, AsdcpEssence::Atmos);
    // Four Atmos frames give four items.
    ASSERT_EQ(4u, expected.size());
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        const std::string dest = _dir / (encrypted ? "encrypted.mxf" : "clear.mxf");
        const MxfWrapper::AesKey key = encrypted ? _Key(KEY_HEX) : MxfWrapper::AesKey::NIL;
        const auto reports = _Wrap(source, dest, key, CppUtils::Uuid::Generate());
        EXPECT_EQ(4u, reports.size());
        EXPECT_EQ(expected, _ReferenceItems(dest, AsdcpEssence::Atmos, encrypted ? KEY_HEX : ""));
        EXPECT_EQ("", AsdcpUnknownLabels(dest));
        EXPECT_EQ(Mxf::EssenceKind::Atmos, Mxf::TrackFileReader(dest).Kind());
        if (encrypted) {
            // Only an encrypted copy has a key id to check.
            EXPECT_TRUE(_Contains(_Header(dest), "CryptographicKeyID = " + key.id.ToString()));
        }
    }
}

// The source hash of the kinds without a fixture: stereoscopic pairs (also behind a mono header, where the
// mono reader gives up first), Atmos, an encrypted source read with its key; none after a stop.
TEST_F(MxfWrapperGeneratedTest, SourceHashIsThatOfTheWholeSourceFileOfEveryKind)
{
    // Each pair is a source path and the hex of the key it is read with; an empty hex means a
    // clear source.
    const std::vector<std::pair<std::string, std::string>> sources = {
        {AsdcpMakeStereoscopic(_dir.Path(), 3, true), ""},
        {_NumberedStereo(3), ""},
        {AsdcpMakeAtmos(_dir.Path(), 4), ""},
        {SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"), ENCRYPTED_FIXTURE_KEY},
    };
    for (const auto& [source, sourceKeyHex] : sources) {
        SCOPED_TRACE(source);
        const MxfWrapper::AesKey sourceKey = sourceKeyHex.empty() ? MxfWrapper::AesKey::NIL : _Key(sourceKeyHex);
        // The encrypted source is read with its key, and the hash still covers its bytes as
        // stored.
        EXPECT_EQ(OpensslSha1Base64(source), _SourceHash(source, _dir / "copy.mxf", _Key(KEY_HEX), 0, sourceKey));
        // Stopped after the first report, the copy gives no hash at all.
        EXPECT_EQ("", _SourceHash(source, _dir / "stopped.mxf", _Key(KEY_HEX), 1, sourceKey));
    }
}

TEST_F(MxfWrapperGeneratedTest, Mpeg2OpensButIsNotWrapped)
{
    Mxf::HeaderMetadata metadata = Mxf::TrackFileReader(SharedPath("fixtures/dcp/smpte-plain/video.mxf")).Metadata();
    // The descriptor is written with MPEG-2 coding while the frame is JPEG 2000 kind, so the
    // reader reports MPEG-2 from the label alone.
    metadata.descriptor->pictureEssenceCoding = Mxf::Uls::MPEG2_CODING;
    const std::string source = _dir / "mpeg2-source.mxf";
    {
        Mxf::TrackFileWriter writer(source, Mxf::EssenceKind::Jpeg2000, metadata, _Info());
        writer.WriteFrame(Mxf::Bytes(100, 0));
        writer.Finalize();
    }
    ASSERT_EQ(Mxf::EssenceKind::Mpeg2, Mxf::TrackFileReader(source).Kind());

    const std::string dest = _dir / "copy.mxf";
    // Opening succeeds; only Wrap refuses the kind.
    MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
    try {
        wrapper.Wrap(dest, CppUtils::Uuid::Generate(), _Key(KEY_HEX));
        FAIL() << "MPEG-2 must not be re-wrapped";
    } catch (const CppUtils::NotSupportedException& error) {
        EXPECT_STREQ("MPEG wrapping not supported", error.what());
    }
    // The refusal comes before the destination is created.
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST_F(MxfWrapperGeneratedTest, TimedTextWithoutResourcesCopiesItsDocumentWithoutReports)
{
    Mxf::TrackFileReader fixture(SharedPath("fixtures/mxf/timed-text-smpte.mxf"));
    Mxf::HeaderMetadata metadata = fixture.Metadata();
    // Clearing both the resources and their references leaves a valid file holding only the XML
    // document.
    metadata.timedTextResources.clear();
    metadata.descriptor->subDescriptors.clear();
    const std::string source = _dir / "tt-source.mxf";
    {
        Mxf::TrackFileWriter writer(source, Mxf::EssenceKind::TimedText, metadata, _Info());
        writer.WriteTimedTextXml(fixture.ReadTimedTextXml());
        writer.Finalize();
    }
    const std::string dest = _dir / "copy.mxf";
    // Reports are made per resource, so a file without resources gives none.
    EXPECT_TRUE(_Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate()).empty());
    const std::string digest = _Digest(dest, KEY_HEX, true);
    EXPECT_EQ(_Digest(source, "", true), digest);
    // The XML document counts as one frame for the digest tool even though no progress was
    // reported.
    EXPECT_TRUE(_Contains(digest, "frames 1")) << digest;
}

// The language list of a timed-text file survives the re-wrap where the reference tools read it, whether the
// source carries it as they write it or as earlier files of this library did (under another version byte of
// the property's label).
TEST_F(MxfWrapperGeneratedTest, TimedTextLanguageListIsReadBackByTheReferenceTools)
{
    const std::string languages = "fr-CA, de-AT";
    const std::string reference = AsdcpMakeTimedText(_dir.Path(), languages);
    ASSERT_EQ(languages, AsdcpTimedTextLanguages(reference));
    // The property's label as the reference tools' dictionary has it; earlier files of this library carry
    // version byte 0x0d instead.
    const std::string referenceLabel("\x06\x0e\x2b\x34\x01\x01\x01\x0e\x03\x01\x01\x02\x02\x16\x00\x00", 16);
    std::string earlierLabel = referenceLabel;
    earlierLabel[7] = 0x0d;
    const struct {
        const char* name;
        const std::string& label;
        std::string shownInTheSource; // by the reference tools
    } cases[] = {{"written by the reference tools", referenceLabel, languages},
                 {"written by earlier versions of this library", earlierLabel, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The source's primer names the property under the case's label.
        std::string bytes = ReadFileBytes(reference);
        // The label occurs in the primer, and only its first occurrence is replaced, with bytes of
        // the same length, so no offset moves.
        const size_t at = bytes.find(referenceLabel);
        ASSERT_NE(std::string::npos, at);
        bytes.replace(at, c.label.size(), c.label);
        const std::string source = _dir / "tt-source.mxf";
        _WriteText(source, bytes);
        // The reference tools read the list only under their own label.
        EXPECT_EQ(c.shownInTheSource, AsdcpTimedTextLanguages(source));
        // The library's reader finds the list under either label.
        EXPECT_EQ(languages, Mxf::TrackFileReader(source).Descriptor().rfc5646LanguageTagList.value_or(""));

        const std::string dest = _dir / "tt-copy.mxf";
        // Each case writes the same copy path, so the previous case's copy is removed first.
        std::filesystem::remove(dest);
        _Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate());
        // The copy must carry the list under the label the reference tools read, whatever the
        // source used.
        EXPECT_EQ(languages, AsdcpTimedTextLanguages(dest));
        EXPECT_EQ("", AsdcpUnknownLabels(dest));
        EXPECT_EQ(_ReferenceItems(reference), _ReferenceItems(dest, AsdcpEssence::Ordinary, KEY_HEX));
    }
}

TEST_F(MxfWrapperGeneratedTest, DataOtherThanAtmosIsUnknownEssence)
{
    // Data that is not Atmos is refused at open, even when written by the library's own writer.
    EXPECT_EQ("Failed since unknown essence detected.", _Failure(_Data(false, 2, 100)));
    // D-Cinema data as the reference tools wrap it.
    const std::string frames = _dir / "data-frames";
    std::filesystem::create_directory(frames);
    _WriteText(frames + "/000000.dat", std::string(500, 'd'));
    const std::string source = _dir / "reference-data.mxf";
    std::string output;
    // The reference wrap tool makes a D-Cinema data file from one 500-byte frame; stderr is folded
    // into the output for the failure message.
    ASSERT_EQ(0, RunCommand(ShellQuote(SharedPath("tools/asdcplib/asdcp-wrap")) +
                                " -L -A 060e2b34.04010105.0e090606.00000000 " + ShellQuote(frames) + " " +
                                ShellQuote(source) + " 2>&1",
                            &output))
        << output;
    // The reader identifies the reference file as D-Cinema data, so the refusal below is for the
    // kind, not for an unreadable file.
    EXPECT_EQ(Mxf::EssenceKind::DCinemaData, Mxf::TrackFileReader(source).Kind());
    EXPECT_EQ("Failed since unknown essence detected.", _Failure(source));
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
    // An Atmos source with zero frames.
    const std::string source = _Data(true, 0, 0);
    const std::string dest = _dir / "copy.mxf";
    // No frames means no reports, but a finalized copy must still be written.
    EXPECT_TRUE(_Wrap(source, dest, _Key(KEY_HEX), CppUtils::Uuid::Generate()).empty());
    EXPECT_EQ(0u, Mxf::TrackFileReader(dest).FrameCount());
}

} // namespace
