// A replacement killed inside its commit on an external drive (an ext4 image on a loop device), and the drive
// brought back as a user brings it back: plugged in again, so that the same volume gets another device number,
// or mounted at another path. The repair acts on the package where its marker is now: the package is whole,
// nothing is left beside it, and a new in-place encryption of it completes.
#include "support/InPlaceRepairFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::LoopVolume;
using Orvane::Test::ProgressLog;

namespace {

class InPlaceRepairVolumeTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    void SetUp() override
    {
        drive = std::make_unique<LoopVolume>(temp / "drive.img", mountPoint);
        if (!drive->Unavailable().empty())
            GTEST_SKIP() << drive->Unavailable();
        fs::create_directories(otherMountPoint);
        SetUpIn(mountPoint);
    }

    void TearDown() override { drive.reset(); }

    // The drive unplugged and plugged in again: the volume comes back on another loop device, and so with
    // another device number, at the path given.
    void PlugInAgainAt(const std::string& path) { drive->PlugInAgainAt(path); }

    // Nothing but the package on the volume (ext4's own lost+found aside).
    static std::vector<std::string> BesideThePackage(const std::string& volume)
    {
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(volume)) {
            const std::string name = entry.path().filename().string();
            if (name != "package" && name != "lost+found")
                beside.push_back(name);
        }
        return beside;
    }

    const std::string mountPoint = temp / "drive";
    const std::string otherMountPoint = temp / "drive-elsewhere";
    std::unique_ptr<LoopVolume> drive;
};

} // namespace

// Killed inside the commit (every original aside, no new file in yet: the package has no ASSETMAP), then the
// drive plugged in again at the same path: the restored job's repair puts the package back whole.
TEST_F(InPlaceRepairVolumeTest, DriveBackUnderAnotherDeviceNumberIsRepairedInPlace)
{
    ASSERT_EQ(KillAtRename(renamesAside), "in");
    PlugInAgainAt(mountPoint);

    EXPECT_EQ(Restart(), "");
    ExpectPackageAsItWas();
    EXPECT_EQ(BesideThePackage(mountPoint), std::vector<std::string>());
    EXPECT_EQ(EncryptInPlace(source).status, Locker::Completed);
    EXPECT_EQ(BesideThePackage(mountPoint), std::vector<std::string>());
}

// Killed inside the commit, then the drive mounted at another path: the saved job, whose folder is gone, is
// not restored; the package added at its new path is repaired before it is read, and encrypts in place.
TEST_F(InPlaceRepairVolumeTest, DriveBackAtAnotherPathIsRepairedWhereThePackageIsNow)
{
    ASSERT_EQ(KillAtRename(renamesAside), "in");
    const std::string oldSource = source;
    PlugInAgainAt(otherMountPoint);
    SCOPED_TRACE("the package now at " + otherMountPoint);

    ProgressLog log;
    auto locker = SignedInLocker(log);
    locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, oldSource, token));
    EXPECT_TRUE(locker->GetJobs().empty()) << "the job of the folder that is gone was restored";

    const std::string moved = otherMountPoint + "/package";
    Locker::Job job;
    job.sourcePath = moved;
    job.flags = Locker::VerifyRequested | Locker::EncryptRequested;
    ASSERT_NO_THROW(locker->AddJob(job));
    EXPECT_EQ(ChangedEntries(original, FolderSnapshot(moved)), std::vector<std::string>());
    EXPECT_EQ(BesideThePackage(otherMountPoint), std::vector<std::string>());
    EXPECT_TRUE(InPlaceReplacement::FindMarker(moved).empty());

    RunQueue(*locker, log);
    EXPECT_EQ(LastReportOf(log, job.id).status, Locker::Completed) << LastReportOf(log, job.id).text;
    EXPECT_EQ(BesideThePackage(otherMountPoint), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(moved), std::vector<std::string>());
}
