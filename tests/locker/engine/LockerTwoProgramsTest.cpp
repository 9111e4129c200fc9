// Two programs of one user on one package (a share mounted on two machines, or a second program started with
// settings of its own): while the first one's in-place encryption replaces the package, the second one's intake
// and its in-place add leave that replacement alone and say why, and the first one completes whole.
#include "support/CommitDriveFixture.h"
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using Orvane::LibLocker::Locker;

namespace {

// Where the first program is when the second one's user adds the package.
enum class Moment {
    WhileItEncrypts,    // its first track file is being re-wrapped: the package is still whole
    AsItsCommitRuns,    // its commit has moved two originals aside, the ASSETMAP among them
};

struct Row {
    const char* name;
    Moment moment;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerTwoProgramsTest : public Orvane::Test::LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        Orvane::Test::SetRenameHook(nullptr);
        LockerFixture::TearDown();
    }
};

} // namespace

// The first program's moves reach the hook before they are made.
ORVANE_TEST_RENAMES_CALL_THE_HOOK()

TEST_P(LockerTwoProgramsTest, SecondLeavesTheFirstOnesRunningReplacementAlone)
{
    const std::string package = Package("Film");
    auto first = MakeLocker();
    auto second = MakeLocker();
    const auto job = MakeJob(package, 0x05);
    first->AddJob(job);

    // The second program's user drops the package on its window, and then has it encrypted in place.
    std::vector<std::string> secondSays;
    std::atomic<bool> tried{false};
    const auto secondTries = [&] {
        if (tried.exchange(true))
            return;
        try {
            second->RepairPackage(package);
            secondSays.push_back("");
        } catch (const std::exception& error) {
            secondSays.push_back(error.what());
        }
        try {
            second->AddJob(MakeJob(package, 0x05));
            secondSays.push_back("");
        } catch (const std::exception& error) {
            secondSays.push_back(error.what());
        }
    };
    int movedAside = 0;
    if (GetParam().moment == Moment::WhileItEncrypts) {
        progress.SetAction([&](const Orvane::Test::Report& report) {
            if (report.jobId == job.id && Orvane::Test::IsRewrapReport(report))
                secondTries();
        });
    } else {
        Orvane::Test::SetRenameHook([&](const Orvane::Test::Rename& rename) {
            if (!rename.replacing && rename.toFolder.find(".Film.vantel-original") != std::string::npos &&
                ++movedAside == 3)
                secondTries();
        });
    }
    RunQueue(*first);
    Orvane::Test::SetRenameHook(nullptr);
    progress.EndAction();

    ASSERT_TRUE(tried) << "the first program never reached that moment";
    ASSERT_EQ(secondSays.size(), 2u);
    for (const std::string& said : secondSays)
        EXPECT_NE(said.find("An in-place encryption of " + package + ", or a repair of it, is running in another "
                            "program"),
                  std::string::npos)
            << said;
    EXPECT_TRUE(second->GetJobs().empty());
    EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(package), std::vector<std::string>());
    EXPECT_EQ(first->SaveState(), "");
    EXPECT_EQ(second->SaveState(), "");
}

INSTANTIATE_TEST_SUITE_P(Rows, LockerTwoProgramsTest,
                         ::testing::Values(Row{"WhileItEncrypts", Moment::WhileItEncrypts},
                                           Row{"AsItsCommitRuns", Moment::AsItsCommitRuns}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
