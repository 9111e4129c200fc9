// A replacement killed on an external drive (an ext4 or exFAT image on a loop device), and the drive brought
// back as a user brings it back: plugged in again, so that the same volume gets another device number (and, on
// exFAT, its folders other numbers), or mounted at another path. The repair acts on the package where its marker
// is now: the package is whole, nothing is left beside it, and a new in-place encryption of it completes.
#include "support/InPlaceRepairFixture.h"
#include "support/KilledRepair.h"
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
using Orvane::Test::Report;

namespace {

class InPlaceRepairVolumeTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    void SetUp() override
    {
        drive = std::make_unique<LoopVolume>(temp / "drive.img", mountPoint, FileSystem());
        if (!drive->Unavailable().empty())
            GTEST_SKIP() << drive->Unavailable();
        fs::create_directories(otherMountPoint);
        SetUpIn(mountPoint);
    }

    void TearDown() override { drive.reset(); }

    virtual LoopVolume::FileSystem FileSystem() const { return LoopVolume::FileSystem::EXT4; }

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

    // The package folder, the last of the volume to be looked at, so that a file system that numbers its entries
    // as they are looked at gives it another number than before.
    static void LookAtThePackageLast(const std::string& volume)
    {
        for (const auto& entry : fs::directory_iterator(volume)) {
            if (entry.path().filename() == "package")
                continue;
            Orvane::Test::DeviceAndInode(entry.path().string());
            if (fs::is_directory(fs::symlink_status(entry.path())))
                for (const auto& below : fs::recursive_directory_iterator(entry.path()))
                    Orvane::Test::DeviceAndInode(below.path().string());
        }
    }

    const std::string mountPoint = temp / "drive";
    const std::string otherMountPoint = temp / "drive-elsewhere";
    std::unique_ptr<LoopVolume> drive;
};

// An exFAT drive, as removable drives carried between facilities hold, mounted by the FUSE driver: no birth
// stamps, entries numbered anew at each mount as they are looked at, and renames that cannot refuse to replace.
class InPlaceRepairExfatTest : public InPlaceRepairVolumeTest {
protected:
    LoopVolume::FileSystem FileSystem() const override { return LoopVolume::FileSystem::EXFAT; }

    // Unplugged after the kill and plugged in again: the package folder has another number than it had.
    void PlugInAgain()
    {
        const auto before = Orvane::Test::DeviceAndInode(source);
        PlugInAgainAt(mountPoint);
        LookAtThePackageLast(mountPoint);
        ASSERT_NE(Orvane::Test::DeviceAndInode(source).second, before.second) << "the package kept its number";
    }

    // The saved job of the package, restored, encrypts it in place to its end, and leaves nothing beside it.
    void ExpectRestoredJobCompletes()
    {
        ProgressLog log;
        auto locker = SignedInLocker(log);
        locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token, "5"));
        EXPECT_EQ(locker->GetJobs().size(), 1u) << LastReportOf(log, jobId).text;
        RunQueue(*locker, log);
        const Report last = LastReportOf(log, jobId);
        EXPECT_EQ(last.status, Locker::Completed) << last.text;
        EXPECT_EQ(BesideThePackage(mountPoint), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
    }
};

} // namespace

// Killed while encrypting (the package untouched), the drive plugged in again: the restored job's start removes
// its own partial output and marker, and the job runs again to its end, leaving nothing beside the package.
TEST_F(InPlaceRepairExfatTest, KilledWhileEncryptingRunsAgainWhenTheDriveComesBack)
{
    ASSERT_EQ(KillAtRename(-1), "encrypting");
    PlugInAgain();

    ExpectRestoredJobCompletes();
}

// Killed while encrypting, the drive plugged in again, and the restart's repair killed in its turn right after it
// removed the work folder's mark: the mark goes after everything it proves, so the next start still knows the
// folder for the job's own. Nothing is kept beside the package, and the job runs to its end.
TEST_F(InPlaceRepairExfatTest, RepairKilledRightAfterTheWorkFolderLosesItsMarkKeepsNothing)
{
    ASSERT_EQ(KillAtRename(-1), "encrypting");
    PlugInAgain();
    ASSERT_TRUE(Orvane::Test::KillRepairRightAfterRemoving(".vantel-work-", [&] {
        Locker locker("");
        locker.LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token, "5"));
    })) << "the repair removed no mark of the work folder";
    PlugInAgain();

    EXPECT_EQ(KeptFolders(), std::vector<std::string>());
    ExpectRestoredJobCompletes();
    EXPECT_EQ(KeptFolders(), std::vector<std::string>());
}

// Killed at the first move into the package (every original aside, the package without its ASSETMAP), the
// drive plugged in again: the restored job puts the package back whole, nothing is left beside it, and the job
// then encrypts it in place to its end.
TEST_F(InPlaceRepairExfatTest, KilledAtAMoveInIsRepairedWhenTheDriveComesBack)
{
    ASSERT_EQ(KillAtRename(renamesAside), "in");
    PlugInAgain();

    EXPECT_EQ(Restart("5"), "");
    ExpectPackageAsItWas();
    EXPECT_EQ(BesideThePackage(mountPoint), std::vector<std::string>());
    ExpectRestoredJobCompletes();
}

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
