// A drive served by FUSE whose driver ends while the engine reads a package on it, on a file system whose kernel
// cache still answers a look at what was just looked at for a while (a second, as most FUSE drivers leave it):
// bindfs at its default caching stands in for the drivers of NTFS drives and for network mounts, and exFAT is
// served by its own FUSE driver. Whatever the engine was reading, the failure names the folder that cannot be
// reached, never a file that is missing or a stream's own words.
#include "support/FuseDrive.h"
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

enum class Drive { Bindfs, Exfat };

// Where the engine is when the driver ends.
enum class Moment {
    // The verification's first report: the package's documents are read next.
    VerificationBegins,
    // In the middle of the hash of the package's largest track file.
    TrackFileHashed,
    // Right after the verification, as an in-place encryption begins.
    InPlaceEncryptionBegins,
    // Between the window's look at the package (its repair and the encrypted-DCP test) and the job's add.
    BetweenTheIntakeLookAndTheAdd,
};

struct Row {
    const char* name;
    Drive drive;
    Moment moment;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerDriveGoneCachedTest : public LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        LockerFixture::SetUp();
        using Orvane::Test::FuseDrive;
        _drive = GetParam().drive == Drive::Exfat
                     ? std::make_unique<FuseDrive>(FuseDrive::Kind::Exfat, temp / "drive.img", root)
                     : std::make_unique<FuseDrive>(FuseDrive::Kind::BindfsCaching, temp / "disk", root);
        if (!_drive->Unavailable().empty())
            GTEST_SKIP() << _drive->Unavailable();
        Orvane::Test::FuseDrive::MoveOnto(Package("Film"), package);
    }

    void TearDown() override
    {
        _drive.reset();
        LockerFixture::TearDown();
    }

    // The driver ends while the kernel still holds every name and attribute of the package: each is looked up
    // afresh once what the kernel held has run out, so that all of it answers for a while after the driver is
    // gone. Notes whether a look at the package was still answered right after.
    void PullOut()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        // Listed first: a folder's listing leaves its own attributes to be asked for again.
        std::vector<std::string> paths;
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(package)) {
            paths.push_back(entry.path().string());
            if (entry.is_regular_file())
                files.push_back(entry.path().string());
        }
        paths.push_back(package);
        for (const std::string& file : files)
            _DropData(file);
        for (const std::string& path : paths)
            _LookAfresh(path);
        _drive->PullOutLeavingTheCache();
        struct stat status {};
        cacheAnswered = ::stat(package.c_str(), &status) == 0;
    }

    // Runs a job of the package whose drive goes away at the job's first report that `at` accepts; returns the
    // job's failure text.
    std::string FailureOfAJobWhoseDriveGoes(std::uint32_t flags, const std::function<bool(const Report&)>& at)
    {
        auto locker = MakeLocker();
        const auto job = MakeJob(package, flags);
        locker->AddJob(job);
        largestTask = Orvane::CppUtils::Uuid::NIL;
        std::uint64_t largest = 0;
        const std::vector<Locker::Job> jobs = locker->GetJobs();
        for (const auto& task : jobs.front().tasks)
            if (task.totalBytes > largest) {
                largest = task.totalBytes;
                largestTask = task.id;
            }
        bool pulled = false;
        progress.SetAction([&](const Report& report) {
            if (!pulled && report.jobId == job.id && at(report)) {
                pulled = true;
                PullOut();
            }
        });
        RunQueue(*locker);
        progress.EndAction();
        EXPECT_TRUE(pulled) << "the job never reached that moment";
        return FailureText(job.id);
    }

    // The window's intake: the package is repaired and looked at, and its drive goes away before it is added.
    std::string FailureOfAnAddWhoseDriveGoes()
    {
        auto locker = MakeLocker();
        locker->RepairPackage(package);
        EXPECT_FALSE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
        PullOut();
        try {
            locker->AddJob(MakeJob(package, 0x05));
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            EXPECT_EQ(error.GetInfo("SourceFolderName"), package);
            return error.what();
        }
        ADD_FAILURE() << "the package was added";
        return std::string();
    }

    Orvane::Test::TempDir mountFolder;
    const std::string root = mountFolder / "drive";
    const std::string package = root + "/Film";
    Orvane::CppUtils::Uuid largestTask;
    bool cacheAnswered = false;

private:
    // A look that no cache answers: the kernel asks the driver, and keeps its answer.
    static void _LookAfresh(const std::string& path)
    {
        struct statx status {};
        ASSERT_EQ(::statx(AT_FDCWD, path.c_str(), AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &status), 0) << path;
    }

    // The fixture's track files are small enough for the kernel to read each ahead whole as its hash begins, as
    // it never does a track file of a feature: what the kernel holds of a file's bytes is let go.
    static void _DropData(const std::string& path)
    {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(file, 0) << path;
        EXPECT_EQ(::posix_fadvise(file, 0, 0, POSIX_FADV_DONTNEED), 0) << path;
        ::close(file);
    }

    std::unique_ptr<Orvane::Test::FuseDrive> _drive;
};

} // namespace

TEST_P(LockerDriveGoneCachedTest, FailureNamesTheFolderThatCannotBeReached)
{
    std::string failure;
    switch (GetParam().moment) {
    case Moment::VerificationBegins:
        failure = FailureOfAJobWhoseDriveGoes(
            0x01, [](const Report& report) { return report.status == Locker::Verifying; });
        break;
    case Moment::TrackFileHashed:
        failure = FailureOfAJobWhoseDriveGoes(0x01, [this](const Report& report) {
            return report.status == Locker::Verifying && report.taskId == largestTask && report.progress > 0 &&
                   report.progress < 50;
        });
        break;
    case Moment::InPlaceEncryptionBegins:
        failure = FailureOfAJobWhoseDriveGoes(
            0x05, [](const Report& report) { return report.status == Locker::Encrypting; });
        break;
    case Moment::BetweenTheIntakeLookAndTheAdd:
        failure = FailureOfAnAddWhoseDriveGoes();
        break;
    }
    EXPECT_TRUE(cacheAnswered) << "the kernel's cache no longer answered once the driver had ended";
    EXPECT_NE(failure.find(package + " cannot be reached (Transport endpoint is not connected): its drive is no "
                                     "longer connected"),
              std::string::npos)
        << failure;
    for (const char* wrong : {"not found", "missing", "iostream", "basic_ios"})
        EXPECT_EQ(failure.find(wrong), std::string::npos) << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Drives, LockerDriveGoneCachedTest,
    ::testing::Values(Row{"BindfsVerificationBegins", Drive::Bindfs, Moment::VerificationBegins},
                      Row{"BindfsTrackFileHashed", Drive::Bindfs, Moment::TrackFileHashed},
                      Row{"BindfsInPlaceEncryptionBegins", Drive::Bindfs, Moment::InPlaceEncryptionBegins},
                      Row{"BindfsBetweenTheIntakeLookAndTheAdd", Drive::Bindfs, Moment::BetweenTheIntakeLookAndTheAdd},
                      Row{"ExfatVerificationBegins", Drive::Exfat, Moment::VerificationBegins},
                      Row{"ExfatTrackFileHashed", Drive::Exfat, Moment::TrackFileHashed},
                      Row{"ExfatInPlaceEncryptionBegins", Drive::Exfat, Moment::InPlaceEncryptionBegins},
                      Row{"ExfatBetweenTheIntakeLookAndTheAdd", Drive::Exfat, Moment::BetweenTheIntakeLookAndTheAdd}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
