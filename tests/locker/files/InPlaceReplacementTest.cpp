// Replacing a package's files by their encrypted counterparts in place, as it runs: success, a failure at every
// move, a failed restore repaired at the next start, a pending replacement, and the marker in a shared folder.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::FillWorkFolder;

namespace {

class InPlaceReplacementTest : public Orvane::Test::InPlacePackageFixture {};

} // namespace

TEST_F(InPlaceReplacementTest, CommitPutsTheNewFilesInPlaceAndFinishDropsTheOriginals)
{
    InPlaceReplacement replacement(source, jobId, token);
    replacement.Prepare();
    EXPECT_EQ(fs::path(replacement.WorkDir()).parent_path(), fs::path(temp.Path()));
    // The work folder, the marker and the lock held while the replacement runs.
    EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()).size(), 3u);
    const Snapshot expected = FillWorkFolder(source, replacement.WorkDir());
    replacement.Commit();
    replacement.Finish();
    EXPECT_EQ(FolderSnapshot(source), expected); // the Interop "ASSETMAP" gave way to "ASSETMAP.xml"
    EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
}

TEST_F(InPlaceReplacementTest, FailureAtAnyMoveLeavesTheSourceAsItWas)
{
    const Snapshot original = FolderSnapshot(source);
    // Every move of both phases, counted from the first: the originals go aside, then the new files come in.
    for (int failAt = 0;; ++failAt) {
        SCOPED_TRACE(failAt);
        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        FillWorkFolder(source, replacement.WorkDir());
        int moves = 0;
        std::string failedPhase;
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase != "back" && moves++ == failAt) {
                failedPhase = phase;
                throw std::runtime_error("disk went away");
            }
        });
        try {
            replacement.Commit();
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to replace DCP at package by encrypted DCP: disk went away");
            EXPECT_EQ(FolderSnapshot(source), original);
            EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
            continue;
        }
        // Every move has had its turn to fail: this round commits.
        EXPECT_EQ(failedPhase, "");
        EXPECT_GT(failAt, 10);
        replacement.SetMoveHook(nullptr);
        replacement.Finish();
        break;
    }
}

TEST_F(InPlaceReplacementTest, FailedRestoreIsReportedAndRepairedAtTheNextStart)
{
    const Snapshot original = FolderSnapshot(source);
    {
        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        FillWorkFolder(source, replacement.WorkDir());
        int moves = 0;
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase == "back" || moves++ == 9)
                throw std::runtime_error("disk went away");
        });
        try {
            replacement.Commit();
            FAIL() << "committed";
        } catch (const InPlaceReplacement::SourceNotRestoredException& error) {
            EXPECT_NE(std::string(error.what()).find(".package.vantel-original"), std::string::npos) << error.what();
        }
    }
    EXPECT_NE(FolderSnapshot(source), original);
    EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
    EXPECT_EQ(FolderSnapshot(source), original);
    EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
    EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::None);
}

TEST_F(InPlaceReplacementTest, PendingReplacementRefusesANewOne)
{
    InPlaceReplacement first(source, jobId, token);
    first.Prepare();
    InPlaceReplacement second(source, Uuid::Generate(), token);
    EXPECT_THROW(second.Prepare(), Orvane::CppUtils::OrvaneException);
    first.Discard();
    EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
}

// The marker's temporary name in a folder that others may write: whatever was planted under it (a hard link
// to a file of the user's, a link) is replaced, never written through.
TEST_F(InPlaceReplacementTest, MarkerIsNeverWrittenThroughAnEntryPlantedUnderItsTemporaryName)
{
    const std::string temporary = temp / ".package.vantel-replace.tmp";
    for (const bool hardLink : {true, false}) {
        SCOPED_TRACE(hardLink ? "hard link" : "symbolic link");
        const std::string notes = temp / "notes.txt";
        Orvane::Test::WriteFileText(notes, "the user's notes\n");
        if (hardLink)
            fs::create_hard_link(notes, temporary);
        else
            fs::create_symlink(notes, temporary);

        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        EXPECT_EQ(Orvane::Test::ReadFileText(notes), "the user's notes\n");
        const std::string marker = InPlaceReplacement::FindMarker(source);
        ASSERT_EQ(marker, temp / ".package.vantel-replace");
        EXPECT_NE(Orvane::Test::ReadFileText(marker).find(token), std::string::npos);
        EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
        replacement.Discard();
        fs::remove(notes);
    }
}
