// Stereoscopic picture and Atmos data have no fixture: files are written from scratch and read back.
#include "TestPaths.h"
#include "support/WriterTestSupport.h"

#include <Mxf/Ul.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* KEY_HEX = "8899aabbccddeeff0011223344556677";

Mxf::Bytes _ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Mxf::Bytes(std::istreambuf_iterator<char>(in), {});
}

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

std::optional<Mxf::WriterEncryption> _Encryption(bool encrypted)
{
    if (!encrypted)
        return std::nullopt;
    Mxf::WriterEncryption encryption;
    encryption.key = Mxf::ContentKeyFromHex(KEY_HEX);
    return encryption;
}

// The mono picture fixture's descriptor with a stereoscopic sub-descriptor added.
Mxf::HeaderMetadata _StereoMetadata()
{
    Mxf::TrackFileReader mono(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    Mxf::HeaderMetadata metadata = mono.Metadata();
    Mxf::OtherSubDescriptor stereo;
    stereo.setKey = Mxf::Uls::STEREOSCOPIC_SUB_DESCRIPTOR;
    stereo.instanceUid = Mxf::Uid::Random();
    metadata.otherSubDescriptors.push_back(stereo);
    metadata.descriptor->subDescriptors.push_back(stereo.instanceUid);
    return metadata;
}

Mxf::HeaderMetadata _AtmosMetadata()
{
    Mxf::HeaderMetadata metadata;
    Mxf::EssenceDescriptor descriptor;
    descriptor.type = Mxf::EssenceDescriptor::Type::DCData;
    descriptor.setKey = Mxf::Uls::DC_DATA_DESCRIPTOR;
    descriptor.instanceUid = Mxf::Uid::Random();
    descriptor.linkedTrackId = 2;
    descriptor.sampleRate = {24, 1};
    descriptor.essenceContainer = Mxf::Uls::DC_DATA_CONTAINER;
    Mxf::OtherSubDescriptor atmos;
    atmos.setKey = Mxf::Uls::ATMOS_SUB_DESCRIPTOR;
    atmos.instanceUid = Mxf::Uid::Random();
    descriptor.subDescriptors.push_back(atmos.instanceUid);
    metadata.descriptor = descriptor;
    metadata.otherSubDescriptors.push_back(atmos);
    return metadata;
}

class WriterStereoscopicAndAtmosTest : public ::testing::TestWithParam<bool> {
protected:
    bool Encrypted() const { return GetParam(); }
    TempDir _dir;
};

TEST_P(WriterStereoscopicAndAtmosTest, StereoscopicPairsReadBack)
{
    const Mxf::Bytes left = _ReadFile(SharedPath("fixtures/mxf/frame.j2c"));
    Mxf::Bytes right;
    {
        Mxf::TrackFileReader mono(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
        right = mono.ReadFrame(0);
    }
    ASSERT_NE(left, right);
    const std::string dest = _dir / "stereo.mxf";
    const Mxf::WriterInfo info = _Info(Encrypted());
    {
        Mxf::TrackFileWriter writer(dest, Mxf::EssenceKind::Jpeg2000Stereo, _StereoMetadata(), info,
                                    _Encryption(Encrypted()));
        for (int i = 0; i < 5; ++i)
            writer.WriteStereoFrame(left, right);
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

    std::string output;
    if (Encrypted()) {
        // Every eye is its own triplet: ten elements, each with a valid MIC.
        ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "essence " + ShellQuote(dest) + " --key " + KEY_HEX, &output))
            << output;
        EXPECT_EQ(11u, WriterTestDigestLines(output).size());
    } else {
        EXPECT_EQ(0, RunCommand("ffprobe -v error " + ShellQuote(dest), &output));
        EXPECT_EQ("", output);
    }
}

TEST_P(WriterStereoscopicAndAtmosTest, AtmosFramesReadBack)
{
    std::vector<Mxf::Bytes> frames;
    for (int i = 0; i < 4; ++i) {
        Mxf::Bytes frame(1000 + 37 * i);
        for (size_t k = 0; k < frame.size(); ++k)
            frame[k] = static_cast<std::uint8_t>(k * 7 + i);
        frames.push_back(frame);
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
    ASSERT_EQ(frames.size(), copy.FrameCount());
    for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(frames[i], copy.ReadFrame(i));

    std::string output;
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv",
                                   "essence " + ShellQuote(dest) + (Encrypted() ? std::string(" --key ") + KEY_HEX : ""),
                                   &output))
        << output;
    EXPECT_EQ("frames 4", WriterTestDigestLines(output).back());
}

INSTANTIATE_TEST_SUITE_P(ClearAndEncrypted, WriterStereoscopicAndAtmosTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Encrypted" : "Clear");
                         });

} // namespace
