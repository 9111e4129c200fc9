// A drive served by FUSE (an exFAT or NTFS driver, a network mount) that goes away while the engine works on a
// package on it: its daemon ends, and every access to the folder fails from then on (ENOTCONN). The work ends
// with a text that names the folder, the program goes on, and the interrupted work is repaired once the drive
// is back: the package added again encrypts whole, with nothing beside it.
#include "support/FuseMirror.h"
#include "support/InPlaceRepairFixture.h"
#include "support/KilledReplacement.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::FuseMirror;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

class LockerDriveGoneTest : public LockerFixture {
protected:
    void SetUp() override
    {
        LockerFixture::SetUp();
        fs::create_directories(disk);
        fs::rename(Package("Film"), disk + "/Film");
        drive = std::make_unique<FuseMirror>(disk, view, FuseMirror::Daemon::Killable);
        if (!drive->Unavailable().empty())
            GTEST_SKIP() << drive->Unavailable();
    }

    void TearDown() override
    {
        drive.reset();
        LockerFixture::TearDown();
    }

    // The drive back where it was: its dead view unmounted, and a new one mounted at the same path.
    void PlugInAgain()
    {
        drive.reset();
        drive = std::make_unique<FuseMirror>(disk, view);
        ASSERT_EQ(drive->Unavailable(), "");
    }

    // Runs the queue with the job, the drive going away at the job's first report that `at` accepts; returns the
    // job's failure text.
    std::string FailureWithTheDriveGoneAt(Locker& locker, const Locker::Job& job,
                                          const std::function<bool(const Report&)>& at)
    {
        locker.AddJob(job);
        bool gone = false;
        progress.SetAction([&](const Report& report) {
            if (!gone && report.jobId == job.id && at(report)) {
                gone = true;
                drive->KillDaemon();
            }
        });
        RunQueue(locker);
        progress.EndAction();
        EXPECT_TRUE(gone);
        return FailureText(job.id);
    }

    // The package, added again through the drive, encrypts in place to its end; nothing is left beside it.
    void ExpectAddedAgainEncryptsWhole(Locker& locker)
    {
        const auto again = MakeJob(package, 0x05);
        ASSERT_NO_THROW(locker.AddJob(again));
        RunQueue(locker);
        EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(disk + "/Film"));
        EXPECT_EQ(Orvane::Test::HiddenEntries(disk), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(disk + "/Film"), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(disk + "/Film"), std::vector<std::string>());
    }

    const std::string disk = temp / "disk";
    Orvane::Test::TempDir mountFolder;
    const std::string view = mountFolder / "drive";
    const std::string package = view + "/Film";
    std::unique_ptr<FuseMirror> drive;
};

// Where the verification is when the drive goes away.
struct VerificationMoment {
    const char* name;
    std::function<bool(const Report&)> at;
};

void PrintTo(const VerificationMoment& moment, std::ostream* out) { *out << moment.name; }

class DriveGoneDuringTheVerification : public LockerDriveGoneTest,
                                       public ::testing::WithParamInterface<VerificationMoment> {};

} // namespace

// The drive goes away while the package is verified: whatever check the verification was at, the failure names
// the folder that cannot be reached, with the system's words, and no file is said to be missing.
TEST_P(DriveGoneDuringTheVerification, FailureNamesTheFolderThatCannotBeReached)
{
    auto locker = MakeLocker();
    const std::string failure = FailureWithTheDriveGoneAt(*locker, MakeJob(package, 0x01), [](const Report& report) {
        return report.status == Locker::Verifying && report.taskId != Orvane::CppUtils::Uuid::NIL &&
               GetParam().at(report);
    });
    EXPECT_NE(failure.find("DCP Verification failed for DCP \"Film\": " + package +
                           " cannot be reached (Transport endpoint is not connected)"),
              std::string::npos)
        << failure;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DriveGoneDuringTheVerification,
    ::testing::Values(
        // The ASSETMAP's report: the composition's file is looked at next.
        VerificationMoment{"BeforeTheFilesAreLookedAt", [](const Report& report) { return report.progress == 100; }},
        VerificationMoment{"WhileATrackFileIsHashed",
                           [](const Report& report) { return report.progress > 0 && report.progress < 100; }}),
    [](const ::testing::TestParamInfo<VerificationMoment>& info) { return std::string(info.param.name); });

// The drive goes away while the package is re-wrapped in place: the job fails naming the folder, whatever the
// guards that end the replacement find of it on their way out.
TEST_F(LockerDriveGoneTest, DriveGoneDuringAnInPlaceEncryptionFailsTheJobAndTheProgramGoesOn)
{
    auto locker = MakeLocker();
    const std::string failure =
        FailureWithTheDriveGoneAt(*locker, MakeJob(package, 0x05), &Orvane::Test::IsRewrapReport);
    EXPECT_NE(failure.find(package + " cannot be reached (Transport endpoint is not connected)"), std::string::npos)
        << failure;

    PlugInAgain();
    // What the job left lies beside the package on the disk, its marker with it, until the package comes again.
    EXPECT_FALSE(InPlaceReplacement::FindMarker(disk + "/Film").empty());
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*locker);
}

// The drive goes away as the window's intake begins to repair the package that an interrupted in-place encryption
// left: the intake is told which folder cannot be reached, and the repair is made once the drive is back.
TEST_F(LockerDriveGoneTest, DriveGoneAsTheIntakeRepairBeginsNamesTheFolder)
{
    // A job killed while encrypting, saved at a path that is gone now: the engine knows its token, and the
    // package is repaired where it is found.
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    Orvane::Test::KillReplacement(
        package, jobId, token, [&](const std::string& work) { Orvane::Test::FillWorkFolder(package, work); }, "");
    auto locker = MakeLocker();
    locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, temp / "gone/Film", token));
    ASSERT_TRUE(locker->GetJobs().empty());

    std::string failure;
    try {
        locker->RepairPackage(package, [&] { drive->KillDaemon(); });
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        failure = error.what();
        EXPECT_EQ(error.GetInfo("SourceFolderName"), package);
    }
    EXPECT_NE(failure.find(package + " cannot be reached (Transport endpoint is not connected)"), std::string::npos)
        << failure;

    PlugInAgain();
    ASSERT_NO_THROW(locker->RepairPackage(package));
    EXPECT_TRUE(InPlaceReplacement::FindMarker(package).empty());
    EXPECT_EQ(Orvane::Test::HiddenEntries(disk), std::vector<std::string>());
    ExpectAddedAgainEncryptsWhole(*locker);
}
