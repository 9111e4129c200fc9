// The generated demo package (orvane-demo-package, the demo run, the upload benchmark): packages of any size
// keep frames of a real picture's size, play as long as their track files, pass the independent checker,
// and go through verification, encryption and upload by the engine.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StoreUploadCheck.h"

#include <DemoPackage.h>

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>

#include <Mxf/TrackFileReader.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;

namespace {

namespace Demo = Orvane::DemoPackage;

constexpr std::size_t MIB = 1 << 20;
// What encryption reads a picture frame into (see the re-wrap), and the frame size a feature has.
constexpr std::size_t FRAME_BUFFER = 0x500000;
constexpr std::size_t REAL_FRAME_MIN = 900000;
constexpr std::size_t REAL_FRAME_MAX = 1100000;

struct Track {
    std::uint64_t frames = 0;
    std::size_t largestFrame = 0;
};

Track ReadTrack(const std::string& path)
{
    Orvane::Mxf::TrackFileReader reader(path);
    Track track;
    track.frames = reader.FrameCount();
    for (std::uint64_t i = 0; i < track.frames; ++i)
        track.largestFrame = std::max(track.largestFrame, reader.ReadFrame(i).size());
    return track;
}

class DemoPackageTest : public LockerFixture {};

} // namespace

TEST_F(DemoPackageTest, LargerPackagesHaveMoreFramesOfARealSize)
{
    struct Case {
        std::size_t mebibytes;
        std::uint64_t frames;  // at least the fixture's second
    };
    for (const Case& c : {Case{1, 24}, Case{48, 48}}) {
        const std::string folder = temp / ("demo-" + std::to_string(c.mebibytes));
        const std::uint64_t trackBytes = Demo::MakePackage(Orvane::Test::SharedDir(), folder, c.mebibytes * MIB);
        SCOPED_TRACE(folder);

        const Track picture = ReadTrack(folder + "/" + Demo::PICTURE_FILE);
        const Track sound = ReadTrack(folder + "/" + Demo::SOUND_FILE);
        EXPECT_EQ(picture.frames, c.frames);
        EXPECT_EQ(sound.frames, picture.frames) << "the sound lasts as long as the picture";
        EXPECT_LT(picture.largestFrame, FRAME_BUFFER);
        if (c.frames > 24) {
            EXPECT_GE(picture.largestFrame, REAL_FRAME_MIN);
            EXPECT_LE(picture.largestFrame, REAL_FRAME_MAX);
        }
        EXPECT_LE(trackBytes, c.mebibytes * MIB + MIB);
        EXPECT_GE(trackBytes + MIB, c.mebibytes * MIB);

        // The composition plays as long as its track files, to the last-frame marker.
        Orvane::LibDcp::Dcp dcp;
        dcp.Load(folder);
        const auto& reel = dcp.cpls.front().reels.front();
        EXPECT_EQ(reel.mainPicture->intrinsicDuration, picture.frames);
        EXPECT_EQ(reel.mainPicture->duration, picture.frames);
        EXPECT_EQ(reel.mainSound->intrinsicDuration, sound.frames);
        EXPECT_EQ(reel.mainSound->duration, sound.frames);
        const std::string cpl = Orvane::Test::ReadFileBytes(folder + "/" + Demo::CPL_FILE);
        EXPECT_NE(cpl.find("<Label>LFOC</Label>\n              <Offset>" + std::to_string(picture.frames - 1) +
                           "</Offset>"),
                  std::string::npos);
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(folder), std::vector<std::string>());
    }
}

TEST_F(DemoPackageTest, GeneratedPackageIsVerifiedEncryptedAndUploaded)
{
    const std::string source = temp / "Demo_Feature_SMPTE";
    Demo::MakePackage(Orvane::Test::SharedDir(), source, 40 * MIB);
    const std::string destination = temp / "encrypted/Demo_Feature_SMPTE";

    auto locker = MakeLocker();
    const auto job = MakeJob(source, Locker::VerifyRequested | Locker::EncryptRequested | Locker::UploadRequested,
                             destination);
    locker->AddJob(job);
    RunQueue(*locker);

    const auto reports = ReportsOf(job.id);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().status, Locker::Completed) << reports.back().text;
    const auto done = locker->GetJobs().front();
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(destination));
    EXPECT_EQ(Orvane::Mxf::TrackFileReader(destination + "/" + Demo::PICTURE_FILE).FrameCount(), 40u);
    ASSERT_FALSE(done.uploadId.empty());
    Orvane::Test::ExpectStoreHoldsPackage(standIn, destination, done.uploadId);
}
