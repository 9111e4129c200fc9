// A package in the lower layer of an overlay (a container's image), whose renames copy files and folders up
// with new birth times and which keeps no birth stamps: a failed or killed replacement still leaves the
// package whole, and nothing of the job's own beside it.
#include "support/InPlaceRepairFixture.h"
#include "support/KilledRepair.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::FillWorkFolder;
using Orvane::Test::Report;
using Orvane::Test::TempDir;

namespace {

// A package in the lower layer of an overlay, as in a container's image: every rename of one of its files or
// folders copies it up, with a new birth time.
class InPlaceOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& dir : {lower, upper, layerWork, merged})
            fs::create_directories(dir);
        Orvane::Test::MakeInteropSubtitlePackage(lower + "/package");
        original = FolderSnapshot(lower + "/package");
        if (!_Mount())
            GTEST_SKIP() << "an overlay cannot be mounted here (" << std::strerror(errno) << "): that needs root";
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2(merged.c_str(), MNT_DETACH);
    }

    // The first, a middle and the last move of the moves aside and of the moves in: FillWorkFolder gives every
    // file of the package a new counterpart, and one more.
    std::vector<int> SampledMoves() const
    {
        int files = 0;
        for (const auto& entry : original)
            files += entry.first.back() == '/' ? 0 : 1;
        const int aside = files;
        const int in = files + 1;
        return {0, aside / 2, aside - 1, aside, aside + in / 2, aside + in - 1};
    }

    // The package as the image holds it, and nothing of an earlier round.
    void Reset()
    {
        ::umount2(merged.c_str(), 0);
        mounted = false;
        for (const std::string& dir : {upper, layerWork}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        ASSERT_TRUE(_Mount()) << std::strerror(errno);
    }

    TempDir temp;
    const std::string lower = temp / "lower";
    const std::string upper = temp / "upper";
    const std::string layerWork = temp / "layer-work";
    const std::string merged = temp / "merged";
    const std::string source = merged + "/package";
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    Snapshot original;
    bool mounted = false;

private:
    bool _Mount()
    {
        const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + layerWork;
        mounted = ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0;
        return mounted;
    }
};

} // namespace

// One move of the commit fails (the first, a middle and the last of each phase): the running process moves back
// everything it moved, whatever the overlay did to the birth times, and the package is whole.
TEST_F(InPlaceOverlayTest, FailedMoveInsideTheCommitLeavesThePackageWhole)
{
    for (const int failAt : SampledMoves()) {
        SCOPED_TRACE(failAt);
        Reset();
        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        FillWorkFolder(source, replacement.WorkDir());
        int moves = 0;
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase != "back" && moves++ == failAt)
                throw std::runtime_error("disk went away");
        });
        try {
            replacement.Commit();
            ADD_FAILURE() << "committed";
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to replace DCP at package by encrypted DCP: disk went away");
        }
        EXPECT_EQ(FolderSnapshot(source), original);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(merged).empty());
    }
}

// Killed at a move of the commit: the next start undoes the replacement at once, and does not leave it for
// later because the package folder, copied up, has another birth time.
TEST_F(InPlaceOverlayTest, KillInsideTheCommitIsUndoneAtTheNextStart)
{
    for (const int killAt : SampledMoves()) {
        SCOPED_TRACE(killAt);
        Reset();
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            try {
                InPlaceReplacement replacement(source, jobId, token);
                replacement.Prepare();
                FillWorkFolder(source, replacement.WorkDir());
                int moves = 0;
                replacement.SetMoveHook([&](const std::string&, const std::string&) {
                    if (moves++ == killAt)
                        raise(SIGKILL);
                });
                replacement.Commit();
                replacement.SetMoveHook(nullptr);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
        EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
        EXPECT_EQ(FolderSnapshot(source), original);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(merged).empty());
    }
}

namespace {

// The same overlay under an engine with the stand-in, for jobs run in a child process.
class InPlaceOverlayJobTest : public Orvane::Test::LockerFixture {
protected:
    void SetUp() override
    {
        LockerFixture::SetUp();
        for (const std::string& dir : {lower, upper, layerWork, merged})
            fs::create_directories(dir);
        Orvane::Test::CopyTree(Package("package"), lower + "/package");
        original = FolderSnapshot(lower + "/package");
        const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + layerWork;
        if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0)
            GTEST_SKIP() << "an overlay cannot be mounted here (" << std::strerror(errno) << "): that needs root";
        mounted = true;
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2(merged.c_str(), MNT_DETACH);
        LockerFixture::TearDown();
    }

    // The job run in a child process killed while the encrypter writes a track file into the work folder;
    // returns the queue it saved last.
    std::string RunUntilKilledWhileEncrypting(const Locker::Job& job)
    {
        return RunUntilKilled(job, [&](Locker&, const Report& report) {
            return report.jobId == job.id && report.status == Locker::Encrypting &&
                   !Orvane::Test::IsStageReport(report) && report.progress > 0 && report.progress < 50;
        });
    }

    // The next start: the restored job's repair leaves the package as it was and nothing beside it, and the job
    // then encrypts the package whole.
    void ExpectRestartCompletes(const Locker::Job& job, const std::string& saved)
    {
        auto locker = MakeLocker();
        locker->LoadState(saved);
        ASSERT_EQ(locker->GetJobs().size(), 1u) << FailureText(job.id);
        EXPECT_EQ(ChangedEntries(original, FolderSnapshot(source)), std::vector<std::string>());
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(merged))
            if (entry.path().filename() != "package")
                beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>());

        RunQueue(*locker);
        EXPECT_EQ(ReportsOf(job.id).back().status, Locker::Completed) << FailureText(job.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));
        EXPECT_EQ(Orvane::Test::HiddenEntries(merged), std::vector<std::string>());
    }

    const std::string lower = temp / "lower";
    const std::string upper = temp / "upper";
    const std::string layerWork = temp / "layer-work";
    const std::string merged = temp / "merged";
    const std::string source = merged + "/package";
    Snapshot original;
    bool mounted = false;
};

} // namespace

// Killed while the encrypter writes into the work folder, which no birth stamp can prove the job's here: the
// restored job's repair proves it by its mark, and nothing of it is left beside the package; the job then
// encrypts the package whole.
TEST_F(InPlaceOverlayJobTest, KilledWhileEncryptingLeavesNoFolderOfItsOwnOutput)
{
    const auto job = MakeJob(source, 0x05);
    const std::string saved = RunUntilKilledWhileEncrypting(job);
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(Orvane::Test::HiddenEntries(merged).size(), 3u) << "the killed run left no work folder, marker and lock";

    ExpectRestartCompletes(job, saved);
}

// The same kill, and then the restart's repair killed in its turn right after it removed the work folder's mark:
// the mark goes after everything it proves, so the next start still knows the folder for the job's own, keeps
// nothing beside the package, and the job runs to its end.
TEST_F(InPlaceOverlayJobTest, RepairKilledRightAfterTheWorkFolderLosesItsMarkKeepsNothing)
{
    const auto job = MakeJob(source, 0x05);
    const std::string saved = RunUntilKilledWhileEncrypting(job);
    ASSERT_FALSE(saved.empty());
    ASSERT_TRUE(Orvane::Test::KillRepairRightAfterRemoving(".vantel-work-", [&] {
        Locker locker("");
        locker.LoadState(saved);
    })) << "the repair removed no mark of the work folder";

    ExpectRestartCompletes(job, saved);
}
