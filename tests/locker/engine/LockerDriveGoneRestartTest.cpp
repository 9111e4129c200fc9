// A drive served by FUSE that goes away while an in-place encryption moves the package's files (its driver
// ended, as when the drive is pulled out), and is not back before the program is closed: bindfs stands in for
// the drivers of NTFS drives and for network mounts, and exFAT is served by its own FUSE driver. The next start
// remembers the package's repair however the job ended; once the drive is back at its path, the package added
// again is repaired and encrypts whole, and a start that finds the drive back repairs it itself.
#include "support/EncrypterFixture.h"
#include "support/FuseDrive.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

// One rename of the program's, with its folders as the process names them.
struct Rename {
    std::string fromFolder;
    std::string from;
    std::string toFolder;
    std::string to;
    bool replacing; // a plain rename (the marker's write); else a move that must not replace
};

std::mutex renameHookMutex;
// Called before every rename while a test has set it.
std::function<void(const Rename&)> beforeRename;

std::string _FolderOf(int fd)
{
    char path[PATH_MAX] = {};
    const std::string link = fd == AT_FDCWD ? std::string("/proc/self/cwd") : "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

void _BeforeRename(int fromFd, const char* from, int toFd, const char* to, bool replacing)
{
    std::function<void(const Rename&)> hook;
    {
        std::lock_guard<std::mutex> lock(renameHookMutex);
        hook = beforeRename;
    }
    if (!hook)
        return;
    // Inside the program's system calls nothing may leave by an exception.
    try {
        hook(Rename{_FolderOf(fromFd), from, _FolderOf(toFd), to, replacing});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the rename hook failed: " << error.what();
    }
}

bool _IsSameOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Where the drive goes away during the commit of the package's in-place encryption.
enum class Moment { ThirdOriginalAside, SecondNewFileIn, RightAfterTheLastNewFileIsIn };

// How the job ends: it fails, or the user removes it as it fails.
enum class Ending { Failed, Removed };

struct Row {
    const char* name;
    bool exfat;
    Moment moment;
    Ending ending;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerDriveGoneRestartTest : public LockerFixture {
protected:
    void SetUpDrive(bool exfat)
    {
        using Orvane::Test::FuseDrive;
        _drive = exfat ? std::make_unique<FuseDrive>(FuseDrive::Kind::Exfat, temp / "drive.img", root)
                       : std::make_unique<FuseDrive>(FuseDrive::Kind::Bindfs, temp / "disk", root);
        if (!_drive->Unavailable().empty())
            GTEST_SKIP() << _drive->Unavailable();
        Orvane::Test::FuseDrive::MoveOnto(Package("Film"), package);
    }

    void TearDown() override
    {
        {
            std::lock_guard<std::mutex> lock(renameHookMutex);
            beforeRename = nullptr;
        }
        _drive.reset();
        LockerFixture::TearDown();
    }

    // The drive goes away: its FUSE driver ends, and every access to it fails from then on.
    void PullOut() { _drive->PullOut(); }

    // The drive back at its path (exFAT under another device number).
    void PlugInAgain() { _drive->PlugInAgain(); }

    // Runs an in-place encryption of the package whose drive goes away at the moment; the job fails, or is
    // removed by the user as it fails. Returns the queue as the window stored it last (as the queue starts and
    // on every Cancelled report or change of the reported status).
    std::string RunUntilTheDriveGoes(Moment moment, Ending ending, Locker::Job& job)
    {
        auto locker = MakeLocker();
        job = MakeJob(package, 0x05);
        locker->AddJob(job);
        std::string stored = locker->SaveState();
        Locker::JobStatus last = Locker::None;
        progress.SetAction([&](const Report& report) {
            if (report.status != last || report.status == Locker::Cancelled) {
                last = report.status;
                stored = locker->SaveState();
            }
        });
        const std::string aside = root + "/.Film.vantel-original";
        const std::string work = root + "/.Film.vantel-encrypted";
        int movedAside = 0;
        int movedIn = 0;
        bool pulled = false;
        std::future<void> removal;
        {
            std::lock_guard<std::mutex> lock(renameHookMutex);
            beforeRename = [&](const Rename& rename) {
                if (pulled)
                    return;
                const bool toAside = !rename.replacing && _IsSameOrBelow(rename.toFolder, aside);
                const bool in = !rename.replacing && _IsSameOrBelow(rename.fromFolder, work) &&
                                _IsSameOrBelow(rename.toFolder, package);
                const bool markerAfterMovesIn = rename.replacing && movedIn > 0 && rename.to == ".Film.vantel-replace";
                movedAside += toAside ? 1 : 0;
                movedIn += in ? 1 : 0;
                pulled = (moment == Moment::ThirdOriginalAside && toAside && movedAside == 3) ||
                         (moment == Moment::SecondNewFileIn && in && movedIn == 2) ||
                         (moment == Moment::RightAfterTheLastNewFileIsIn && markerAfterMovesIn);
                if (!pulled)
                    return;
                PullOut();
                // The user removes the job while its stage fails: the removal waits until the worker leaves it.
                if (ending == Ending::Removed)
                    removal = std::async(std::launch::async, [&] { locker->RemoveJob(job.id); });
            };
        }
        RunQueue(*locker);
        if (removal.valid())
            removal.get();
        {
            std::lock_guard<std::mutex> lock(renameHookMutex);
            beforeRename = nullptr;
        }
        progress.EndAction();
        EXPECT_TRUE(pulled) << "the commit never reached that moment";
        return stored;
    }

    // The package as the window's intake adds it again: repaired before it is read; then, unless the repair
    // completed its encryption, encrypted in place to the end. It ends encrypted whole, with nothing beside it
    // or hidden in it, and nothing of its repair is kept.
    void ExpectAddedAgainEncryptsWhole(Locker& locker)
    {
        ASSERT_NO_THROW(locker.RepairPackage(package));
        EXPECT_TRUE(InPlaceReplacement::FindMarker(package).empty());
        if (!Orvane::LibLocker::Utils::IsDcpEncrypted(package)) {
            const auto again = MakeJob(package, 0x05);
            ASSERT_NO_THROW(locker.AddJob(again));
            RunQueue(locker);
            EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
        }
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
        EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(package), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
        EXPECT_EQ(locker.SaveState(), "");
    }

    // An engine of the next start, with the queue the window stored (a start with nothing stored loads nothing).
    std::unique_ptr<Locker> Start(const std::string& stored)
    {
        auto engine = MakeLocker();
        if (!stored.empty())
            engine->LoadState(stored);
        return engine;
    }

    // The text told at a start, naming the package.
    static std::string NoteOn(const std::vector<std::string>& notes, const std::string& folder)
    {
        for (const auto& note : notes)
            if (note.find(folder) != std::string::npos)
                return note;
        return std::string();
    }

    Orvane::Test::TempDir mountFolder;
    const std::string root = mountFolder / "drive";
    const std::string package = root + "/Film";

private:
    std::unique_ptr<Orvane::Test::FuseDrive> _drive;
};

class DriveGoneDuringTheCommit : public LockerDriveGoneRestartTest, public ::testing::WithParamInterface<Row> {};

} // namespace

// The program's moves reach these definitions before the C library's.
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    _BeforeRename(fromFd, from, toFd, to, false);
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept
{
    _BeforeRename(fromFd, from, toFd, to, true);
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 0));
}

// The job ends, the program is closed, and the next start finds the drive still away: it says so. With the drive
// back at its path, the package added again is repaired and encrypts whole.
TEST_P(DriveGoneDuringTheCommit, PackageAddedAgainAfterARestartIsRepairedAndEncryptsWhole)
{
    const Row& row = GetParam();
    SetUpDrive(row.exfat);
    if (IsSkipped())
        return;
    Locker::Job job;
    const std::string stored = RunUntilTheDriveGoes(row.moment, row.ending, job);
    if (row.ending == Ending::Failed) {
        const std::string failure = FailureText(job.id);
        EXPECT_NE(failure.find(package + " cannot be reached ("), std::string::npos) << failure;
        EXPECT_NE(failure.find("Connect it again, then add the DCP again"), std::string::npos) << failure;
    }

    auto next = Start(stored);
    EXPECT_TRUE(next->GetJobs().empty());
    const std::string waiting = NoteOn(next->TakeRepairNotes(), package);
    EXPECT_NE(waiting.find(package + " was interrupted, and the folder cannot be reached now"), std::string::npos)
        << waiting;

    PlugInAgain();
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*next);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, DriveGoneDuringTheCommit,
    ::testing::Values(
        Row{"FuseThirdOriginalAside", false, Moment::ThirdOriginalAside, Ending::Failed},
        Row{"FuseSecondNewFileIn", false, Moment::SecondNewFileIn, Ending::Failed},
        Row{"FuseRightAfterTheLastNewFileIsIn", false, Moment::RightAfterTheLastNewFileIsIn, Ending::Failed},
        Row{"FuseSecondNewFileInJobRemoved", false, Moment::SecondNewFileIn, Ending::Removed},
        Row{"ExfatThirdOriginalAside", true, Moment::ThirdOriginalAside, Ending::Failed},
        Row{"ExfatSecondNewFileIn", true, Moment::SecondNewFileIn, Ending::Failed},
        Row{"ExfatRightAfterTheLastNewFileIsIn", true, Moment::RightAfterTheLastNewFileIsIn, Ending::Failed}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Two starts without the drive, the user told once; the start that finds it back repairs the package itself.
TEST_F(LockerDriveGoneRestartTest, StartThatFindsTheDriveBackRepairsThePackage)
{
    SetUpDrive(false);
    if (IsSkipped())
        return;
    Locker::Job job;
    std::string stored = RunUntilTheDriveGoes(Moment::SecondNewFileIn, Ending::Failed, job);

    std::vector<std::vector<std::string>> notes;
    for (int start = 0; start < 2; ++start) {
        auto next = Start(stored);
        notes.push_back(next->TakeRepairNotes());
        stored = next->SaveState();
    }
    EXPECT_NE(NoteOn(notes[0], package).find("cannot be reached"), std::string::npos);
    EXPECT_EQ(notes[1], std::vector<std::string>());

    PlugInAgain();
    auto next = Start(stored);
    const std::string repaired = NoteOn(next->TakeRepairNotes(), package);
    EXPECT_NE(repaired.find("The interrupted in-place encryption of " + package + " has been undone"),
              std::string::npos)
        << repaired;
    EXPECT_FALSE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
    EXPECT_EQ(next->SaveState(), "");
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*next);
}
