// Stereoscopic picture and Atmos data have no fixture: sources come from the reference AS-DCP tools (as
// other mastering tools write them) or from our writer, and every file we write is read back by the
// reference tools (both eyes of each edit unit, every Atmos frame, every HMAC).
#include "AsdcpOracle.h"
#include "TestPaths.h"
#include "support/CoreOracles.h"
#include "support/WriterTestSupport.h"

#include <Mxf/Ul.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

// Key for the copies these tests write.
const char* KEY_HEX = "8899aabbccddeeff0011223344556677";
// Key with which the reference tools encrypt the Atmos source in ReferenceAtmosFilesRewrap. It is
// also used to decrypt that source.
const char* SOURCE_KEY_HEX = "0123456789abcdef0123456789abcdef";

// Whole file as bytes. A file that cannot be opened yields no bytes.
Mxf::Bytes _ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Mxf::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds the writer info by hand because these tests write from raw frames, not from a source
// file. Each call draws a new asset UUID, and a key id is set only for encrypted runs.
Mxf::WriterInfo _Info(bool encrypted)
{
    Mxf::WriterInfo info;
    info.companyName = "OrvaneCinema, Inc.";
    info.productName = "Orvane Vantel";
    info.productVersion = "3.2.1.0";
    info.productUid = Mxf::Uid::FromString(WRITER_TEST_PRODUCT_UID);
    info.assetUuid = Mxf::Uid::Random();
    info.labelSet = Mxf::LabelSet::Smpte;
    if (encrypted)
        info.cryptographicKeyId = Mxf::Uid::Random();
    return info;
}

// Clear runs get no encryption at all. Encrypted runs set only the key.
std::optional<Mxf::WriterEncryption> _Encryption(bool encrypted)
{
    if (!encrypted)
        return std::nullopt;
    Mxf::WriterEncryption encryption;
    encryption.key = Mxf::ContentKeyFromHex(KEY_HEX);
    return encryption;
}

// Key text for AsdcpExtract: empty for clear copies, so the reference reader decrypts only
// encrypted ones.
std::string _Key(bool encrypted) { return encrypted ? KEY_HEX : ""; }

// The mono picture fixture's descriptor with a stereoscopic sub-descriptor added, and its sample rate
// counting both eyes.
Mxf::HeaderMetadata _StereoMetadata()
{
    Mxf::TrackFileReader mono(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    Mxf::HeaderMetadata metadata = mono.Metadata();
    // Sample rate counts both eyes, as the header comment of this helper says.
    metadata.descriptor->sampleRate = {48, 1};
    Mxf::OtherSubDescriptor stereo;
    stereo.setKey = Mxf::Uls::STEREOSCOPIC_SUB_DESCRIPTOR;
    stereo.instanceUid = Mxf::Uid::Random();
    // The sub-descriptor must both be listed in the metadata and be referenced by its instance UID
    // from the descriptor. The reference links the two.
    metadata.otherSubDescriptors.push_back(stereo);
    metadata.descriptor->subDescriptors.push_back(stereo.instanceUid);
    return metadata;
}

// Atmos metadata as earlier files of this library labelled it; the writer gives it Dolby's labels.
Mxf::HeaderMetadata _AtmosMetadata()
{
    Mxf::HeaderMetadata metadata;
    Mxf::EssenceDescriptor descriptor;
    descriptor.type = Mxf::EssenceDescriptor::Type::DCData;
    // Legacy labels on purpose: the Atmos test checks that the written file carries the private DC
    // data descriptor instead.
    descriptor.setKey = Mxf::Uls::LEGACY_DC_DATA_DESCRIPTOR;
    descriptor.instanceUid = Mxf::Uid::Random();
    descriptor.linkedTrackId = 2;
    descriptor.sampleRate = {24, 1};
    descriptor.essenceContainer = Mxf::Uls::LEGACY_DC_DATA_CONTAINER;
    Mxf::OtherSubDescriptor atmos;
    atmos.setKey = Mxf::Uls::LEGACY_ATMOS_SUB_DESCRIPTOR;
    atmos.instanceUid = Mxf::Uid::Random();
    // Linked by instance UID, like the stereoscopic sub-descriptor.
    descriptor.subDescriptors.push_back(atmos.instanceUid);
    metadata.descriptor = descriptor;
    metadata.otherSubDescriptors.push_back(atmos);
    return metadata;
}

class WriterStereoscopicAndAtmosTest : public ::testing::TestWithParam<bool> {
protected:
    // The test parameter selects encrypted (true) or clear (false) output.
    bool Encrypted() const { return GetParam(); }
    TempDir _dir;
};

TEST_P(WriterStereoscopicAndAtmosTest, StereoscopicPairsReadBack)
{
    // Two different J2C frames, so that a swapped or repeated eye would show up. The ASSERT_NE
    // below guards this.
    const Mxf::Bytes left = _ReadFile(SharedPath("fixtures/mxf/frame.j2c"));
    Mxf::Bytes right;
    {
        // The reader is closed at the end of this block, before the writer runs.
        Mxf::TrackFileReader mono(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
        right = mono.ReadFrame(0);
    }
    ASSERT_NE(left, right);
    const std::string dest = _dir / "stereo.mxf";
    const Mxf::WriterInfo info = _Info(Encrypted());
    {
        // Scoped so that the writer is gone before the file is read back.
        Mxf::TrackFileWriter writer(dest, Mxf::EssenceKind::Jpeg2000Stereo, _StereoMetadata(), info,
                                    _Encryption(Encrypted()));
        for (int i = 0; i < 5; ++i)
            writer.WriteStereoFrame(left, right);
        // A left/right pair counts as one frame written, so five calls give 5.
        EXPECT_EQ(5u, writer.FramesWritten());
        writer.Finalize();
    }

    Mxf::TrackFileReader copy(dest);
    if (Encrypted())
        copy.SetDecryptionKey(Mxf::ContentKeyFromHex(KEY_HEX), true);
    EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, copy.Kind());
    EXPECT_EQ(info.assetUuid, copy.AssetId());
    ASSERT_EQ(5u, copy.FrameCount());
    for (std::uint64_t frame = 0; frame < 5; ++frame) {
        const Mxf::StereoFrame pair = copy.ReadStereoFrame(frame);
        EXPECT_EQ(left, pair.left);
        EXPECT_EQ(right, pair.right);
    }

    // The reference reader finds both eyes of every edit unit, in order (and every MIC valid).
    const AsdcpExtraction extraction = AsdcpExtract(dest, AsdcpEssence::Stereoscopic, _Key(Encrypted()));
    ASSERT_EQ(0, extraction.exitCode) << extraction.output;
    // Five edit units of two eyes each give ten digests.
    ASSERT_EQ(10u, extraction.digests.size());
    for (int i = 0; i < 5; ++i) {
        // Item names are six digits plus the eye letter, e.g. "000003L.j2c". The fixed "00000"
        // prefix holds only for i below 10.
        EXPECT_EQ(Mxf::CoreTest::Sha1Hex(left), extraction.digests.at("00000" + std::to_string(i) + "L.j2c"));
        EXPECT_EQ(Mxf::CoreTest::Sha1Hex(right), extraction.digests.at("00000" + std::to_string(i) + "R.j2c"));
    }
    EXPECT_EQ("", AsdcpUnknownLabels(dest, AsdcpEssence::Stereoscopic));

    std::string output;
    if (Encrypted()) {
        // Every eye is its own triplet: ten elements, each with a valid MIC.
        ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "essence " + ShellQuote(dest) + " --key " + KEY_HEX, &output))
            << output;
        // Ten element lines plus one further line in the tool's output.
        EXPECT_EQ(11u, WriterTestDigestLines(output).size());
    } else {
        // ffprobe is run only on the clear copy.
        EXPECT_EQ(0, RunCommand("ffprobe -v error " + ShellQuote(dest), &output));
        EXPECT_EQ("", output);
    }
}

TEST_P(WriterStereoscopicAndAtmosTest, AtmosFramesReadBack)
{
    std::vector<Mxf::Bytes> frames;
    for (int i = 0; i < 4; ++i) {
        const std::string frame = AsdcpAtmosFrame(i);
        // Each reference Atmos frame, given as a string, is stored as bytes for the writer.
        frames.emplace_back(frame.begin(), frame.end());
    }
    const std::string dest = _dir / "atmos.mxf";
    const Mxf::WriterInfo info = _Info(Encrypted());
    {
        Mxf::TrackFileWriter writer(dest, Mxf::EssenceKind::Atmos, _AtmosMetadata(), info, _Encryption(Encrypted()));
        for (const Mxf::Bytes& frame : frames)
            writer.WriteFrame(frame);
        writer.Finalize();
    }

    Mxf::TrackFileReader copy(dest);
    if (Encrypted())
        copy.SetDecryptionKey(Mxf::ContentKeyFromHex(KEY_HEX), true);
    EXPECT_EQ(Mxf::EssenceKind::Atmos, copy.Kind());
    EXPECT_EQ(info.assetUuid, copy.AssetId());
    // The legacy descriptor label given in _AtmosMetadata must come back as the private DC data
    // descriptor (version byte ignored).
    EXPECT_TRUE(copy.Descriptor().setKey.MatchesIgnoringVersion(Mxf::Uls::PRIVATE_DC_DATA_DESCRIPTOR));
    ASSERT_EQ(frames.size(), copy.FrameCount());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], copy.ReadFrame(i));

    const AsdcpExtraction extraction = AsdcpExtract(dest, AsdcpEssence::Atmos, _Key(Encrypted()));
    ASSERT_EQ(0, extraction.exitCode) << extraction.output;
    ASSERT_EQ(frames.size(), extraction.digests.size());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(Mxf::CoreTest::Sha1Hex(frames[i]), extraction.digests.at("00000" + std::to_string(i) + ".atmos"));
    EXPECT_EQ("", AsdcpUnknownLabels(dest));
}

// Files the reference tools made (SMPTE and Interop stereoscopic, Atmos): read, re-wrapped clear and
// encrypted, and the copies give the reference reader the same items as the sources.
TEST_P(WriterStereoscopicAndAtmosTest, ReferenceStereoscopicFilesRewrap)
{
    for (const bool smpte : {true, false}) {
        SCOPED_TRACE(smpte ? "SMPTE" : "Interop");
        // Reference-made stereoscopic file with 3 edit units, in SMPTE or Interop labels.
        const std::string source = AsdcpMakeStereoscopic(_dir.Path(), 3, smpte);
        const AsdcpExtraction expected = AsdcpExtract(source, AsdcpEssence::Stereoscopic);
        ASSERT_EQ(0, expected.exitCode) << expected.output;
        // Three units of two eyes each give six items.
        ASSERT_EQ(6u, expected.digests.size());
        // Distinct eyes in the source, so that an eye mix-up in the copy changes the digests.
        ASSERT_NE(expected.digests.at("000000L.j2c"), expected.digests.at("000000R.j2c"));

        Mxf::WriterInfo info;
        {
            // The reader is scoped so that it closes before the re-wrap opens the source.
            Mxf::TrackFileReader reader(source);
            EXPECT_EQ(Mxf::EssenceKind::Jpeg2000Stereo, reader.Kind());
            EXPECT_EQ(3u, reader.FrameCount());
            info = WriterTestInfo(reader);
        }
        if (Encrypted())
            info.cryptographicKeyId = Mxf::Uid::Random();
        const std::string dest = _dir / "copy.mxf";
        // The re-wrap returns the number of edit units it copied: 3.
        EXPECT_EQ(3u, WriterTestRewrap(source, dest, info, _Encryption(Encrypted())));

        const AsdcpExtraction copy = AsdcpExtract(dest, AsdcpEssence::Stereoscopic, _Key(Encrypted()));
        ASSERT_EQ(0, copy.exitCode) << copy.output;
        EXPECT_EQ(expected.digests, copy.digests);
        EXPECT_EQ("", AsdcpUnknownLabels(dest, AsdcpEssence::Stereoscopic));
        // The copy keeps the source's label set.
        EXPECT_EQ(smpte ? Mxf::LabelSet::Smpte : Mxf::LabelSet::Interop, Mxf::TrackFileReader(dest).Labels());
    }
}

TEST_P(WriterStereoscopicAndAtmosTest, ReferenceAtmosFilesRewrap)
{
    // A clear source, and one the reference tools encrypted (decrypted with its key, every MIC checked).
    for (const std::string& sourceKey : {std::string(), std::string(SOURCE_KEY_HEX)}) {
        SCOPED_TRACE(sourceKey.empty() ? "clear source" : "encrypted source");
        // An empty sourceKey makes a clear source. SOURCE_KEY_HEX makes one encrypted by the
        // reference tools.
        const std::string source = AsdcpMakeAtmos(_dir.Path(), 4, sourceKey);
        const AsdcpExtraction expected = AsdcpExtract(source, AsdcpEssence::Atmos, sourceKey);
        ASSERT_EQ(0, expected.exitCode) << expected.output;
        ASSERT_EQ(4u, expected.digests.size());
        // The reference tools' own fourth frame is what the source must hold.
        EXPECT_EQ(Mxf::CoreTest::Sha1Hex(AsdcpAtmosFrame(3)), expected.digests.at("000003.atmos"));

        Mxf::WriterInfo info;
        {
            Mxf::TrackFileReader reader(source);
            EXPECT_EQ(Mxf::EssenceKind::Atmos, reader.Kind());
            EXPECT_EQ(4u, reader.FrameCount());
            info = WriterTestInfo(reader);
        }
        if (Encrypted())
            info.cryptographicKeyId = Mxf::Uid::Random();
        const std::string dest = _dir / "copy.mxf";
        std::optional<Mxf::ContentKey> key;
        // A decryption key for the re-wrap only when the source is encrypted.
        if (!sourceKey.empty())
            key = Mxf::ContentKeyFromHex(sourceKey);
        EXPECT_EQ(4u, WriterTestRewrap(source, dest, info, _Encryption(Encrypted()),
                                       std::numeric_limits<std::uint64_t>::max(), key));

        const AsdcpExtraction copy = AsdcpExtract(dest, AsdcpEssence::Atmos, _Key(Encrypted()));
        ASSERT_EQ(0, copy.exitCode) << copy.output;
        EXPECT_EQ(expected.digests, copy.digests);
        EXPECT_EQ("", AsdcpUnknownLabels(dest));
        std::string header;
        // The reference info tool's header dump must show the Dolby Atmos sub-descriptor the
        // writer emits, with version 1.
        ASSERT_EQ(0, WriterTestRunTool("asdcplib/asdcp-info", "-H " + ShellQuote(dest), &header));
        EXPECT_NE(std::string::npos, header.find("(DolbyAtmosSubDescriptor)")) << header;
        EXPECT_NE(std::string::npos, header.find("AtmosVersion = 1")) << header;
    }
}

INSTANTIATE_TEST_SUITE_P(ClearAndEncrypted, WriterStereoscopicAndAtmosTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Test names "Clear" and "Encrypted" from the bool parameter.
                             return std::string(info.param ? "Encrypted" : "Clear");
                         });

} // namespace
