// The notes that name the folders a crash repair had to keep reach a text the user sees, whatever comes
// between the repair and that text: a restart before the job ends, or a package repaired and then not queued.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;

namespace {

class LockerKeptFolderNoteTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    // Killed while encrypting, under a marker of the previous format, which names no mark of the work folder:
    // the repair keeps that folder under a name of its own.
    void SetUp() override
    {
        InPlaceRepairFixture::SetUp();
        ASSERT_EQ(KillAtRename(-1), "encrypting");
        Orvane::Test::TakeIdentitiesOut(marker);
    }

    // The one kept folder as the notes name it: its path and size.
    std::string KeptFolderNamed() const
    {
        const auto kept = KeptFolders();
        EXPECT_EQ(kept.size(), 1u);
        if (kept.size() != 1)
            return "no single kept folder";
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(kept.front()))
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        return kept.front() + " (" + Orvane::LibLocker::FailureCause::FormatSize(bytes) + ")";
    }
};

} // namespace

// The restored job's repair keeps the folder; the application is restarted before the job ends, from the queue
// saved meanwhile. The job's last report after that restart still names the folder with its size.
TEST_F(LockerKeptFolderNoteTest, RestartBeforeTheJobEndsStillNamesTheKeptFolder)
{
    std::string saved;
    std::string kept;
    {
        Orvane::Test::ProgressLog log;
        auto locker = SignedInLocker(log);
        locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token));
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        kept = KeptFolderNamed();
        saved = locker->SaveState();
    }
    Orvane::Test::ProgressLog log;
    auto locker = SignedInLocker(log);
    locker->LoadState(saved);
    ASSERT_EQ(locker->GetJobs().size(), 1u);
    RunQueue(*locker, log);
    const Orvane::Test::Report last = LastReportOf(log, jobId);
    EXPECT_EQ(last.status, Locker::Completed) << last.text;
    EXPECT_NE(last.text.find(kept), std::string::npos) << last.text;
    EXPECT_EQ(KeptFolders().size(), 1u);
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
}

// The job's drive came back at another path, so its saved entry cannot be restored; the window's repair of the
// package at its new path keeps the folder, and the package is not queued (the actions dialog cancelled). The
// note stays with the saved queue, across a restart, until it is taken to be shown, and only once.
TEST_F(LockerKeptFolderNoteTest, RepairOfAPackageNotQueuedKeepsItsNoteWithTheSavedQueueUntilTaken)
{
    std::string saved;
    std::string kept;
    {
        Locker locker("");
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        locker.LoadState(Orvane::Test::SavedInPlaceJob(jobId, temp / "drive-before/package", token));
        ASSERT_TRUE(locker.GetJobs().empty());
        locker.RepairPackage(source);
        ExpectPackageAsItWas(false);
        kept = KeptFolderNamed();
        saved = locker.SaveState();
        EXPECT_NE(saved.find(fs::path(KeptFolders().front()).filename().string()), std::string::npos) << saved;
    }
    Locker locker("");
    locker.SetProgressFunction([](Locker::ProgressInfo) {});
    locker.LoadState(saved);
    const auto notes = locker.TakeRepairNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes.front().find(kept), std::string::npos) << notes.front();
    EXPECT_TRUE(locker.TakeRepairNotes().empty());
    EXPECT_EQ(locker.SaveState().find("vantel-kept"), std::string::npos) << locker.SaveState();
}
