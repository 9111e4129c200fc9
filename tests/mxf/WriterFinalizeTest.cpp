// A writer stopped early finalizes into a valid shorter file; misuse is refused with a clear error.
#include "AsdcpOracle.h"
#include "TestPaths.h"
#include "support/WriterTestSupport.h"

#include <Mxf/MxfException.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Orvane;
using namespace Orvane::Test;

namespace {

const char* VIDEO = "fixtures/dcp/smpte-plain/video.mxf";
const char* AUDIO = "fixtures/dcp/interop-signed/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf";

// Runs call and requires it to throw MxfException with exactly this code and detail text. If call
// returns normally, a non-fatal failure is recorded and the test goes on. Any other exception type
// escapes and fails the test. An empty path skips the check of the exception's FilePath info.
template <typename Call>
void _ExpectFailure(Mxf::ResultCode code, const std::string& detail, Call call, const std::string& path = {})
{
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const Mxf::MxfException& error) {
        EXPECT_EQ(code, error.Code());
        EXPECT_EQ(detail, error.Detail());
        if (!path.empty()) {
            EXPECT_EQ(path, error.GetInfo("FilePath"));
        }
    }
}

// Parameterised on a fixture path, so every test in the suite runs once for picture essence and
// once for sound essence.
class WriterFinalizeTest : public ::testing::TestWithParam<const char*> {};

TEST_P(WriterFinalizeTest, StoppedAfterSomeFramesGivesThatManyFrames)
{
    TempDir dir;
    const std::string source = SharedPath(GetParam());
    const Mxf::WriterInfo info = WriterTestInfo(source);
    // k = 0 finalizes a file with no frames, while 1 and 7 give short files. Each k writes to its
    // own destination name, so no run overwrites another's output.
    for (std::uint64_t k : {0u, 1u, 7u}) {
        const std::string dest = dir / ("stopped-" + std::to_string(k) + ".mxf");
        // The assertion requires the rewrap to report exactly k written frames before the copy is
        // opened.
        ASSERT_EQ(k, WriterTestRewrap(source, dest, info, std::nullopt, k));

        Mxf::TrackFileReader original(source);
        Mxf::TrackFileReader copy(dest);
        ASSERT_EQ(k, copy.FrameCount());
        // Every kept frame must be byte-identical to the source frame at the same index.
        for (std::uint64_t frame = 0; frame < k; ++frame)
            EXPECT_EQ(original.ReadFrame(frame), copy.ReadFrame(frame));

        std::string output;
        ASSERT_EQ(0, WriterTestRunTool("mxf-essence-digest", ShellQuote(dest), &output)) << output;
        // Only the last line of the digest tool's output is compared, the line that carries the
        // frame count.
        EXPECT_EQ("frames " + std::to_string(k), WriterTestDigestLines(output).back());
        // The external readers run only when frames exist. The empty file is checked by the
        // library reader and the digest tool alone.
        if (k > 0) {
            // The reference reader sees the source's first k edit units.
            const AsdcpExtraction expected = AsdcpExtract(source, AsdcpEssence::Ordinary, "", static_cast<int>(k));
            // The expected digests come from the source cut to k units and the actual ones from
            // the whole copy, so equality means the copy holds exactly those units.
            const AsdcpExtraction actual = AsdcpExtract(dest);
            ASSERT_EQ(0, actual.exitCode) << actual.output;
            EXPECT_EQ(expected.digests, actual.digests);
            EXPECT_EQ("", AsdcpUnknownLabels(dest));
            // ffprobe counts packets on its own, as an independent reader. Its output is the bare
            // count followed by a newline.
            ASSERT_EQ(0, RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                                        ShellQuote(dest),
                                    &output));
            EXPECT_EQ(std::to_string(k) + "\n", output);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PictureAndSound, WriterFinalizeTest, ::testing::Values(VIDEO, AUDIO),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             // VIDEO is the first value, so index 0 is named Picture and index 1
                             // Sound.
                             return std::string(info.index == 0 ? "Picture" : "Sound");
                         });

// More edit units than one index table segment holds: the index continues in further segments.
TEST(WriterIndexTest, LongFileIndexSpansSeveralSegments)
{
    TempDir dir;
    const std::string dest = dir / "long.mxf";
    // The probed indices sit on either side of multiples of 4096. Three segments are expected
    // because 9000 = 4096 + 4096 + 808.
    constexpr std::uint64_t FRAMES = 9000;
    {
        Mxf::TrackFileReader source(SharedPath(AUDIO));
        Mxf::TrackFileWriter writer(dest, source.Kind(), source.Metadata(), WriterTestInfo(source));
        for (std::uint64_t i = 0; i < FRAMES; ++i) {
            // Frame i is 18, 36 or 54 bytes long, chosen by i % 3, and is filled with the low byte
            // of i. For example, i = 4096 gives 36 bytes of 0, and i = 8999 gives 54 bytes of 39.
            Mxf::Bytes frame(18 * (1 + i % 3), static_cast<std::uint8_t>(i));
            writer.WriteFrame(frame);
        }
        // Finalize runs inside the block, so the writer is destroyed before the file is reopened
        // for reading.
        writer.Finalize();
    }
    Mxf::TrackFileReader copy(dest);
    ASSERT_EQ(FRAMES, copy.FrameCount());
    for (std::uint64_t i : {0u, 4095u, 4096u, 8191u, 8192u, 8999u})
        EXPECT_EQ(Mxf::Bytes(18 * (1 + i % 3), static_cast<std::uint8_t>(i)), copy.ReadFrame(i)) << i;

    std::string output;
    ASSERT_EQ(0, WriterTestRunTool("mxf-klv", "header " + ShellQuote(dest), &output));
    // Counts every occurrence of "IndexTableSegment" in the header dump. Each search starts one
    // past the previous match, so overlapping text cannot stall the loop.
    size_t segments = 0;
    for (size_t at = output.find("IndexTableSegment"); at != std::string::npos;
         at = output.find("IndexTableSegment", at + 1))
        ++segments;
    EXPECT_EQ(3u, segments);
    ASSERT_EQ(0, RunCommand("ffprobe -v error -count_packets -show_entries stream=nb_read_packets -of csv=p=0 " +
                                ShellQuote(dest),
                            &output));
    EXPECT_EQ(std::to_string(FRAMES) + "\n", output);
}

TEST(WriterMisuseTest, RefusedKindsAndArgumentsLeaveNoFile)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(VIDEO));
    const std::string dest = dir / "refused.mxf";

    // These cases pass dest, so the refusal must also name the file in FilePath. The unknown-kind
    // case passes no path, so its FilePath is not checked.
    _ExpectFailure(
        Mxf::ResultCode::Unsupported, "MPEG-2 track files are not written",
        [&] { Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Mpeg2, source.Metadata(), WriterTestInfo(source)); }, dest);
    _ExpectFailure(Mxf::ResultCode::Unsupported, "Unknown essence kind", [&] {
        Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Unknown, source.Metadata(), WriterTestInfo(source));
    });
    Mxf::WriterInfo noLabels = WriterTestInfo(source);
    noLabels.labelSet = Mxf::LabelSet::Unknown;
    _ExpectFailure(
        Mxf::ResultCode::InvalidParameter, "The label set of the new file is not given",
        [&] { Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Jpeg2000, source.Metadata(), noLabels); }, dest);
    // A default WriterEncryption carries no key id, so asking for encryption with it is refused.
    _ExpectFailure(Mxf::ResultCode::InvalidParameter, "An encrypted file needs a key id", [&] {
        Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Jpeg2000, source.Metadata(), WriterTestInfo(source),
                             Mxf::WriterEncryption{});
    });
    _ExpectFailure(Mxf::ResultCode::InvalidParameter, "No essence descriptor for the new file", [&] {
        Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Jpeg2000, Mxf::HeaderMetadata{}, WriterTestInfo(source));
    });
    // Found out only once the file exists: the file goes again.
    Mxf::HeaderMetadata unnamed = source.Metadata();
    // Retyping the descriptor as Other with an empty Ul leaves it without a set key. The file is
    // created before this is noticed, and the check below confirms it is removed again.
    unnamed.descriptor->type = Mxf::EssenceDescriptor::Type::Other;
    unnamed.descriptor->setKey = Mxf::Ul();
    _ExpectFailure(
        Mxf::ResultCode::InvalidParameter, "Essence descriptor without a set key",
        [&] { Mxf::TrackFileWriter(dest, Mxf::EssenceKind::Jpeg2000, unnamed, WriterTestInfo(source)); }, dest);
    EXPECT_FALSE(std::filesystem::exists(dest));
}

TEST(WriterMisuseTest, UnwritablePathFailsToOpen)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(VIDEO));
    // The missing-folder directory is never created inside the temporary directory, so opening the
    // file fails. what() gives the generic message, while FilePath names the path.
    const std::string dest = dir / "missing-folder/new.mxf";
    try {
        Mxf::TrackFileWriter writer(dest, source.Kind(), source.Metadata(), WriterTestInfo(source));
        FAIL() << "no exception";
    } catch (const Mxf::MxfException& error) {
        EXPECT_EQ(Mxf::ResultCode::FileOpen, error.Code());
        EXPECT_STREQ("File open failure.", error.what());
        EXPECT_EQ(dest, error.GetInfo("FilePath"));
    }
}

TEST(WriterMisuseTest, WrongItemKindAndWritesAfterFinalizeAreRefused)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(VIDEO));
    Mxf::TrackFileWriter writer(dir / "mono.mxf", source.Kind(), source.Metadata(), WriterTestInfo(source));
    const Mxf::Bytes frame = source.ReadFrame(0);
    // Writing a stereo frame to a mono file is refused without breaking the writer: the WriteFrame
    // that follows still succeeds.
    _ExpectFailure(Mxf::ResultCode::InvalidState, "WriteStereoFrame does not fit a " +
                                                      std::string(Mxf::EssenceKindName(Mxf::EssenceKind::Jpeg2000)) +
                                                      " file",
                   [&] { writer.WriteStereoFrame(frame, frame); });
    writer.WriteFrame(frame);
    writer.Finalize();
    // After Finalize, both another write and a second Finalize are refused, and the file keeps its
    // single frame.
    _ExpectFailure(Mxf::ResultCode::InvalidState, "The MXF file is already finalized", [&] { writer.WriteFrame(frame); });
    _ExpectFailure(Mxf::ResultCode::InvalidState, "The MXF file is already finalized", [&] { writer.Finalize(); });
    Mxf::TrackFileReader copy(dir / "mono.mxf");
    EXPECT_EQ(1u, copy.FrameCount());
}

TEST(WriterMisuseTest, UnfinalizedFileIsLeftMarkedIncomplete)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(VIDEO));
    {
        // The writer goes out of scope without Finalize.
        Mxf::TrackFileWriter writer(dir / "partial.mxf", source.Kind(), source.Metadata(), WriterTestInfo(source));
        writer.WriteFrame(source.ReadFrame(0));
    }
    std::string output;
    // Dumps the first 16 bytes of the file as hex, one byte per field, to match the key prefix
    // below.
    ASSERT_EQ(0, RunCommand("head -c 16 " + ShellQuote(dir / "partial.mxf") + " | od -An -tx1", &output));
    // Header partition pack, open and incomplete.
    EXPECT_NE(std::string::npos, output.find("0d 01 02 01 01 02 01 00")) << output;
}

} // namespace

namespace {

// Edit rates at the edge of their 32-bit fields: the header arithmetic (timecode base, the stereoscopic
// sample rate) runs in 64 bits and never overflows; a doubled rate that does not fit is refused.
TEST(WriterEditRateTest, RatesAtTheLimitsWriteAndReadBack)
{
    TempDir dir;
    Mxf::TrackFileReader source(SharedPath(VIDEO));
    const Mxf::Bytes frame = source.ReadFrame(0);
    struct Case {
        Mxf::Rational rate;
        Mxf::EssenceKind kind;
        bool written;
    };
    // 2147483647 is the largest signed 32-bit value. Doubling 2147483647/2 can be written as
    // 2147483647/1, which fits. Doubling 2147483647/1 gives 4294967294, which does not fit, so
    // only that stereo row is expected to be refused.
    const Case cases[] = {
        {{2147483647, 1}, Mxf::EssenceKind::Jpeg2000, true},
        {{2147483647, 1001}, Mxf::EssenceKind::Jpeg2000, true},
        {{1, 2147483647}, Mxf::EssenceKind::Jpeg2000, true},
        {{2147483647, 2}, Mxf::EssenceKind::Jpeg2000Stereo, true},
        {{2147483647, 1}, Mxf::EssenceKind::Jpeg2000Stereo, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate.numerator) + "/" + std::to_string(c.rate.denominator));
        Mxf::HeaderMetadata metadata = source.Metadata();
        // Every track of the source package gets the case's rate, so the writer sees one
        // consistent edit rate.
        for (auto& track : metadata.sourcePackage->tracks)
            track.editRate = c.rate;
        // All cases reuse one destination path. Each written case closes its writer before the
        // file is reopened.
        const std::string dest = dir / "rate.mxf";
        if (!c.written) {
            _ExpectFailure(Mxf::ResultCode::InvalidParameter, "The edit rate is too large for a stereoscopic file", [&] {
                Mxf::TrackFileWriter(dest, c.kind, metadata, WriterTestInfo(source));
            });
            continue;
        }
        {
            Mxf::TrackFileWriter writer(dest, c.kind, metadata, WriterTestInfo(source));
            // A stereo edit unit takes a left and a right image, here the same frame twice.
            if (c.kind == Mxf::EssenceKind::Jpeg2000Stereo)
                writer.WriteStereoFrame(frame, frame);
            else
                writer.WriteFrame(frame);
            writer.Finalize();
        }
        Mxf::TrackFileReader copy(dest);
        EXPECT_EQ(c.kind, copy.Kind());
        // The rate must come back exactly as written and unreduced, for example 2147483647/1001
        // rather than a rounded value.
        EXPECT_EQ(c.rate, copy.EditRate());
        EXPECT_EQ(frame, copy.ReadFrame(0));
    }
}

} // namespace
