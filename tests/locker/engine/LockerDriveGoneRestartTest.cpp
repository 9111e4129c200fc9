// A drive served by FUSE that goes away while an in-place encryption moves the package's files (its driver
// ended, as when the drive is pulled out), and is not back before the program is closed: bindfs stands in for
// the drivers of NTFS drives and for network mounts, and exFAT is served by its own FUSE driver. The next start
// remembers the package's repair however the job ended; once the drive is back at its path, the package added
// again is repaired and encrypts whole, and a start that finds the drive back repairs it itself.
#include "support/CommitDriveFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::Ending;
using Orvane::Test::Moment;

namespace {

struct Row {
    const char* name;
    bool exfat;
    Moment moment;
    Ending ending;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

using LockerDriveGoneRestartTest = Orvane::Test::CommitDriveFixture;

class DriveGoneDuringTheCommit : public LockerDriveGoneRestartTest, public ::testing::WithParamInterface<Row> {};

} // namespace

// The program's moves reach the hook before they are made.
ORVANE_TEST_RENAMES_CALL_THE_HOOK()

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
