// A drive served by FUSE whose driver ends while the engine reads a package on it, on a file system whose kernel
// cache still answers a look at what was just looked at for a while (a second, as most FUSE drivers leave it):
// bindfs at its default caching stands in for the drivers of NTFS drives and for network mounts, and exFAT is
// served by its own FUSE driver. The drive goes in two ways: its driver ends and the kernel's cache still answers,
// or its driver ends and the desktop then takes its mount point away (unmounted, its folder removed), the way most
// drives go. Whatever the engine was reading or writing, the failure names the folder that cannot be reached or is
// not there, never a file that is missing, a stream's own words or one of the program's own work entries. A file
// that is truly missing from a package on a drive that stays is still told as missing.
#include "support/CommitDriveFixture.h"
#include "support/FuseDrive.h"
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

ORVANE_TEST_RENAMES_CALL_THE_HOOK()

using Orvane::LibLocker::Locker;
using Orvane::Test::IsRewrapReport;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

enum class Drive { Bindfs, Exfat };

// How the drive goes.
enum class Pull {
    // Its driver ends; the kernel's cache still answers for a while.
    LeavingTheCache,
    // Its driver ends, then its mount point is unmounted and removed.
    TakingTheMountPoint,
    // It stays, and one file of the package is not there.
    FileRemoved,
};

// Where the engine is when the driver ends.
enum class Moment {
    // The verification's first report: the package's documents are read next.
    VerificationBegins,
    // In the middle of the hash of the package's largest track file.
    TrackFileHashed,
    // The verifier's first report of a file (with the documents read): the package's files are looked for next.
    FilesChecked,
    // Right after the verification, as an in-place encryption begins.
    InPlaceEncryptionBegins,
    // As the first marker of an in-place encryption is renamed into place beside the package.
    FirstMarkerWritten,
    // In the middle of the in-place re-wrap of the package's largest track file.
    InPlaceTrackFileEncrypted,
    // As the upload of the package begins.
    UploadBegins,
    // Between the window's look at the package (its repair and the encrypted-DCP test) and the job's add.
    BetweenTheIntakeLookAndTheAdd,
    // In the middle of the re-wrap of the largest track file of a package on this computer into a folder of the
    // drive.
    DestinationTrackFileEncrypted,
};

struct Row {
    std::string name;
    Drive drive;
    Pull pull;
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
        if (GetParam().moment == Moment::DestinationTrackFileEncrypted) {
            package = Package("Film");
            destination = root + "/Film";
            return;
        }
        package = root + "/Film";
        Orvane::Test::FuseDrive::MoveOnto(Package("Film"), package);
    }

    void TearDown() override
    {
        Orvane::Test::SetRenameHook(nullptr);
        _drive.reset();
        LockerFixture::TearDown();
    }

    // The drive goes as the row says, with what the kernel holds of the package's bytes let go, so that what is
    // read next is asked of the driver. Left with the kernel's cache, the driver ends while the kernel still holds
    // every name and attribute of the package: each is looked up afresh once what the kernel held has run out, so
    // that all of it answers for a while after the driver is gone; notes whether a look at the package was still
    // answered right after.
    void PullOut()
    {
        const Pull pull = GetParam().pull;
        if (pull == Pull::FileRemoved)
            return;
        if (pull == Pull::LeavingTheCache)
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
        if (pull == Pull::TakingTheMountPoint) {
            _drive->PullOutTakingTheMountPoint();
            return;
        }
        for (const std::string& path : paths)
            _LookAfresh(path);
        _drive->PullOutLeavingTheCache();
        struct stat status {};
        cacheAnswered = ::stat(package.c_str(), &status) == 0;
    }

    // Runs a job of the package whose drive goes away at the job's first report that `at` accepts (without `at`,
    // where the caller pulls it out); returns the job's failure text.
    std::string FailureOfAJobWhoseDriveGoes(std::uint32_t flags, const std::function<bool(const Report&)>& at)
    {
        auto locker = MakeLocker();
        const auto job = MakeJob(package, flags, destination);
        locker->AddJob(job);
        largestTask = Orvane::CppUtils::Uuid::NIL;
        std::uint64_t largest = 0;
        const std::vector<Locker::Job> jobs = locker->GetJobs();
        for (const auto& task : jobs.front().tasks)
            if (task.totalBytes > largest) {
                largest = task.totalBytes;
                largestTask = task.id;
            }
        bool pulled = !at;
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
    std::string package;
    // The folder of the drive that an encryption writes into; empty when the package is on the drive.
    std::string destination;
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
    const Row& row = GetParam();
    if (row.pull == Pull::FileRemoved)
        std::filesystem::remove(package + "/video.mxf");
    const auto inTrackFile = [this](const Report& report, Locker::JobStatus status) {
        return report.status == status && report.taskId == largestTask && report.progress > 0 && report.progress < 50;
    };
    std::string failure;
    switch (row.moment) {
    case Moment::VerificationBegins:
        failure = FailureOfAJobWhoseDriveGoes(
            0x01, [](const Report& report) { return report.status == Locker::Verifying; });
        break;
    case Moment::TrackFileHashed:
        failure = FailureOfAJobWhoseDriveGoes(
            0x01, [&](const Report& report) { return inTrackFile(report, Locker::Verifying); });
        break;
    case Moment::FilesChecked:
        failure = FailureOfAJobWhoseDriveGoes(0x01, [](const Report& report) {
            return report.status == Locker::Verifying && !Orvane::Test::IsStageReport(report);
        });
        break;
    case Moment::InPlaceEncryptionBegins:
        failure = FailureOfAJobWhoseDriveGoes(
            0x05, [](const Report& report) { return report.status == Locker::Encrypting; });
        break;
    case Moment::FirstMarkerWritten: {
        bool pulled = false;
        Orvane::Test::SetRenameHook([&](const Orvane::Test::Rename& rename) {
            if (!pulled && rename.replacing && rename.to == std::string(".Film.vantel-replace")) {
                pulled = true;
                PullOut();
            }
        });
        failure = FailureOfAJobWhoseDriveGoes(0x04, nullptr);
        Orvane::Test::SetRenameHook(nullptr);
        EXPECT_TRUE(pulled) << "no marker was written";
        break;
    }
    case Moment::InPlaceTrackFileEncrypted:
    case Moment::DestinationTrackFileEncrypted:
        failure = FailureOfAJobWhoseDriveGoes(0x04, [&](const Report& report) {
            return IsRewrapReport(report) && inTrackFile(report, Locker::Encrypting);
        });
        break;
    case Moment::UploadBegins:
        failure = FailureOfAJobWhoseDriveGoes(
            0x10, [](const Report& report) { return report.status == Locker::Uploading; });
        break;
    case Moment::BetweenTheIntakeLookAndTheAdd:
        failure = FailureOfAnAddWhoseDriveGoes();
        break;
    }
    if (row.pull == Pull::FileRemoved) {
        EXPECT_EQ(failure, "Asset \"video.mxf\" missing in DCP \"Film\"");
        return;
    }
    const std::string folder = destination.empty() ? package : destination;
    if (row.pull == Pull::LeavingTheCache) {
        EXPECT_TRUE(cacheAnswered) << "the kernel's cache no longer answered once the driver had ended";
        EXPECT_NE(failure.find(folder + " cannot be reached (Transport endpoint is not connected): its drive is no "
                                        "longer connected"),
                  std::string::npos)
            << failure;
    } else {
        // Gone from its path, or named by the failure in hand as on a drive whose driver ended.
        const bool notThere =
            failure.find(folder + " is not there, or its drive is not connected") != std::string::npos;
        const bool unreachable = failure.find(folder + " cannot be reached (") != std::string::npos &&
                                 failure.find("): its drive is no longer connected") != std::string::npos;
        EXPECT_TRUE(notThere || unreachable) << failure;
    }
    for (const char* wrong : {"not found", "missing", "Neither ASSETMAP", "iostream", "basic_ios", "basic_filebuf",
                              ".vantel-", ".partial"})
        EXPECT_EQ(failure.find(wrong), std::string::npos) << failure;
    // The system's words are told once.
    for (const int number : {ENOENT, ENOTCONN}) {
        const std::string words = std::strerror(number);
        const std::size_t first = failure.find(words);
        EXPECT_TRUE(first == std::string::npos || failure.find(words, first + 1) == std::string::npos) << failure;
    }
}

namespace {

// Each row on both drives (whichever drive it names), named after the drive first.
std::vector<Row> _OnBothDrives(const std::vector<Row>& rows)
{
    std::vector<Row> both;
    for (const Drive drive : {Drive::Bindfs, Drive::Exfat}) {
        for (Row row : rows) {
            row.name = (drive == Drive::Bindfs ? "Bindfs" : "Exfat") + row.name;
            row.drive = drive;
            both.push_back(row);
        }
    }
    return both;
}

std::vector<Row> _Rows()
{
    std::vector<Row> rows = _OnBothDrives({
        {"VerificationBegins", Drive::Bindfs, Pull::LeavingTheCache, Moment::VerificationBegins},
        {"TrackFileHashed", Drive::Bindfs, Pull::LeavingTheCache, Moment::TrackFileHashed},
        {"InPlaceEncryptionBegins", Drive::Bindfs, Pull::LeavingTheCache, Moment::InPlaceEncryptionBegins},
        {"BetweenTheIntakeLookAndTheAdd", Drive::Bindfs, Pull::LeavingTheCache, Moment::BetweenTheIntakeLookAndTheAdd},
        {"MountPointTakenVerificationBegins", Drive::Bindfs, Pull::TakingTheMountPoint, Moment::VerificationBegins},
        {"MountPointTakenFilesChecked", Drive::Bindfs, Pull::TakingTheMountPoint, Moment::FilesChecked},
        {"MountPointTakenInPlaceEncryptionBegins", Drive::Bindfs, Pull::TakingTheMountPoint,
         Moment::InPlaceEncryptionBegins},
        {"MountPointTakenFirstMarkerWritten", Drive::Bindfs, Pull::TakingTheMountPoint, Moment::FirstMarkerWritten},
        {"MountPointTakenInPlaceTrackFileEncrypted", Drive::Bindfs, Pull::TakingTheMountPoint,
         Moment::InPlaceTrackFileEncrypted},
        {"MountPointTakenUploadBegins", Drive::Bindfs, Pull::TakingTheMountPoint, Moment::UploadBegins},
        {"MountPointTakenBetweenTheIntakeLookAndTheAdd", Drive::Bindfs, Pull::TakingTheMountPoint,
         Moment::BetweenTheIntakeLookAndTheAdd},
    });
    rows.push_back({"ExfatMountPointTakenDestinationTrackFileEncrypted", Drive::Exfat, Pull::TakingTheMountPoint,
                    Moment::DestinationTrackFileEncrypted});
    rows.push_back({"BindfsFileRemovedVerified", Drive::Bindfs, Pull::FileRemoved, Moment::VerificationBegins});
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Drives, LockerDriveGoneCachedTest, ::testing::ValuesIn(_Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });
