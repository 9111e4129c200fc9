// A replacement killed inside its commit on an external drive (an ext4 image on a loop device), and the drive
// brought back as a user brings it back: plugged in again, so that the same volume gets another device number,
// or mounted at another path. The repair acts on the package where its marker is now: the package is whole,
// nothing is left beside it, and a new in-place encryption of it completes.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::ProgressLog;
using Orvane::Test::RunCommand;
using Orvane::Test::ShellQuote;

namespace {

class InPlaceRepairVolumeTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "only root can attach a loop device and mount a volume";
        // One test at a time takes loop devices: there are few, and two that look for a free one at once may
        // both take the same.
        lock = ::open("/tmp/orvane-test-loop-devices.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        fs::create_directories(mountPoint);
        fs::create_directories(otherMountPoint);
        if (RunCommand("truncate -s 64M " + ShellQuote(image) + " && mkfs.ext4 -q -F " + ShellQuote(image)) != 0)
            GTEST_SKIP() << "no ext4 image can be made here (mkfs.ext4)";
        const std::string device = Attach();
        if (device.empty() || RunCommand("mount " + ShellQuote(device) + " " + ShellQuote(mountPoint)) != 0)
            GTEST_SKIP() << "the image cannot be attached to a loop device and mounted here";
        mountedAt = mountPoint;
        SetUpIn(mountPoint);
    }

    void TearDown() override
    {
        if (!mountedAt.empty())
            RunCommand("umount -l " + ShellQuote(mountedAt));
        for (const std::string& device : devices)
            RunCommand("losetup -d " + ShellQuote(device));
        if (lock >= 0)
            ::close(lock);
    }

    // The image on a free loop device; empty when none can be had.
    std::string Attach()
    {
        std::string output;
        if (RunCommand("losetup -f --show " + ShellQuote(image), &output) != 0)
            return std::string();
        const std::string device = output.substr(0, output.find_first_of("\r\n"));
        devices.push_back(device);
        return device;
    }

    // The drive unplugged and plugged in again: the volume comes back on another loop device, and so with
    // another device number, at the path given.
    void PlugInAgainAt(const std::string& path)
    {
        struct stat before {};
        ASSERT_EQ(::stat(mountPoint.c_str(), &before), 0);
        // Attached again while the first device still holds its number, so that the number differs.
        const std::string device = Attach();
        ASSERT_FALSE(device.empty());
        ASSERT_EQ(RunCommand("umount " + ShellQuote(mountedAt)), 0);
        mountedAt.clear();
        ASSERT_EQ(RunCommand("losetup -d " + ShellQuote(devices.front())), 0);
        devices.erase(devices.begin());
        ASSERT_EQ(RunCommand("mount " + ShellQuote(device) + " " + ShellQuote(path)), 0);
        mountedAt = path;
        struct stat after {};
        ASSERT_EQ(::stat(path.c_str(), &after), 0);
        ASSERT_NE(after.st_dev, before.st_dev) << "the volume came back with its device number";
    }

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

    const std::string image = temp / "drive.img";
    const std::string mountPoint = temp / "drive";
    const std::string otherMountPoint = temp / "drive-elsewhere";
    std::vector<std::string> devices;
    std::string mountedAt;
    int lock = -1;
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
