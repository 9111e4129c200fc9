// A package that an in-place encryption is replacing, handed to the engine again through another file system's
// view of the same folder (a FUSE pass-through, as a mirror or a network mount of a local disk shows it): the
// folder has other numbers there, but no repair runs under the job, whichever of the two paths the job took.
#include "support/FuseMirror.h"
#include "support/LockerFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

// Runs once, at the next rename that must not replace (a move of the engine's) after it is armed.
std::function<void()> atNextMove;
std::atomic<bool> moveArmed{false};

// On the disk of the test's folder or on an exFAT drive, and with the job through the disk's path or the view's:
// one table each, so that each stays short on a busy machine.
class LockerFuseViewTest : public LockerFixture, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
protected:
    // Every row: an in-place job of a package in the folder, taken through the folder's path or the view's
    // (as asked), and the same package handed to the engine through the other one while the job replaces it.
    void RunRowsThrough(const std::string& folder, const std::string& view, bool jobThroughView);
};

} // namespace

// The program's moves reach this definition before the C library's.
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    if (moveArmed.exchange(false) && atNextMove)
        atNextMove();
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

// On the disk of the test's folder, and on an exFAT drive, which records no birth stamps: through the view, the
// folders that the replacement made are known by their marks alone.
TEST_P(LockerFuseViewTest, RepairThroughAnotherFileSystemWhileTheJobReplacesThePackageLeavesTheJobAlone)
{
    const bool onDrive = std::get<0>(GetParam());
    const std::string drivePath = temp / "drive";
    std::optional<Orvane::Test::LoopVolume> drive;
    if (onDrive) {
        drive.emplace(temp / "drive.img", drivePath, Orvane::Test::LoopVolume::FileSystem::EXFAT);
        if (!drive->Unavailable().empty())
            GTEST_SKIP() << drive->Unavailable();
    }
    Orvane::Test::TempDir mirrorFolder;
    const std::string folder = onDrive ? drivePath : temp.Path() + "/packages";
    fs::create_directories(folder);
    const std::string view = mirrorFolder / "view";
    Orvane::Test::FuseMirror mirror(folder, view);
    if (!mirror.Unavailable().empty())
        GTEST_SKIP() << mirror.Unavailable();
    RunRowsThrough(folder, view, std::get<1>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Paths, LockerFuseViewTest, ::testing::Combine(::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<bool, bool>>& info) {
                             return std::string(std::get<0>(info.param) ? "ExfatDrive" : "TestsFolder") +
                                    (std::get<1>(info.param) ? "JobThroughTheView" : "JobOnTheDisk");
                         });

void LockerFuseViewTest::RunRowsThrough(const std::string& folder, const std::string& view, bool jobThroughView)
{
    enum class Moment { Rewrap, CommitsFirstMove, Encrypted };
    struct Row {
        const char* name;
        bool jobThroughView; // else the job takes the disk's path and the repair the view's
        Moment moment;
        bool addJob;         // the package is added as a new job, else handed to the intake's repair
    };
    const std::vector<Row> rows = {
        {"job on the disk, repair through the view, while re-wrapping", false, Moment::Rewrap, false},
        {"job on the disk, repair through the view, at the commit", false, Moment::CommitsFirstMove, false},
        {"job on the disk, repair through the view, once encrypted", false, Moment::Encrypted, false},
        {"job on the disk, added through the view, at the commit", false, Moment::CommitsFirstMove, true},
        {"job through the view, repair on the disk, while re-wrapping", true, Moment::Rewrap, false},
        {"job through the view, repair on the disk, at the commit", true, Moment::CommitsFirstMove, false},
        {"job through the view, repair on the disk, once encrypted", true, Moment::Encrypted, false},
        {"job through the view, added on the disk, at the commit", true, Moment::CommitsFirstMove, true},
    };
    int number = 0;
    for (const Row& row : rows) {
        if (row.jobThroughView != jobThroughView)
            continue;
        SCOPED_TRACE(row.name);
        const std::string name = "package-" + std::to_string(++number);
        const std::string onDisk = folder + "/" + name;
        const std::string throughView = view + "/" + name;
        Orvane::Test::MakeInteropSubtitlePackage(onDisk);
        const std::string jobPath = row.jobThroughView ? throughView : onDisk;
        const std::string otherPath = row.jobThroughView ? onDisk : throughView;

        auto locker = MakeLocker();
        const auto job = MakeJob(jobPath, 0x05);
        locker->AddJob(job);
        const auto assetMapTask = locker->GetJobs().front().tasks.front().id;
        bool repaired = false;
        std::string failure;
        const auto repair = [&] {
            repaired = true;
            try {
                if (row.addJob)
                    locker->AddJob(MakeJob(otherPath, 0x01));
                else
                    locker->RepairPackage(otherPath);
            } catch (const std::exception& error) {
                failure = error.what();
            }
        };
        atNextMove = repair;
        progress.SetAction([&](const Report& report) {
            if (report.jobId != job.id || repaired)
                return;
            switch (row.moment) {
            case Moment::Rewrap:
                if (Orvane::Test::IsRewrapReport(report))
                    repair();
                break;
            case Moment::CommitsFirstMove:
                // The ASSETMAP is the encryption's last file: its next move is the replacement's first.
                if (report.status == Locker::Encrypting && report.taskId == assetMapTask && report.progress == 100)
                    moveArmed = true;
                break;
            case Moment::Encrypted:
                if (report.status == Locker::Encrypted)
                    repair();
                break;
            }
        });
        RunQueue(*locker);
        progress.SetAction(nullptr);
        moveArmed = false;
        atNextMove = nullptr;

        ASSERT_TRUE(repaired);
        EXPECT_EQ(failure, "");
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(onDisk));
        EXPECT_EQ(Orvane::Test::HiddenEntries(folder), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(onDisk), std::vector<std::string>());
        locker.reset();

        // Whole: every file as its packing list states it.
        progress.Clear();
        auto verifier = MakeLocker();
        const auto verify = MakeJob(onDisk, 0x01);
        verifier->AddJob(verify);
        RunQueue(*verifier);
        EXPECT_TRUE(Completed(verify.id)) << FailureText(verify.id);
        progress.Clear();
    }
}
