// What the engine keeps for the repair of a package whose drive went away during its in-place commit goes only
// with proof about that very package. Another drive at the package's path during a start, a copy of the drive's
// folder repaired meanwhile, or a look at the marker that fails leaves the repair waiting: once the drive is back,
// the package added again is repaired and encrypts whole. A job that never ran is never told as interrupted.
#include "support/CommitDriveFixture.h"
#include "support/EncrypterFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::Ending;
using Orvane::Test::Moment;

namespace {

// While set, every look at an entry named like a replacement's marker fails as a failing disk makes it fail.
std::atomic<bool> markerLooksFail{false};

bool _IsMarkerName(const char* name)
{
    const std::size_t length = std::strlen(name);
    const char* const ending = ".vantel-replace";
    return length >= std::strlen(ending) && std::strcmp(name + length - std::strlen(ending), ending) == 0;
}

// What happens while the package's drive is away.
enum class Meanwhile {
    AnotherDriveAtAStart, // a start finds another drive at the drive's path, with a whole copy of the package
    CopyRepaired,         // a copy of the drive's folder, its hidden entries too, is added
    MarkerLookFails,      // a start finds the drive back, but the look at the marker fails (EIO)
};

struct Row {
    const char* name;
    Meanwhile meanwhile;
    Moment moment;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerRepairProofTest : public Orvane::Test::CommitDriveFixture {
protected:
    void TearDown() override
    {
        markerLooksFail = false;
        CommitDriveFixture::TearDown();
    }

    // A start with the queue stored last, which it stores again: what it tells of the package ("" for nothing).
    // Looks at markers fail only during the start's own repairs.
    std::string StartAndTell(std::string& stored)
    {
        auto next = Start(stored);
        markerLooksFail = false;
        const std::string told = NoteOn(next->TakeRepairNotes(), package);
        stored = next->SaveState();
        return told;
    }

    // The job's drive goes as its commit moves the third original aside, and a start while it is away tells so:
    // the queue stored then (nothing where no such drive can be had here: the test is skipped).
    std::string StoredOnceTheDriveAwayIsTold()
    {
        SetUpDrive(false);
        if (IsSkipped())
            return std::string();
        Locker::Job job;
        std::string stored = RunUntilTheDriveGoes(Moment::ThirdOriginalAside, Ending::Failed, job);
        const std::string told = StartAndTell(stored);
        EXPECT_NE(told.find("cannot be reached now"), std::string::npos) << told;
        return stored;
    }
};

class DriveAwayAfterTheCommit : public LockerRepairProofTest, public ::testing::WithParamInterface<Row> {};

} // namespace

// The program's moves reach the hook before they are made.
ORVANE_TEST_RENAMES_CALL_THE_HOOK()

// The program's looks reach this definition before the C library's.
extern "C" int fstatat(int fd, const char* name, struct stat* status, int flags) noexcept
{
    if (markerLooksFail && _IsMarkerName(name)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_newfstatat, fd, name, status, flags));
}

// The job fails as its drive goes away inside the commit; while the drive is away, something happens that proves
// nothing about the package. Once the drive is back at its path, the package added again is repaired, encrypts
// whole and leaves nothing beside it, and what stood in for it meanwhile is as it was.
TEST_P(DriveAwayAfterTheCommit, RepairWaitsForThePackageItself)
{
    const Row& row = GetParam();
    SetUpDrive(false);
    if (IsSkipped())
        return;
    const auto untouched = Orvane::Test::FolderSnapshot(disk + "/Film");
    Locker::Job job;
    std::string stored = RunUntilTheDriveGoes(row.moment, Ending::Failed, job);
    ASSERT_NE(FailureText(job.id).find(package + " cannot be reached ("), std::string::npos) << FailureText(job.id);

    std::unique_ptr<Locker> engine;
    std::string standIn; // the folder of what stood in for the package, which must come out as it went in
    std::map<std::string, std::string> standInBefore;
    switch (row.meanwhile) {
    case Meanwhile::AnotherDriveAtAStart: {
        const std::string other = temp / "other-drive";
        fs::create_directories(other);
        fs::copy(Package("Copy"), other + "/Film", fs::copy_options::recursive);
        standIn = other + "/Film";
        standInBefore = Orvane::Test::FolderSnapshot(standIn);
        PlugInAnotherDrive(other);
        {
            auto start = Start(stored);
            stored = start->SaveState();
        }
        PlugInAgain();
        engine = Start(stored);
        break;
    }
    case Meanwhile::CopyRepaired: {
        // A backup of the drive's folder, hidden entries too, made while the drive was away from the program.
        const std::string backup = temp / "backup";
        fs::copy(disk, backup, fs::copy_options::recursive);
        standIn = backup + "/Film";
        engine = Start(stored);
        ASSERT_NO_THROW(engine->RepairPackage(standIn));
        EXPECT_FALSE(Orvane::LibLocker::Utils::IsDcpEncrypted(standIn));
        EXPECT_EQ(Orvane::Test::FolderSnapshot(standIn), untouched);
        EXPECT_EQ(Orvane::Test::HiddenEntries(backup), std::vector<std::string>());
        standInBefore = untouched;
        PlugInAgain();
        break;
    }
    case Meanwhile::MarkerLookFails: {
        PlugInAgain();
        markerLooksFail = true;
        engine = Start(stored);
        markerLooksFail = false;
        const std::string told = NoteOn(engine->TakeRepairNotes(), package);
        EXPECT_NE(told.find("could not be repaired: "), std::string::npos) << told;
        EXPECT_NE(told.find("Input/output error"), std::string::npos) << told;
        break;
    }
    }
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*engine);
    if (!standIn.empty())
        EXPECT_EQ(Orvane::Test::FolderSnapshot(standIn), standInBefore);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DriveAwayAfterTheCommit,
    ::testing::Values(Row{"AnotherDriveAsAnOriginalGoesAside", Meanwhile::AnotherDriveAtAStart, Moment::ThirdOriginalAside},
                      Row{"AnotherDriveRightAfterTheLastNewFile", Meanwhile::AnotherDriveAtAStart,
                          Moment::RightAfterTheLastNewFileIsIn},
                      Row{"CopyAsAnOriginalGoesAside", Meanwhile::CopyRepaired, Moment::ThirdOriginalAside},
                      Row{"CopyRightAfterTheLastNewFile", Meanwhile::CopyRepaired, Moment::RightAfterTheLastNewFileIsIn},
                      Row{"FailedLookAsAnOriginalGoesAside", Meanwhile::MarkerLookFails, Moment::ThirdOriginalAside},
                      Row{"FailedLookRightAfterTheLastNewFile", Meanwhile::MarkerLookFails,
                          Moment::RightAfterTheLastNewFileIsIn}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The drive goes away as the replacement's first marker is to come into place: the start that finds the drive back
// takes the marker's temporary file, which names the job and its token, with the replacement's lock, and keeps
// nothing of the repair.
TEST_F(LockerRepairProofTest, FirstMarkerCutShortIsTakenByTheStart)
{
    SetUpDrive(false);
    if (IsSkipped())
        return;
    Locker::Job job;
    const std::string stored = RunUntilTheDriveGoes(Moment::FirstMarkerInPlace, Ending::Failed, job);
    // The replacement's lock stays with the dead drive, beside the first write of its marker.
    ASSERT_EQ(Orvane::Test::HiddenEntries(disk),
              (std::vector<std::string>{".Film.vantel-lock", ".Film.vantel-replace.tmp"}));
    PlugInAgain();
    auto next = Start(stored);
    EXPECT_EQ(next->TakeRepairNotes(), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
    EXPECT_EQ(next->SaveState(), "");
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*next);
}

// An in-place job that never ran, saved and then removed by the user while its drive was away: no start tells of
// an interruption, and with the drive back the package is as it was and encrypts whole.
TEST_F(LockerRepairProofTest, RemovedJobThatNeverRanIsNeverToldAsInterrupted)
{
    SetUpDrive(false);
    if (IsSkipped())
        return;
    const auto original = Orvane::Test::FolderSnapshot(package);
    const auto job = MakeJob(package, 0x05);
    std::string stored;
    {
        auto locker = MakeLocker();
        locker->AddJob(job);
        stored = locker->SaveState();
    }
    PullOut();
    {
        auto next = Start(stored);
        ASSERT_TRUE(next->GetJobs().empty()) << "the job was restored";
        next->RemoveJob(job.id);
        stored = next->SaveState();
    }
    for (bool back : {false, true}) {
        if (back)
            PlugInAgain();
        auto next = Start(stored);
        for (const std::string& note : next->TakeRepairNotes())
            ADD_FAILURE() << "told at a start: " << note;
        stored = next->SaveState();
    }
    EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
    auto engine = Start(stored);
    progress.Clear();
    const auto again = MakeJob(package, 0x05);
    ASSERT_NO_THROW(engine->RepairPackage(package));
    ASSERT_NO_THROW(engine->AddJob(again));
    RunQueue(*engine);
    EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
}

// The drive comes back without the package folder (moved away), while what the interrupted commit left lies beside
// its path: a start says so once, naming those entries, though it had already told that the drive was away. With
// the folder back, the start repairs the package.
TEST_F(LockerRepairProofTest, PackageFolderGoneWithTheProgramsEntriesBesideItIsToldOnce)
{
    std::string stored = StoredOnceTheDriveAwayIsTold();
    if (IsSkipped())
        return;
    PlugInAgain();
    fs::rename(package, root + "/Moved");
    std::string told = StartAndTell(stored);
    EXPECT_NE(told.find(package + " was interrupted, and that folder is not there now: the original files of that DCP "
                                  "that were not in it are in " +
                        root + "/.Film.vantel-original."),
              std::string::npos)
        << told;
    for (const char* entry : {".Film.vantel-original", ".Film.vantel-encrypted", ".Film.vantel-replace"})
        EXPECT_NE(told.find(root + "/" + entry), std::string::npos) << entry;
    EXPECT_EQ(StartAndTell(stored), "");

    fs::rename(root + "/Moved", package);
    told = StartAndTell(stored);
    EXPECT_NE(told.find("has been undone"), std::string::npos) << told;
    EXPECT_EQ(stored, "");
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
    EXPECT_FALSE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
}

// A repair that waits through several starts tells each state of its wait once, however the states follow one
// another: the drive away, then back with a look at the marker that fails, then away again (told no more), and
// back for good, when the start repairs the package.
TEST_F(LockerRepairProofTest, EachStateOfAWaitIsToldOnce)
{
    std::string stored = StoredOnceTheDriveAwayIsTold();
    if (IsSkipped())
        return;
    PlugInAgain();
    markerLooksFail = true;
    std::string told = StartAndTell(stored);
    EXPECT_NE(told.find("could not be repaired: "), std::string::npos) << told;
    PullOut();
    EXPECT_EQ(StartAndTell(stored), "");
    PlugInAgain();
    told = StartAndTell(stored);
    EXPECT_NE(told.find("has been undone"), std::string::npos) << told;
    EXPECT_EQ(stored, "");
}
