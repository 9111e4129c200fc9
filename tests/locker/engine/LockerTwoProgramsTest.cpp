// Two programs of one user on one package (a share mounted on two machines, or a second program started with
// settings of its own): while the first one's in-place encryption replaces the package, the second one's intake,
// its in-place add and its start leave that replacement alone and say why, and the first one completes whole. The
// program's own look at a package that its queue is replacing says so too.
#include "support/CommitDriveFixture.h"
#include "support/EncrypterFixture.h"
#include "support/InPlaceRepairFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <future>
#include <ostream>
#include <sstream>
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

class OneReplacementRunningTest : public Orvane::Test::LockerFixture {
protected:
    void TearDown() override
    {
        Orvane::Test::SetRenameHook(nullptr);
        LockerFixture::TearDown();
    }

    // Runs the engine's in-place job to its end; action is called once, on a thread of its own as the window's
    // look is, while the job's commit holds the package with two originals aside, the ASSETMAP among them.
    void RunWithActionInTheCommit(Locker& locker, const Locker::Job& job, const std::function<void()>& action)
    {
        int movedAside = 0;
        bool acted = false;
        Orvane::Test::SetRenameHook([&](const Orvane::Test::Rename& rename) {
            if (rename.replacing || rename.toFolder.find(".Film.vantel-original") == std::string::npos ||
                ++movedAside != 3)
                return;
            std::async(std::launch::async, action).get();
            acted = true;
        });
        locker.AddJob(job);
        RunQueue(locker);
        Orvane::Test::SetRenameHook(nullptr);
        ASSERT_TRUE(acted) << "the commit never reached its third move aside";
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(job.sourcePath));
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(job.sourcePath), std::vector<std::string>());
    }

    // Words that tell of a replacement cut short, or of a package missing its documents.
    static void ExpectNotToldAsInterrupted(const std::string& text)
    {
        for (const char* words : {"interrupted", "not finished", "missing", "Neither ASSETMAP"})
            EXPECT_EQ(text.find(words), std::string::npos) << text;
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

// The window's look at a package that a job of its own queue is replacing (the user drops it again during the
// commit) says so, as does an add of it; the job goes on to its end.
TEST_F(OneReplacementRunningTest, LookAtThePackageThatTheQueueReplacesSaysSo)
{
    const std::string package = Package("Film");
    auto locker = MakeLocker();
    const auto job = MakeJob(package, 0x05);
    std::vector<std::string> said;
    RunWithActionInTheCommit(*locker, job, [&] {
        for (const auto& look : std::vector<std::function<void()>>{[&] { locker->RepairPackage(package); },
                                                                   [&] { locker->AddJob(MakeJob(package, 0x01)); }}) {
            try {
                look();
                said.push_back("");
            } catch (const std::exception& error) {
                said.push_back(error.what());
            }
        }
    });
    ASSERT_EQ(said.size(), 2u);
    for (const std::string& text : said)
        EXPECT_EQ(text, package + " is being encrypted in place by a job of the queue: add the DCP again once that job "
                                  "has ended");
    EXPECT_EQ(locker->GetJobs().size(), 1u);
    EXPECT_EQ(locker->TakeRepairNotes(), std::vector<std::string>());
}

// A second program that starts while the first one replaces the package: the job that its settings keep of the
// same package (a copy of the first one's, or one of its own) is told as running elsewhere, and the repair it keeps
// of the first one's replacement waits without a word; once the first one has ended, a start tells nothing.
TEST_F(OneReplacementRunningTest, SecondProgramStartingMeanwhileSaysTheReplacementRunsElsewhere)
{
    const std::string package = Package("Film");
    auto first = MakeLocker();
    const auto job = MakeJob(package, 0x05);
    Orvane::Test::ProgressLog secondReports;
    const auto startSecond = [&](const std::string& state) {
        auto second = Orvane::Test::MakeSignedInLocker(standIn, secondReports.Function(), EncryptionTiming());
        second->LoadState(state);
        return second;
    };
    std::string savedByTheSecond;
    std::vector<std::string> notes;
    const auto ownJob = MakeJob(package, 0x10);
    RunWithActionInTheCommit(*first, job, [&] {
        // The first program's queue as its window stores it now, with the token of the job's replacement.
        boost::property_tree::ptree queue;
        std::istringstream text(first->SaveState());
        boost::property_tree::read_json(text, queue);
        const std::string token = queue.get_child("jobs").front().second.get<std::string>("replaceToken");
        std::ostringstream copied;
        boost::property_tree::write_json(copied, queue);
        // The same job from a copy of the first program's settings, a job of the second program's own, and the
        // repair that the second program keeps of the first one's replacement.
        const std::string own = "{\"jobs\": [{\"id\": \"" + ownJob.id.ToString() + "\", \"sourcePath\": \"" + package +
                                "\", \"flags\": \"16\"}]}";
        const std::string repair = Orvane::Test::SavedPendingRepair(job.id, package, token);
        for (const std::string& state : {copied.str(), own}) {
            auto second = startSecond(state);
            EXPECT_TRUE(second->GetJobs().empty());
        }
        auto second = startSecond(repair);
        notes = second->TakeRepairNotes();
        savedByTheSecond = second->SaveState();
    });
    const std::string running = "An in-place encryption of " + package +
                                ", or a repair of it, is running in another program: add the DCP again once it has ended";
    std::vector<std::string> failures;
    for (const auto& report : secondReports.Reports())
        if (report.status == Locker::Failed)
            failures.push_back(report.text);
    ASSERT_EQ(failures.size(), 2u);
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "Unable to restore the job of DCP \"Film\": " + running);
        ExpectNotToldAsInterrupted(failure);
    }
    EXPECT_EQ(notes, std::vector<std::string>());
    EXPECT_EQ(savedByTheSecond.find("told"), std::string::npos) << savedByTheSecond;

    // The first program has ended: the second one's next start finds the package encrypted whole and says nothing.
    auto second = startSecond(savedByTheSecond);
    EXPECT_EQ(second->TakeRepairNotes(), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
}
