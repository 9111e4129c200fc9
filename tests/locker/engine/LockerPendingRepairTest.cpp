// A package whose in-place encryption was interrupted, and whose job has left the queue, is repaired at the next
// start from what the saved state keeps of the job (never from what the folder says), whatever saved it: this
// version, after the user removed a saved job that could not be restored, or the version before, which kept a
// failed job whose new files had all come in.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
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

// The start believes a marker only with the token of the engine's own state: a saved pending repair of the
// marker's job with another token leaves the marker alone, is told once, and so does the user's add, as the
// engine knows that job by another token. A saved one that is not as the engine writes them is not taken at
// all: the start leaves the marker to the user's add, which repairs the package on the marker's own token, as
// for any marker of this user's whose job the engine does not know.
TEST_F(LockerPendingRepairTest, SavedPendingRepairWithoutTheMarkersTokenRepairsNothing)
{
    const std::string marker = InPlaceReplacement::FindMarker(source);
    ASSERT_FALSE(marker.empty());
    const std::string escaped = [this] {
        std::string text;
        for (char ch : source)
            text += ch == '/' ? std::string("\\/") : std::string(1, ch);
        return text;
    }();
    for (const std::string& savedToken : {std::string("fedcba9876543210fedcba9876543210"), std::string("short")}) {
        SCOPED_TRACE(savedToken);
        const bool taken = savedToken.size() == 32;
        auto engine = Engine();
        engine->LoadState("{\"jobs\": [], \"pendingRepairs\": [{\"id\": \"" + jobId.ToString() +
                          "\", \"sourcePath\": \"" + escaped + "\", \"replaceToken\": \"" + savedToken + "\"}]}");
        EXPECT_TRUE(fs::exists(marker));
        EXPECT_FALSE(fs::exists(source + "/ASSETMAP"));
        // The one with a token of the engine's form waits, and is told once; the other is not taken at all.
        EXPECT_EQ(engine->TakeRepairNotes().size(), taken ? 1u : 0u);
        EXPECT_EQ(engine->SaveState().find(savedToken) != std::string::npos, taken);
        if (taken) {
            EXPECT_THROW(engine->RepairPackage(source), std::exception);
            EXPECT_TRUE(fs::exists(marker));
            continue;
        }
        ASSERT_NO_THROW(engine->RepairPackage(source));
        EXPECT_EQ(Orvane::Test::FolderSnapshot(source), original);
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
    }
}

// A pending repair that nothing settles (here its package is away, and stays away) is told once, and once it has
// waited for weeks it goes at the next start that has nothing new to tell, silently. The package added again
// later is repaired all the same.
TEST_F(LockerPendingRepairTest, PendingRepairThatWaitedForWeeksGoesOnceTold)
{
    fs::rename(source, source + ".unplugged");
    const auto weeksAgo = static_cast<std::int64_t>(std::time(nullptr)) - 40 * 24 * 60 * 60;
    std::string state = Orvane::Test::SavedPendingRepair(jobId, source, token, "", weeksAgo);
    for (const std::size_t toldNotes : {1u, 0u}) {
        auto engine = Engine();
        engine->LoadState(state);
        EXPECT_EQ(engine->TakeRepairNotes().size(), toldNotes);
        state = engine->SaveState();
        EXPECT_EQ(state.find(token) != std::string::npos, toldNotes == 1u) << state;
    }
    fs::rename(source + ".unplugged", source);
    auto engine = Engine();
    ASSERT_NO_THROW(engine->RepairPackage(source));
    EXPECT_EQ(Orvane::Test::FolderSnapshot(source), original);
    EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
}

// A pending repair whose repair fails is told once for each failure in other words: the same failure at the next
// start is not told again, another one is, whatever the last version kept as told (a failure told by it counts as
// these words). Once nothing keeps it from acting, the start repairs the package.
TEST_F(LockerPendingRepairTest, PendingRepairThatFailsInOtherWordsIsToldAgain)
{
    const std::string lock = temp / ".package.vantel-lock";
    ASSERT_TRUE(fs::exists(lock)) << "the killed replacement left no lock file";
    fs::remove(lock);
    // Told once by the version before, whose failures were kept without their words.
    std::string state = Orvane::Test::SavedPendingRepair(jobId, source, token, "failed");

    const std::string inTheWay = lock + " is in the way of the in-place encryption of " + source + ": it is ";
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string told; // empty: nothing
    } starts[] = {
        {"a failure as the version before had told it", [&] { fs::create_directory(lock); }, ""},
        {"the same failure again", [] {}, ""},
        {"a failure in other words",
         [&] {
             fs::remove(lock);
             fs::create_symlink(source + "/ASSETMAP.xml", lock);
         },
         "The interrupted in-place encryption of " + source + " could not be repaired: " + inTheWay +
             "a symbolic link that this program did not make. Move it elsewhere once nothing in it is needed, then add "
             "the DCP again."},
        {"the first failure once more",
         [&] {
             fs::remove(lock);
             fs::create_directory(lock);
         },
         "The interrupted in-place encryption of " + source + " could not be repaired: " + inTheWay +
             "a folder that this program did not make. Move it elsewhere once nothing in it is needed, then add the DCP "
             "again."},
    };
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        start.arrange();
        auto engine = Engine();
        engine->LoadState(state);
        EXPECT_EQ(engine->TakeRepairNotes(),
                  start.told.empty() ? std::vector<std::string>() : std::vector<std::string>{start.told});
        state = engine->SaveState();
        ASSERT_NE(state.find(token), std::string::npos) << "the pending repair was not kept";
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(lock)) || fs::is_symlink(fs::symlink_status(lock)));
    }
    fs::remove(lock);
    ExpectRepairedAtStart(state);
}
