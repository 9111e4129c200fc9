// A job killed between the removal of its in-place encryption's marker and the removal of the lock file that the
// replacement held until then: the restarted job completes, and nothing of the program's is left beside the package
// or inside it, there or after the next start. Beside the package, and inside it where the package is the root of
// its volume (no room beside it).
#include "support/EncrypterFixture.h"
#include "support/KilledRepair.h"
#include "support/LockerFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;

namespace {

struct Row {
    const char* name;
    bool rootOfVolume;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerKilledLockTest : public Orvane::Test::LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        drive.reset();
        LockerFixture::TearDown();
    }

    // The entries of the folder whose names are the program's own.
    static std::vector<std::string> ProgramEntries(const std::string& folder)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename().string().find("vantel") != std::string::npos)
                found.push_back(entry.path().string());
        return found;
    }

    std::unique_ptr<Orvane::Test::LoopVolume> drive;
};

} // namespace

TEST_P(LockerKilledLockTest, RestartedJobCompletesWithNothingOfTheProgramsLeft)
{
    std::string package = Package("Film");
    if (GetParam().rootOfVolume) {
        drive = std::make_unique<Orvane::Test::LoopVolume>(temp / "drive.img", temp / "drive");
        if (!drive->Unavailable().empty())
            GTEST_SKIP() << drive->Unavailable();
        // A delivery drive holds the package alone.
        fs::remove(temp / "drive/lost+found");
        for (const auto& entry : fs::directory_iterator(package))
            fs::copy(entry.path(), fs::path(temp / "drive") / entry.path().filename());
        package = temp / "drive";
    }
    const std::string holder = GetParam().rootOfVolume ? package : fs::path(package).parent_path().string();
    // Encrypted in place and uploaded: the restarted job still has its upload to run.
    const auto job = MakeJob(package, 0x15);

    // The child dies as it has removed the marker, before the lock file goes.
    const std::string marker = GetParam().rootOfVolume ? ".vantel-replace" : ".Film.vantel-replace";
    const std::string saved = RunUntilKilled(job, nullptr, nullptr, [&](Locker&) {
        Orvane::Test::KillRightAfterRemoving(marker);
    });
    ASSERT_FALSE(saved.empty());
    const std::string lock = holder + (GetParam().rootOfVolume ? "/.vantel-lock" : "/.Film.vantel-lock");
    ASSERT_TRUE(fs::exists(lock)) << "the kill came before the marker's removal or after the lock's";

    progress.Clear();
    auto restarted = MakeLocker();
    restarted->LoadState(saved);
    RunQueue(*restarted);
    EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
    EXPECT_EQ(ProgramEntries(package), std::vector<std::string>());
    EXPECT_EQ(ProgramEntries(fs::path(package).parent_path().string()), std::vector<std::string>());

    // The next start has nothing to repair or to put back.
    const std::string state = restarted->SaveState();
    restarted.reset();
    auto next = MakeLocker();
    if (!state.empty())
        next->LoadState(state);
    EXPECT_EQ(next->TakeRepairNotes(), std::vector<std::string>());
    EXPECT_EQ(ProgramEntries(package), std::vector<std::string>());
    EXPECT_EQ(ProgramEntries(fs::path(package).parent_path().string()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Rows, LockerKilledLockTest,
                         ::testing::Values(Row{"BesideThePackage", false}, Row{"PackageAtTheRootOfItsVolume", true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
