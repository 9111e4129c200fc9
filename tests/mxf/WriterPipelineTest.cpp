// The pipelined writer (encryption, integrity packs and writing on worker threads) writes the same bytes as
// the sequential one, given the same identifiers, key and IV; a failed write ends it without a thread left.
#include "AsdcpOracle.h"
#include "ProcessState.h"
#include "TestPaths.h"
#include "support/CoreOracles.h"
#include "support/WriterTestSupport.h"

#include <Mxf/MxfException.h>

#include <gtest/gtest.h>

#include <functional>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* KEY_HEX = "00112233445566778899aabbccddeeff";
constexpr std::uint64_t SEED = 20240917;

Mxf::WriterOptions _Options(bool pipelined)
{
    Mxf::WriterOptions options;
    options.pipelined = pipelined;
    options.publishOnFinalize = true;
    options.reproducibleSeed = SEED;
    return options;
}

std::optional<Mxf::WriterEncryption> _Encryption(bool encrypted)
{
    if (!encrypted)
        return std::nullopt;
    Mxf::WriterEncryption encryption;
    encryption.key = Mxf::ContentKeyFromHex(KEY_HEX);
    encryption.iv = Mxf::InitVector{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    return encryption;
}

Mxf::WriterInfo _Info(const Mxf::TrackFileReader& source, bool encrypted)
{
    Mxf::WriterInfo info = WriterTestInfo(source);
    info.assetUuid = Mxf::Uid::FromString("4c1c4e5d-55a0-4c55-9a8e-8b4c2d1e0f10");
    if (encrypted)
        info.cryptographicKeyId = Mxf::Uid::FromString("0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3");
    return info;
}

// Copies `source` item by item. The pipelined copy reads into the writer's spare buffers and gives them
// away, as the re-wrap does; the sequential one hands over its own buffers.
void _Copy(const std::string& source, const std::string& dest, bool encrypted, bool pipelined)
{
    Mxf::TrackFileReader reader(source);
    Mxf::TrackFileWriter writer(dest, reader.Kind(), reader.Metadata(), _Info(reader, encrypted), _Encryption(encrypted),
                                _Options(pipelined));
    if (reader.Kind() == Mxf::EssenceKind::TimedText) {
        writer.WriteTimedTextXml(reader.ReadTimedTextXml());
        for (const auto& resource : reader.AncillaryResources())
            writer.WriteAncillaryResource(resource.resourceId, reader.ReadAncillaryResource(resource.resourceId));
    } else {
        for (std::uint64_t frame = 0; frame < reader.FrameCount(); ++frame) {
            if (reader.Kind() == Mxf::EssenceKind::Jpeg2000Stereo) {
                Mxf::Bytes left = writer.TakeBuffer();
                Mxf::Bytes right = writer.TakeBuffer();
                reader.ReadStereoFrameInto(frame, left, right);
                if (pipelined)
                    writer.WriteStereoFrame(std::move(left), std::move(right));
                else
                    writer.WriteStereoFrame(left, right);
            } else {
                Mxf::Bytes buffer = writer.TakeBuffer();
                reader.ReadFrameInto(frame, buffer);
                if (pipelined)
                    writer.WriteFrame(std::move(buffer));
                else
                    writer.WriteFrame(buffer);
            }
        }
    }
    writer.Finalize();
}

struct Source {
    const char* name;
    std::function<std::string(const std::string& folder)> make;
    AsdcpEssence essence;
};

// Picture and sound fixtures, timed text, and stereoscopic and Atmos files from the reference tools; a
// longer picture file so that the pipeline's queue fills and drains many times.
const Source SOURCES[] = {
    {"Picture", [](const std::string&) { return SharedPath("fixtures/dcp/smpte-plain/video.mxf"); }, AsdcpEssence::Ordinary},
    {"Sound", [](const std::string&) { return SharedPath("fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf"); },
     AsdcpEssence::Ordinary},
    {"TimedText", [](const std::string&) { return SharedPath("fixtures/mxf/timed-text-smpte.mxf"); }, AsdcpEssence::Ordinary},
    {"Stereoscopic", [](const std::string& folder) { return AsdcpMakeStereoscopic(folder, 4); }, AsdcpEssence::Stereoscopic},
    {"Atmos", [](const std::string& folder) { return AsdcpMakeAtmos(folder, 5); }, AsdcpEssence::Atmos},
    {"LongPicture",
     [](const std::string& folder) {
         // 240 frames of sizes from 1 byte to 70 KB, so that elements cross each other in the pipeline.
         Mxf::TrackFileReader fixture(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
         const std::string path = folder + "/long.mxf";
         Mxf::TrackFileWriter writer(path, Mxf::EssenceKind::Jpeg2000, fixture.Metadata(), WriterTestInfo(fixture));
         for (int i = 0; i < 240; ++i)
             writer.WriteFrame(Mxf::Bytes(1 + (i * 7919) % 70000, static_cast<std::uint8_t>(i)));
         writer.Finalize();
         return path;
     },
     AsdcpEssence::Ordinary},
};

class WriterPipelineTest : public ::testing::TestWithParam<Source> {
protected:
    TempDir _dir;
};

TEST_P(WriterPipelineTest, PipelinedFileEqualsTheSequentialOneByteForByte)
{
    const std::string source = GetParam().make(_dir.Path());
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "clear");
        const size_t threads = ThreadCount();
        const std::string sequential = _dir / "sequential.mxf";
        const std::string pipelined = _dir / "pipelined.mxf";
        _Copy(source, sequential, encrypted, false);
        _Copy(source, pipelined, encrypted, true);
        const Mxf::Bytes expected = Mxf::CoreTest::ReadBytes(sequential);
        ASSERT_GT(expected.size(), 16384u);
        EXPECT_TRUE(expected == Mxf::CoreTest::ReadBytes(pipelined)) << "the files differ";
        EXPECT_EQ(threads, ThreadCount());

        // And the reference reader sees the source's items in it.
        const AsdcpExtraction original = AsdcpExtract(source, GetParam().essence);
        const AsdcpExtraction copy = AsdcpExtract(pipelined, GetParam().essence, encrypted ? KEY_HEX : "");
        ASSERT_EQ(0, copy.exitCode) << copy.output;
        EXPECT_EQ(original.digests, copy.digests);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, WriterPipelineTest, ::testing::ValuesIn(SOURCES),
                         [](const ::testing::TestParamInfo<Source>& info) { return std::string(info.param.name); });

// A file size limit makes a write of the writing thread fail half way: the failure comes back to the caller
// (at a later frame or at Flush), nothing is published and no thread stays behind.
TEST(WriterPipelineFailureTest, WriteFailureMidFileEndsCleanly)
{
    TempDir dir;
    Mxf::TrackFileReader fixture(SharedPath("fixtures/dcp/smpte-plain/video.mxf"));
    const size_t threads = ThreadCount();
    const std::string dest = dir / "limited.mxf";

    Mxf::ResultCode code = Mxf::ResultCode::InvalidState;
    std::string path;
    int frames = 0;
    try {
        const FileSizeLimit limit(1 << 20);
        Mxf::TrackFileWriter writer(dest, Mxf::EssenceKind::Jpeg2000, fixture.Metadata(), _Info(fixture, true),
                                    _Encryption(true), _Options(true));
        for (; frames < 100; ++frames)
            writer.WriteFrame(Mxf::Bytes(50000, static_cast<std::uint8_t>(frames)));
        writer.Flush();
        writer.Finalize();
    } catch (const Mxf::MxfException& error) {
        code = error.Code();
        path = error.GetInfo("FilePath");
    }

    EXPECT_EQ(Mxf::ResultCode::FileWrite, code);
    EXPECT_EQ(dest, path);
    EXPECT_LT(frames, 100) << "the failure came back only at the end";
    EXPECT_EQ(threads, ThreadCount());
    std::string listing;
    RunCommand("ls -A " + ShellQuote(dir.Path()), &listing);
    EXPECT_EQ("", listing);
}

} // namespace
