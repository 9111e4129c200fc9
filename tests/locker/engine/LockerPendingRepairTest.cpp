// A package whose in-place encryption was interrupted, and whose job has left the queue, is repaired at the next
// start from what the saved state keeps of the job (never from what the folder says), whatever saved it: this
// version, after the user removed a saved job that could not be restored, or the version before, which kept a
// failed job whose new files had all come in.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;

namespace {

class LockerPendingRepairTest : public Orvane::Test::InPlacePackageFixture {
protected:
    void SetUp() override
    {
        InPlacePackageFixture::SetUp();
        original = Orvane::Test::FolderSnapshot(source);
        KillAtTheFirstMoveIn();
        ASSERT_FALSE(fs::exists(source + "/ASSETMAP")) << "the originals are not aside";
    }

    static std::unique_ptr<Locker> Engine()
    {
        auto engine = std::make_unique<Locker>("");
        engine->SetProgressFunction([](const Locker::ProgressInfo&) {});
        return engine;
    }

    // The start that loads the state: the package comes back as it was, the user is told so, and nothing of the
    // job or its repair is kept.
    void ExpectRepairedAtStart(const std::string& state)
    {
        auto engine = Engine();
        engine->LoadState(state);
        EXPECT_TRUE(engine->GetJobs().empty());
        const std::vector<std::string> notes = engine->TakeRepairNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0], "The interrupted in-place encryption of " + source +
                                " has been undone: the DCP is as it was before. Add the DCP again to encrypt it.");
        EXPECT_EQ(Orvane::Test::FolderSnapshot(source), original);
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
        EXPECT_EQ(engine->SaveState(), "");
    }

    Orvane::Test::Snapshot original;
};

} // namespace

// The job's folder was away at start, and the user removed the job it could not restore: its token is kept
// for the repair.
TEST_F(LockerPendingRepairTest, RemovedJobThatCouldNotBeRestoredKeepsItsRepair)
{
    fs::rename(source, source + ".unplugged");
    std::string state;
    {
        auto engine = Engine();
        engine->LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token));
        ASSERT_TRUE(engine->GetJobs().empty());
        engine->RemoveJob(jobId);
        state = engine->SaveState();
    }
    EXPECT_EQ(state.find("\"flags\""), std::string::npos) << state;
    fs::rename(source + ".unplugged", source);
    ExpectRepairedAtStart(state);
}

// The version before saved a failed (or removed) job whose replacement was unfinished as a job of its own.
TEST_F(LockerPendingRepairTest, EndedJobOfTheVersionBeforeIsTakenAsItsRepair)
{
    bool first = true;
    for (const char* flags : {"128", "256"}) {
        SCOPED_TRACE(flags);
        if (!first)
            KillAtTheFirstMoveIn();
        first = false;
        ExpectRepairedAtStart(Orvane::Test::SavedInPlaceJob(jobId, source, token, flags));
    }
}

// A repair is believed only with the token of the engine's own state: a saved record that does not carry the
// marker's token, or that is not one the engine writes, repairs nothing and keeps nothing.
TEST_F(LockerPendingRepairTest, RecordWithoutTheMarkersTokenRepairsNothing)
{
    const std::string marker = InPlaceReplacement::FindMarker(source);
    ASSERT_FALSE(marker.empty());
    const std::string escaped = [this] {
        std::string text;
        for (char ch : source)
            text += ch == '/' ? std::string("\\/") : std::string(1, ch);
        return text;
    }();
    for (const std::string& recordToken : {std::string("fedcba9876543210fedcba9876543210"), std::string("short")}) {
        SCOPED_TRACE(recordToken);
        auto engine = Engine();
        engine->LoadState("{\"jobs\": [], \"pendingRepairs\": [{\"id\": \"" + jobId.ToString() +
                          "\", \"sourcePath\": \"" + escaped + "\", \"replaceToken\": \"" + recordToken + "\"}]}");
        EXPECT_TRUE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(source + "/ASSETMAP"));
        // The one with a token of the engine's form waits, and is told once; the other is not taken at all.
        const std::vector<std::string> notes = engine->TakeRepairNotes();
        EXPECT_EQ(notes.size(), recordToken.size() == 32 ? 1u : 0u);
        EXPECT_EQ(engine->SaveState().find(recordToken) != std::string::npos, recordToken.size() == 32);
        EXPECT_THROW(engine->RepairPackage(source), std::exception);
    }
}
