/*
 * Tests TrackFileReader on shared fixtures and on copies altered byte by byte. Header fields,
 * frame offsets and frame contents are compared with external oracles run through RunOracle and
 * with the fixtures' own bytes. Damaged, truncated or out-of-range input must fail with an
 * MxfException carrying a ResultCode. The parameterised suite runs each TRACK_FILES entry through
 * the header and streaming tests. The remaining tests each build one variant in a TempDir, often
 * with KLV-walking helpers that copy top-level items and change keys or values, then open it with
 * a fresh reader; encrypted files need CONTENT_KEY set through SetDecryptionKey before frames are
 * read.
 */
#include "Mxf/EssenceProbe.h"
#include "Mxf/FileIo.h"
#include "Mxf/Klv.h"
#include "Mxf/MxfException.h"
#include "Mxf/TrackFileReader.h"
#include "support/CoreOracles.h"

#include "TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <fstream>
#include <random>

using namespace Orvane::Mxf;
using namespace Orvane::Mxf::CoreTest;
using Orvane::Test::SharedPath;
using Orvane::Test::ShellQuote;
using Orvane::Test::TempDir;

namespace {

// Hex content key for the smpte-encrypted fixtures, passed both to ContentKeyFromHex and to the
// oracle that decrypts the sound triplets.
const char* const CONTENT_KEY = "5407b2104441ce974b168bdc7c12da54";

struct TrackFileCase {
    const char* path;
    EssenceKind kind;
    LabelSet labels;
    // Frame count expected from FrameCount; the timed-text file holds one.
    std::uint64_t frames;
};

std::ostream& operator<<(std::ostream& out, const TrackFileCase& c) { return out << c.path; }

const TrackFileCase TRACK_FILES[] = {
    {"fixtures/dcp/smpte-plain/video.mxf", EssenceKind::Jpeg2000, LabelSet::Smpte, 24},
    {"fixtures/dcp/smpte-plain/audio.mxf", EssenceKind::Pcm24b48k, LabelSet::Smpte, 24},
    {"fixtures/dcp/interop-signed/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", EssenceKind::Jpeg2000, LabelSet::Interop, 24},
    {"fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf", EssenceKind::Pcm24b48k, LabelSet::Interop, 24},
    {"fixtures/dcp/smpte-encrypted/video.mxf", EssenceKind::Jpeg2000, LabelSet::Smpte, 24},
    {"fixtures/dcp/smpte-encrypted/audio.mxf", EssenceKind::Pcm24b48k, LabelSet::Smpte, 24},
    {"fixtures/mxf/timed-text-smpte.mxf", EssenceKind::TimedText, LabelSet::Smpte, 1},
};

class TrackFileReaderFixtures : public ::testing::TestWithParam<TrackFileCase> {};

// Kind, label set, writer information, asset id and descriptor agree with the independent header dump.
TEST_P(TrackFileReaderFixtures, ReadsHeaderLikeTheOracle)
{
    const TrackFileCase& c = GetParam();
    std::string path = SharedPath(c.path);
    TrackFileReader reader(path);
    EXPECT_EQ(reader.Kind(), c.kind);
    EXPECT_EQ(reader.Labels(), c.labels);
    EXPECT_EQ(reader.FrameCount(), c.frames);

    std::string header = RunOracle("mxf-klv", "header " + ShellQuote(path));
    WriterInfo info = reader.GetWriterInfo();
    EXPECT_EQ(info.companyName, HeaderProperty(header, "Identification", "CompanyName"));
    EXPECT_EQ(info.productName, HeaderProperty(header, "Identification", "ProductName"));
    EXPECT_EQ(info.productVersion, HeaderProperty(header, "Identification", "VersionString"));
    EXPECT_EQ(info.productUid.ToString(), HeaderProperty(header, "Identification", "ProductUID"));
    EXPECT_FALSE(info.companyName.empty());

    std::string packageUid = HeaderProperty(header, "SourcePackage", "PackageUID");
    // The oracle prints the material number after the text "(material ", which is 10 characters
    // long, as a 36-character hyphenated UUID.
    std::string material = packageUid.substr(packageUid.find("(material ") + 10, 36);
    EXPECT_EQ(reader.AssetId().ToString(), material);
    EXPECT_EQ(info.assetUuid, reader.AssetId());

    const EssenceDescriptor& descriptor = reader.Descriptor();
    // The oracle names the descriptor set by its class, so the kind and IsSound choose which set's
    // properties to compare.
    std::string descriptorSet = c.kind == EssenceKind::TimedText ? "TimedTextDescriptor"
                                : reader.Descriptor().IsSound() ? "WaveAudioDescriptor"
                                                                : "RGBAEssenceDescriptor";
    EXPECT_EQ(std::to_string(descriptor.containerDuration), HeaderProperty(header, descriptorSet, "ContainerDuration"));
    Rational rate = descriptor.sampleRate;
    EXPECT_EQ(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator),
              HeaderProperty(header, descriptorSet, "SampleRate"));
    // Every case expects a 24/1 track edit rate, the sound files included.
    EXPECT_EQ(reader.EditRate(), (Rational{24, 1}));
    if (c.kind == EssenceKind::Jpeg2000) {
        EXPECT_EQ(descriptor.storedWidth, 1998u);
        EXPECT_EQ(descriptor.storedHeight, 1080u);
        ASSERT_TRUE(reader.Metadata().jpeg2000SubDescriptor.has_value());
        EXPECT_EQ(reader.Metadata().jpeg2000SubDescriptor->xsize, 1998u);
        EXPECT_EQ(reader.Metadata().jpeg2000SubDescriptor->csize, 3u);
    }
    if (descriptor.IsSound()) {
        EXPECT_EQ(std::to_string(descriptor.channelCount), HeaderProperty(header, descriptorSet, "ChannelCount"));
        EXPECT_EQ(descriptor.quantizationBits, 24u);
    }
}

// A sink that keeps what it is handed.
class CollectingSink : public ByteSink {
public:
    // Appends each chunk as handed, so the test can compare the whole stream with the file's
    // bytes.
    void Take(const std::uint8_t* data, std::size_t size) override { bytes.append(reinterpret_cast<const char*>(data), size); }
    std::string bytes;
};

// Whatever the reader reads, and in whatever order, the sink ends with the whole file, each byte once and in
// order: all items, every other item, the last item first, only the last, nothing but opening.
TEST_P(TrackFileReaderFixtures, StreamHandsOnTheWholeFileInOrder)
{
    const std::string path = SharedPath(GetParam().path);
    std::ifstream in(path, std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::pair<const char*, std::function<void(TrackFileReader&)>>> readings = {
        {"all", [](TrackFileReader& r) {
             if (r.Kind() == EssenceKind::TimedText) {
                 r.ReadTimedTextXml();
                 for (const auto& resource : r.AncillaryResources())
                     r.ReadAncillaryResource(resource.resourceId);
             } else {
                 for (std::uint64_t i = 0; i < r.FrameCount(); ++i)
                     r.ReadFrame(i);
             }
         }},
        {"every other", [](TrackFileReader& r) {
             for (std::uint64_t i = 0; i < r.FrameCount(); i += 2)
                 r.ReadFrame(i);
         }},
        {"backwards", [](TrackFileReader& r) {
             for (std::uint64_t i = r.FrameCount(); i > 0; --i)
                 r.ReadFrame(i - 1);
         }},
        {"last", [](TrackFileReader& r) { r.ReadFrame(r.FrameCount() - 1); }},
        {"none", [](TrackFileReader&) {}},
    };
    for (const auto& [name, read] : readings) {
        SCOPED_TRACE(name);
        CollectingSink sink;
        // A new reader and sink for each reading, so every sink starts empty and sees only that
        // reading's bytes.
        TrackFileReader reader(path, &sink);
        if (reader.IsEncrypted())
            reader.SetDecryptionKey(ContentKeyFromHex(CONTENT_KEY));
        // ReadFrame throws for timed text, so the frame-based readings are skipped for it; "none"
        // and "all" still apply.
        if (reader.Kind() == EssenceKind::TimedText && std::string(name) != "all" && std::string(name) != "none")
            continue;
        read(reader);
        // Before FinishStream the sink may hold part of the file but never more than all of it;
        // FinishStream must pass on the rest.
        EXPECT_LE(sink.bytes.size(), whole.size());
        reader.FinishStream();
        EXPECT_TRUE(sink.bytes == whole) << sink.bytes.size() << " of " << whole.size() << " bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(AllTrackFiles, TrackFileReaderFixtures, ::testing::ValuesIn(TRACK_FILES));

// Every frame of every plaintext picture and sound file equals what ffmpeg extracts.
TEST(TrackFileReader, PlainFramesEqualFfmpegPackets)
{
    for (const auto& c : TRACK_FILES) {
        std::string path = SharedPath(c.path);
        TrackFileReader reader(path);
        // Encrypted frames cannot match plaintext packets, and timed text has no frames.
        if (reader.IsEncrypted() || c.kind == EssenceKind::TimedText) continue;
        SCOPED_TRACE(c.path);
        // The oracle gives one SHA-1 line per frame, compared in order with the reader's frames.
        std::vector<std::string> expected = DigestLines(RunOracle("mxf-essence-digest", ShellQuote(path)));
        ASSERT_EQ(expected.size(), reader.FrameCount());
        for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame)
            EXPECT_EQ(Sha1Hex(reader.ReadFrame(frame)), expected[frame]) << "frame " << frame;
        EXPECT_FALSE(reader.GetWriterInfo().encryptedEssence);
    }
}

TEST(TrackFileReader, TimedTextXmlAndResourcesEqualTheKlvWalk)
{
    std::string path = SharedPath("fixtures/mxf/timed-text-smpte.mxf");
    TrackFileReader reader(path);
    std::vector<std::string> expected = DigestLines(RunOracle("mxf-klv", "essence " + ShellQuote(path)));
    // The first digest is of the XML document, the second of the single ancillary resource.
    ASSERT_EQ(expected.size(), 2u);

    std::string xml = reader.ReadTimedTextXml();
    EXPECT_EQ(Sha1Hex(xml), expected[0]);
    EXPECT_NE(xml.find("SubtitleReel"), std::string::npos);

    std::vector<AncillaryResourceInfo> resources = reader.AncillaryResources();
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_EQ(resources[0].resourceId.ToString(), "3433206d-0a1b-49c2-b289-e1de61bf1862");
    EXPECT_EQ(resources[0].mimeType, "image/png");
    Bytes png = reader.ReadAncillaryResource(resources[0].resourceId);
    EXPECT_EQ(Sha1Hex(png), expected[1]);
    ASSERT_GE(png.size(), 8u);
    // The second byte of the PNG signature is P.
    EXPECT_EQ(png[1], 'P');

    const EssenceDescriptor& descriptor = reader.Descriptor();
    EXPECT_EQ(descriptor.resourceId.ToString(), "8261c81e-18fb-47c6-b1bd-5ff9b5b17c1b");
    EXPECT_EQ(descriptor.ucsEncoding, "UTF-8");
    EXPECT_EQ(descriptor.namespaceUri, "http://www.smpte-ra.org/schemas/428-7/2010/DCST");

    try {
        // A resource id the file does not list gives NotFound, not an empty result.
        reader.ReadAncillaryResource(Uid::FromString("00000000-0000-4000-8000-000000000001"));
        FAIL() << "unknown resource read";
    } catch (const MxfException& e) {
        EXPECT_EQ(e.Code(), ResultCode::NotFound);
    }
    // A timed-text file has no frames to read.
    EXPECT_THROW(reader.ReadFrame(0), MxfException);
}

// The encrypted fixture: every frame decrypts with the content key, every MIC checks, the picture frames
// equal the source codestream and the sound frames what the independent walker decrypts.
TEST(TrackFileReader, DecryptsEncryptedFixtureAndChecksEveryMic)
{
    ContentKey key = ContentKeyFromHex(CONTENT_KEY);
    // Every encrypted picture frame is expected to equal this one codestream, so a single digest
    // serves all of them.
    std::string j2c = Sha1Hex(ReadBytes(SharedPath("fixtures/mxf/frame.j2c")));

    TrackFileReader video(SharedPath("fixtures/dcp/smpte-encrypted/video.mxf"));
    ASSERT_TRUE(video.IsEncrypted());
    video.SetDecryptionKey(key);
    for (std::uint64_t frame = 0; frame < video.FrameCount(); ++frame)
        EXPECT_EQ(Sha1Hex(video.ReadFrame(frame)), j2c) << "frame " << frame;

    std::string audioPath = SharedPath("fixtures/dcp/smpte-encrypted/audio.mxf");
    TrackFileReader audio(audioPath);
    audio.SetDecryptionKey(key);
    // The --klv form makes the oracle decrypt the triplets with the same key, so both sides start
    // from the encrypted file.
    std::vector<std::string> expected =
        DigestLines(RunOracle("mxf-essence-digest", "--klv " + ShellQuote(audioPath) + " " + CONTENT_KEY));
    ASSERT_EQ(expected.size(), audio.FrameCount());
    for (std::uint64_t frame = 0; frame < audio.FrameCount(); ++frame)
        EXPECT_EQ(Sha1Hex(audio.ReadFrame(frame)), expected[frame]) << "frame " << frame;
}

TEST(TrackFileReader, CryptographicContextNamesTheCplKeyId)
{
    std::string path = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    TrackFileReader reader(path);
    WriterInfo info = reader.GetWriterInfo();
    EXPECT_TRUE(info.encryptedEssence);
    EXPECT_TRUE(info.usesHmac);
    EXPECT_EQ(info.cryptographicKeyId.ToString(), "ac8d301c-e5d9-4343-b6f3-ba2668adbe56");  // the CPL's KeyId
    std::string header = RunOracle("mxf-klv", "header " + ShellQuote(path));
    EXPECT_EQ(info.cryptographicKeyId.ToString(), HeaderProperty(header, "CryptographicContext", "CryptographicKeyID"));
    EXPECT_EQ(info.contextId.ToString(), HeaderProperty(header, "CryptographicContext", "ContextID"));
    const auto& context = *reader.Metadata().cryptographicContext;
    EXPECT_EQ(context.cipherAlgorithm, Uls::CIPHER_AES_128_CBC);
    EXPECT_EQ(context.micAlgorithm, Uls::MIC_HMAC_SHA1);
    ASSERT_TRUE(reader.Metadata().cryptographicFramework.has_value());
    // The framework's contextSr must point at the cryptographic context by that set's instance
    // UID.
    EXPECT_EQ(reader.Metadata().cryptographicFramework->contextSr, context.instanceUid);
}

// Frame offsets come from the index table and match where the independent walker finds each triplet.
TEST(TrackFileReader, FrameOffsetsMatchTheTriplets)
{
    std::string path = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    TrackFileReader reader(path);
    std::string triplets = RunOracle("mxf-klv", "triplets " + ShellQuote(path));
    std::istringstream in(triplets);
    std::string line;
    std::uint64_t frame = 0;
    while (std::getline(in, line)) {
        auto at = line.find("offset=");
        // Skips lines without offset= and the header line that begins with "triplets"; rfind from
        // position 0 tests for a prefix.
        if (at == std::string::npos || line.rfind("triplets", 0) == 0) continue;
        // 7 is the length of offset=, so the number begins right after it.
        EXPECT_EQ(reader.FrameOffset(frame), std::stoull(line.substr(at + 7))) << line;
        ++frame;
    }
    EXPECT_EQ(frame, reader.FrameCount());
    // frame now equals FrameCount, one past the last frame.
    EXPECT_THROW(reader.FrameOffset(frame), MxfException);
}

// Runs action and returns the ResultCode of the MxfException it throws, also checking that what()
// is that code's label. If nothing throws, the test fails, and InvalidState is returned only so
// there is a value.
ResultCode CodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const MxfException& e) {
        EXPECT_STRNE(e.what(), "");
        EXPECT_STREQ(e.what(), ResultLabel(e.Code()));
        return e.Code();
    }
    ADD_FAILURE() << "no MxfException";
    return ResultCode::InvalidState;
}

TEST(TrackFileReader, EncryptedFramesNeedTheRightKey)
{
    std::string path = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    TrackFileReader noKey(path);
    EXPECT_EQ(CodeOf([&] { noKey.ReadFrame(0); }), ResultCode::KeyMissing);

    TrackFileReader wrongKey(path);
    // A key other than CONTENT_KEY is reported as WrongKey through the check value, with the file
    // path attached to the exception.
    wrongKey.SetDecryptionKey(ContentKeyFromHex("00112233445566778899aabbccddeeff"));
    try {
        wrongKey.ReadFrame(3);
        FAIL() << "wrong key accepted";
    } catch (const MxfException& e) {
        EXPECT_EQ(e.Code(), ResultCode::WrongKey);
        EXPECT_STREQ(e.what(), "Check value mismatch: wrong decryption key.");
        EXPECT_EQ(e.GetInfo("FilePath"), path);
    }
}

TEST(TrackFileReader, FlippedCiphertextByteIsAnHmacFailure)
{
    TempDir dir;
    std::string source = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    Bytes data = ReadBytes(source);
    std::uint64_t offset;
    {
        TrackFileReader reader(source);
        // This first reader is needed only for the offset of frame 5.
        offset = reader.FrameOffset(5);
    }
    // Key (16) + length (4) + fields up to the encrypted source value (60) + IV and check value (32) + 100.
    data[offset + 20 + 60 + 32 + 100] ^= 0x01;
    std::string copy = dir / "flipped.mxf";
    WriteBytes(copy, data);

    TrackFileReader reader(copy);
    reader.SetDecryptionKey(ContentKeyFromHex(CONTENT_KEY));
    // The flipped byte lies inside frame 5, so frame 4 still reads.
    EXPECT_NO_THROW(reader.ReadFrame(4));
    try {
        reader.ReadFrame(5);
        FAIL() << "tampered frame accepted";
    } catch (const MxfException& e) {
        EXPECT_EQ(e.Code(), ResultCode::HmacFailure);
        EXPECT_STREQ(e.what(), "HMAC authentication failure.");
    }
    // Without the MIC check the frame decrypts (to different bytes).
    TrackFileReader unchecked(copy);
    // The false argument turns the MIC check off.
    unchecked.SetDecryptionKey(ContentKeyFromHex(CONTENT_KEY), false);
    EXPECT_NE(Sha1Hex(unchecked.ReadFrame(5)), Sha1Hex(ReadBytes(SharedPath("fixtures/mxf/frame.j2c"))));
}

TEST(TrackFileReader, FrameLargerThanTheBufferFails)
{
    TrackFileReader reader(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    // Frame 0 is 585 bytes: a limit of 584 gives SmallBuffer, and a limit of 585 returns the frame
    // whole.
    EXPECT_EQ(CodeOf([&] { reader.ReadFrame(0, 584); }), ResultCode::SmallBuffer);
    EXPECT_EQ(reader.ReadFrame(0, 585).size(), 585u);
    // 24 equals FrameCount, one past the last frame.
    EXPECT_EQ(CodeOf([&] { reader.ReadFrame(24); }), ResultCode::FrameRange);
}

// Damaged input fails with a clear MxfException, never a crash.
TEST(TrackFileReader, DamagedFilesFailCleanly)
{
    TempDir dir;
    Bytes video = ReadBytes(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));

    EXPECT_EQ(CodeOf([&] { TrackFileReader(dir / "missing.mxf"); }), ResultCode::FileOpen);
    // A directory cannot be opened as a track file and also gives FileOpen.
    EXPECT_EQ(CodeOf([&] { TrackFileReader(dir.Path()); }), ResultCode::FileOpen);

    WriteBytes(dir / "empty.mxf", {});
    EXPECT_EQ(CodeOf([&] { TrackFileReader(dir / "empty.mxf"); }), ResultCode::NotMxf);

    // A fixed seed keeps the noise, and so the result, the same on every run.
    std::mt19937 random(7);
    Bytes noise(100000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    WriteBytes(dir / "noise.mxf", noise);
    EXPECT_EQ(CodeOf([&] { TrackFileReader(dir / "noise.mxf"); }), ResultCode::NotMxf);

    // Cut inside the partition pack, the header metadata, the first frame and the footer.
    for (std::size_t size : {std::size_t(10), std::size_t(100), std::size_t(2000), std::size_t(16600),
                             std::size_t(31060), video.size() - 1}) {
        SCOPED_TRACE(size);
        std::string path = dir / ("cut" + std::to_string(size) + ".mxf");
        WriteBytes(path, Bytes(video.begin(), video.begin() + static_cast<long>(size)));
        try {
            TrackFileReader reader(path);
            for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) reader.ReadFrame(frame);
            ADD_FAILURE() << "truncated file read without error";
        } catch (const MxfException& e) {
            // Whichever step fails, the exception names the truncated copy.
            EXPECT_EQ(e.GetInfo("FilePath"), path);
            EXPECT_FALSE(e.Detail().empty());
        }
    }

    // Random bytes after a valid header partition pack.
    Bytes mangled(video.begin(), video.begin() + 140);
    mangled.insert(mangled.end(), noise.begin(), noise.begin() + 5000);
    WriteBytes(dir / "mangled.mxf", mangled);
    EXPECT_THROW(TrackFileReader(dir / "mangled.mxf"), MxfException);
}

} // namespace

namespace {

// Rewrites the plain picture fixture into a stereoscopic one: each codestream becomes a left element and
// a right element (the right one byte-reversed so the eyes differ).
Bytes MakeStereoCopy(const std::string& source)
{
    Bytes data = ReadBytes(source);
    Bytes out;
    std::size_t offset = 0;
    // Each top-level item is a 16-byte key with a BER length at offset + 16; fewer than 20 bytes
    // left ends the walk.
    while (offset + 20 <= data.size()) {
        std::uint64_t length = 0;
        std::size_t used = Ber::DecodeLength(data.data() + offset + 16, data.size() - offset - 16, length);
        // end is the first byte after this item's value.
        std::size_t end = offset + 16 + used + static_cast<std::size_t>(length);
        Ul key;
        std::copy(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset) + 16, key.bytes.begin());
        if (key == Uls::JPEG2000_ESSENCE) {
            Bytes value(data.begin() + static_cast<long>(offset + 16 + used), data.begin() + static_cast<long>(end));
            for (const Ul& eye : {Uls::STEREO_LEFT_ESSENCE, Uls::STEREO_RIGHT_ESSENCE}) {
                out.insert(out.end(), eye.bytes.begin(), eye.bytes.end());
                Ber::AppendLength(out, value.size());
                out.insert(out.end(), value.begin(), value.end());
                // Reversing after the left copy is written makes the right element the reversed
                // codestream.
                std::reverse(value.begin(), value.end());
            }
        } else {
            // Every other item is copied unchanged: key, length and value.
            out.insert(out.end(), data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(end));
        }
        offset = end;
    }
    return out;
}

TEST(TrackFileReader, ReadsStereoscopicPairs)
{
    TempDir dir;
    std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    WriteBytes(dir / "stereo.mxf", MakeStereoCopy(source));
    TrackFileReader mono(source);
    TrackFileReader reader(dir / "stereo.mxf");
    // Left and right elements make the kind Jpeg2000Stereo while the count stays at 24 pairs.
    EXPECT_EQ(reader.Kind(), EssenceKind::Jpeg2000Stereo);
    ASSERT_EQ(reader.FrameCount(), 24u);
    for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) {
        StereoFrame pair = reader.ReadStereoFrame(frame);
        Bytes original = mono.ReadFrame(frame);
        EXPECT_EQ(pair.left, original);
        std::reverse(original.begin(), original.end());
        EXPECT_EQ(pair.right, original);
        // ReadFrame on a stereo file returns the left eye.
        EXPECT_EQ(reader.ReadFrame(frame), pair.left);
    }
    EXPECT_EQ(CodeOf([&] { reader.ReadStereoFrame(0, 100); }), ResultCode::SmallBuffer);
    // A mono file has no pairs, so ReadStereoFrame reports an invalid state.
    EXPECT_EQ(CodeOf([&] { mono.ReadStereoFrame(0); }), ResultCode::InvalidState);
}

// Damaged bytes anywhere in the header metadata or the first frames give either a readable file or an
// MxfException, never another failure (the sanitizers watch for memory faults).
TEST(TrackFileReader, CorruptedBytesNeverCrash)
{
    TempDir dir;
    for (const char* fixture : {"fixtures/dcp/smpte-encrypted/video.mxf", "fixtures/mxf/timed-text-smpte.mxf"}) {
        Bytes original = ReadBytes(SharedPath(fixture));
        std::string path = dir / "damaged.mxf";
        WriteBytes(path, original);
        // The copy is opened once for both reading and writing, so each byte can be damaged and
        // restored in place.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        auto poke = [&file](std::size_t position, std::uint8_t value) {
            file.seekp(static_cast<std::streamoff>(position));
            file.put(static_cast<char>(value));
            // Flushing makes the change visible to the reader that opens the file next.
            file.flush();
        };
        for (std::size_t position = 0; position < 18000 && position < original.size(); position += 13) {
            // 0x80 | position always sets the top bit, so the XOR always changes the byte; every
            // 13th byte up to 18000 is tried.
            poke(position, original[position] ^ static_cast<std::uint8_t>(0x80 | position));
            try {
                TrackFileReader reader(path);
                reader.GetWriterInfo();
                // Reading goes on past the header, so damage inside frames and resources is
                // reached too.
                if (reader.IsEncrypted()) reader.SetDecryptionKey(ContentKeyFromHex(CONTENT_KEY));
                if (reader.Kind() == EssenceKind::TimedText) {
                    reader.ReadTimedTextXml();
                    for (const auto& resource : reader.AncillaryResources()) reader.ReadAncillaryResource(resource.resourceId);
                } else {
                    for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) reader.ReadFrame(frame);
                }
            } catch (const MxfException&) {
            } catch (const std::exception& e) {
                ADD_FAILURE() << fixture << " byte " << position << ": " << e.what();
            }
            // Restoring the byte keeps each try to a single damaged byte.
            poke(position, original[position]);
        }
    }
}

} // namespace

namespace {

// A fill packet of more than 4 GiB (sparse on disk) in front of the essence puts every frame beyond the
// 32-bit range; the frames still read back unchanged.
TEST(TrackFileReader, ReadsFramesBeyondFourGibibytes)
{
    TempDir dir;
    std::string source = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    Bytes data = ReadBytes(source);
    TrackFileReader original(source);
    const std::size_t essenceStart = static_cast<std::size_t>(original.FrameOffset(0));
    // 5 GiB plus 3 bytes, past the 32-bit range.
    const std::uint64_t fillLength = (std::uint64_t(5) << 30) + 3;

    std::string path = dir / "big.mxf";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(essenceStart));
        Bytes fill(Uls::FILL.bytes.begin(), Uls::FILL.bytes.end());
        // Width 9 gives the BER form with eight length bytes, which a length above 32 bits needs;
        // with the 16-byte key, the fill header is 25 bytes.
        Ber::AppendLength(fill, fillLength, 9);
        out.write(reinterpret_cast<const char*>(fill.data()), static_cast<std::streamsize>(fill.size()));
        out.seekp(static_cast<std::streamoff>(fillLength), std::ios::cur);  // a hole, not written bytes
        out.write(reinterpret_cast<const char*>(data.data() + essenceStart),
                  static_cast<std::streamsize>(data.size() - essenceStart));
        ASSERT_TRUE(out.good());
    }
    TrackFileReader reader(path);
    ASSERT_EQ(reader.FrameCount(), original.FrameCount());
    // The first frame moves by the 25 bytes of fill key and length plus the fill value.
    EXPECT_EQ(reader.FrameOffset(0), essenceStart + 25 + fillLength);
    EXPECT_GT(reader.FrameOffset(0), std::uint64_t(1) << 32);
    for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame)
        EXPECT_EQ(reader.ReadFrame(frame), original.ReadFrame(frame)) << "frame " << frame;
}

} // namespace

namespace {

// A copy of a fixture with some KLV keys replaced (same lengths, so every offset stays).
Bytes ReplaceKeys(const std::string& source, const std::vector<std::pair<Ul, Ul>>& replacements)
{
    Bytes data = ReadBytes(source);
    std::size_t offset = 0;
    while (offset + 20 <= data.size()) {
        std::uint64_t length = 0;
        std::size_t used = Ber::DecodeLength(data.data() + offset + 16, data.size() - offset - 16, length);
        Ul key;
        std::copy(data.begin() + static_cast<long>(offset), data.begin() + static_cast<long>(offset) + 16, key.bytes.begin());
        // Only the 16 key bytes are overwritten, so lengths and offsets stay put.
        for (const auto& [from, to] : replacements)
            if (key == from) std::copy(to.bytes.begin(), to.bytes.end(), data.begin() + static_cast<long>(offset));
        // Advances past the key, the length field and the value to the next top-level item.
        offset += 16 + used + static_cast<std::size_t>(length);
    }
    return data;
}

// Auxiliary data is recognised by its descriptor, or by data elements under a descriptor not known by
// name; MPEG-2 picture by its descriptor.
TEST(TrackFileReader, RecognisesEssenceKindsFromDescriptorsAndElements)
{
    TempDir dir;
    const std::string audio = SharedPath("fixtures/dcp/smpte-plain/audio.mxf");
    const std::string video = SharedPath("fixtures/dcp/smpte-plain/video.mxf");
    const Ul unknownDescriptor{0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x7e, 0x00};
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::pair<Ul, Ul>> replacements;
        EssenceKind kind;
    };
    // Each case swaps keys in a plain fixture. The first swaps the descriptor and essence keys
    // together; the second puts data elements under a descriptor the reader does not know. The
    // third swaps the descriptor only, and the last swaps the video picture descriptor for MPEG-2.
    const Case cases[] = {
        {"data descriptor", audio, {{Uls::WAVE_AUDIO_DESCRIPTOR, Uls::DC_DATA_DESCRIPTOR}, {Uls::WAVE_ESSENCE, Uls::DC_DATA_ESSENCE}},
         EssenceKind::DCinemaData},
        {"data elements", audio, {{Uls::WAVE_AUDIO_DESCRIPTOR, unknownDescriptor}, {Uls::WAVE_ESSENCE, Uls::DC_DATA_ESSENCE}},
         EssenceKind::DCinemaData},
        {"unknown essence", audio, {{Uls::WAVE_AUDIO_DESCRIPTOR, unknownDescriptor}}, EssenceKind::Unknown},
        {"MPEG-2 picture", video, {{Uls::RGBA_DESCRIPTOR, Uls::MPEG2_VIDEO_DESCRIPTOR}}, EssenceKind::Mpeg2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackFileReader original(c.source);
        std::string path = dir / "variant.mxf";
        WriteBytes(path, ReplaceKeys(c.source, c.replacements));
        TrackFileReader reader(path);
        EXPECT_EQ(reader.Kind(), c.kind);
        ASSERT_EQ(reader.FrameCount(), 24u);
        // Swapping keys leaves the value bytes alone, so the last frame reads the same as in the
        // original.
        EXPECT_EQ(reader.ReadFrame(23), original.ReadFrame(23));
    }
}

} // namespace

namespace {

// An Interop stereoscopic file counts two samples (left, right) per edit unit: a sample rate twice the
// edit rate makes the reader pair the elements in order.
TEST(TrackFileReader, InteropStereoscopicBySampleRate)
{
    TempDir dir;
    std::string source = SharedPath("fixtures/dcp/interop-signed/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf");
    Bytes data = ReadBytes(source);
    // SampleRate (tag 0x3001, 8 bytes) of the descriptor: 24/1 becomes 48/1.
    const Bytes sampleRate{0x30, 0x01, 0x00, 0x08, 0, 0, 0, 24, 0, 0, 0, 1};
    auto at = std::search(data.begin(), data.end(), sampleRate.begin(), sampleRate.end());
    ASSERT_NE(at, data.end());
    // at[7] is the low byte of the 32-bit numerator, after four tag-and-length bytes and three
    // zero bytes.
    at[7] = 48;
    WriteBytes(dir / "stereo.mxf", data);

    TrackFileReader mono(source);
    TrackFileReader reader(dir / "stereo.mxf");
    EXPECT_EQ(reader.Kind(), EssenceKind::Jpeg2000Stereo);
    EXPECT_EQ(reader.Labels(), LabelSet::Interop);
    // 24 elements paired two to an edit unit give 12 frames.
    ASSERT_EQ(reader.FrameCount(), 12u);
    for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) {
        StereoFrame pair = reader.ReadStereoFrame(frame);
        // Elements pair in order: frame n is elements 2n and 2n+1 of the mono reading.
        EXPECT_EQ(pair.left, mono.ReadFrame(2 * frame));
        EXPECT_EQ(pair.right, mono.ReadFrame(2 * frame + 1));
    }
}

} // namespace

namespace {

// A triplet moved in from another track file encrypted with the same key has a valid MIC but names the
// other file: that is an integrity failure too.
TEST(TrackFileReader, TripletFromAnotherTrackFileIsAnHmacFailure)
{
    TempDir dir;
    std::string source = SharedPath("fixtures/dcp/smpte-encrypted/video.mxf");
    Bytes data = ReadBytes(source);
    std::uint64_t offset;
    {
        TrackFileReader reader(source);
        offset = reader.FrameOffset(0);
    }
    // The asset id in the file package UMID (header metadata) changes; the triplets keep the old one.
    Uid asset = Uid::FromString("9a7fbb03-4078-4944-90b1-0d8a21c9d793");
    // Only the bytes before frame 0 are searched, so the triplets keep the original asset id.
    auto at = std::search(data.begin(), data.begin() + static_cast<long>(offset), asset.bytes.begin(), asset.bytes.end());
    while (at != data.begin() + static_cast<long>(offset)) {
        // Flipping the last byte of each occurrence changes the id the reader reports.
        at[15] ^= 0x01;
        // The search resumes after the 16 id bytes just changed.
        at = std::search(at + 16, data.begin() + static_cast<long>(offset), asset.bytes.begin(), asset.bytes.end());
    }
    WriteBytes(dir / "moved.mxf", data);
    TrackFileReader reader(dir / "moved.mxf");
    EXPECT_NE(reader.AssetId(), asset);
    reader.SetDecryptionKey(ContentKeyFromHex(CONTENT_KEY));
    // The key is right, so the failure comes only from the asset id the triplet names.
    EXPECT_EQ(CodeOf([&] { reader.ReadFrame(0); }), ResultCode::HmacFailure);
}

} // namespace

namespace {

// A copy of a fixture with every occurrence of `from` replaced by `to` (same length).
std::string PatchCopy(const TempDir& dir, const char* fixture, const Bytes& from, const Bytes& to)
{
    Bytes data = ReadBytes(SharedPath(fixture));
    auto at = std::search(data.begin(), data.end(), from.begin(), from.end());
    EXPECT_NE(at, data.end()) << "nothing to patch in " << fixture;
    // Searching again from at + 1 means every match in the whole file is replaced, overlapping
    // ones included.
    for (; at != data.end(); at = std::search(at + 1, data.end(), from.begin(), from.end()))
        std::copy(to.begin(), to.end(), at);
    // The copy always goes to patched.mxf, so each call overwrites the last;
    // DamagedResourceSubDescriptorIsRefused relies on this to reopen the same copy.
    std::string path = dir / "patched.mxf";
    WriteBytes(path, data);
    return path;
}

// Returns the Detail text of the MxfException that action throws, or "no failure" when it throws
// none, which then fails the callers' searches.
std::string DetailOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const MxfException& e) {
        return e.Detail();
    }
    return "no failure";
}

// An empty batch that some writers store with an item size of 0 is read as empty; a batch whose count and
// size disagree with its length is still refused.
TEST(TrackFileReader, EmptyBatchWithItemSizeZeroIsEmpty)
{
    TempDir dir;
    // The Preface's DMSchemes: count 0, item size 16 -> item size 0.
    const Bytes schemes{0x3b, 0x0b, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0x10};
    Bytes empty = schemes;
    // Byte 11 is the low byte of the item size.
    empty[11] = 0;
    TrackFileReader reader(PatchCopy(dir, "fixtures/dcp/smpte-plain/video.mxf", schemes, empty));
    EXPECT_TRUE(reader.Metadata().preface.dmSchemes.empty());
    // The rest of the file still reads, all 24 frames.
    EXPECT_EQ(reader.FrameCount(), 24u);

    Bytes wrong = schemes;
    wrong[7] = 1;  // one item of 16 bytes announced, none there
    EXPECT_EQ(CodeOf([&] { TrackFileReader(PatchCopy(dir, "fixtures/dcp/smpte-plain/video.mxf", schemes, wrong)); }),
              ResultCode::BadFormat);
}

// Rates and positions from the file take part in arithmetic: negative, zero and absurd values are refused
// with BadFormat (a sanitizer or a division fault would end the process instead).
TEST(TrackFileReader, NegativeZeroAndOutOfRangeRatesAndPositionsAreRefused)
{
    TempDir dir;
    struct Case {
        const char* name;
        const char* fixture;
        Bytes from;
        Bytes to;
        ResultCode code;
    };
    const char* audio = "fixtures/dcp/smpte-plain/audio.mxf";
    const char* video = "fixtures/dcp/smpte-plain/video.mxf";
    // Tag 0x3d03, length 8, then 0x0000bb80, which is 48000, over 1, as stored in the audio
    // fixture.
    const Bytes audioRate{0x3d, 0x03, 0x00, 0x08, 0x00, 0x00, 0xbb, 0x80, 0x00, 0x00, 0x00, 0x01};
    // Tag 0x4b01 holds 0x18, which is 24, over 1; the sample rate pattern below carries the same
    // 24/1 under tag 0x3001.
    const Bytes editRate{0x4b, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01};
    const Bytes sampleRate{0x30, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01};
    // Index start position, tag 0x3f0c, holding zero.
    const Bytes indexStart{0x3f, 0x0c, 0x00, 0x08, 0, 0, 0, 0, 0, 0, 0, 0};
    const Case cases[] = {
        {"sampling rate INT32_MIN/-1", audio, audioRate,
         {0x3d, 0x03, 0x00, 0x08, 0x80, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff}, ResultCode::BadFormat},
        {"sampling rate 48000/0", audio, audioRate,
         {0x3d, 0x03, 0x00, 0x08, 0x00, 0x00, 0xbb, 0x80, 0x00, 0x00, 0x00, 0x00}, ResultCode::BadFormat},
        {"edit rate INT32_MIN/1", video, editRate,
         {0x4b, 0x01, 0x00, 0x08, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, ResultCode::BadFormat},
        {"sample rate 0/1", video, sampleRate,
         {0x30, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, ResultCode::BadFormat},
        {"sample rate -24/1", video, sampleRate,
         {0x30, 0x01, 0x00, 0x08, 0xff, 0xff, 0xff, 0xe8, 0x00, 0x00, 0x00, 0x01}, ResultCode::BadFormat},
        {"index start INT64_MAX", video, indexStart,
         {0x3f, 0x0c, 0x00, 0x08, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, ResultCode::BadFormat},
        {"index start -1", video, indexStart,
         {0x3f, 0x0c, 0x00, 0x08, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, ResultCode::BadFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = PatchCopy(dir, c.fixture, c.from, c.to);
        EXPECT_EQ(CodeOf([&] { TrackFileReader reader(path); }), c.code);
        // The header-only probe parses the same metadata.
        if (c.from != indexStart) {
            EXPECT_EQ(CodeOf([&] { ProbeEssenceKind(path); }), c.code);
        }
    }
}

// A strong reference to a set that is not in the file (its key damaged) is refused, naming the reference;
// a resource stream that no sub-descriptor lists any more is refused as well. Either way the file is not
// read as one without its font or image.
TEST(TrackFileReader, DamagedResourceSubDescriptorIsRefused)
{
    TempDir dir;
    const char* fixture = "fixtures/mxf/timed-text-smpte.mxf";
    const Bytes key(Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR.bytes.begin(), Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR.bytes.end());
    Bytes notASet = key;
    // Changing byte 5 keeps the key's length, but the set it held is no longer found as this
    // sub-descriptor.
    notASet[5] = 0x13;
    const std::string missing = DetailOf([&] { TrackFileReader reader(PatchCopy(dir, fixture, key, notASet)); });
    EXPECT_NE(missing.find("SubDescriptors"), std::string::npos) << missing;
    // The detail names the property and the instance UID of the missing set.
    EXPECT_NE(missing.find("91d196a7-c2b8-4e51-9c6f-5d1fd31a32e3"), std::string::npos) << missing;
    // patched.mxf still holds the copy made just above, so the reader and the probe see the same
    // damage.
    EXPECT_EQ(CodeOf([&] { TrackFileReader reader(dir / "patched.mxf"); }), ResultCode::BadFormat);
    EXPECT_EQ(CodeOf([&] { ProbeEssenceKind(dir / "patched.mxf"); }), ResultCode::BadFormat);

    Bytes otherSet = key;
    // Changing byte 14 turns the key into a different set, so no sub-descriptor lists the resource
    // stream any more.
    otherSet[14] = 0x7e;
    const std::string unlisted = DetailOf([&] { TrackFileReader reader(PatchCopy(dir, fixture, key, otherSet)); });
    EXPECT_NE(unlisted.find("Resource stream 10"), std::string::npos) << unlisted;
}

} // namespace
