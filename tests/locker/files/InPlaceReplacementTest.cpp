// Replacing a package's files by their encrypted counterparts in place: success, a failure at every move,
// a failed restore, and a process killed between two moves, finished or undone at the next start.
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::TempDir;

namespace {

using Snapshot = std::map<std::string, std::string>;

// Stands in for the encrypter: the work folder gets new bytes for every package file, the other naming of
// the ASSETMAP and an extra nested file. Returns the snapshot the source must have once replaced.
Snapshot FillWorkFolder(const std::string& source, const std::string& work)
{
    Snapshot expected;
    for (const auto& entry : FolderSnapshot(source)) {
        if (entry.first.back() == '/')
            continue;
        const std::string target = entry.first == "ASSETMAP" ? "ASSETMAP.xml" : entry.first;
        fs::create_directories(fs::path(work + "/" + target).parent_path());
        std::ofstream(work + "/" + target, std::ios::binary) << "encrypted " << entry.second.size();
        expected[target] = "encrypted " + std::to_string(entry.second.size());
    }
    fs::create_directories(work + "/sub/new");
    std::ofstream(work + "/sub/new/extra.txt") << "extra";
    expected["sub/new/extra.txt"] = "extra";
    for (const auto& entry : FolderSnapshot(source))
        if (entry.first.back() == '/')
            expected[entry.first] = "";
    expected["sub/new/"] = "";
    return expected;
}

class InPlaceReplacementTest : public ::testing::Test {
protected:
    void SetUp() override { Orvane::Test::MakeInteropSubtitlePackage(source); }

    // A replacement of the package in a process killed as the first new file is to come in: every original,
    // the nested ones too, is aside.
    void KillAtTheFirstMoveIn()
    {
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            InPlaceReplacement replacement(source, jobId, token);
            replacement.Prepare();
            FillWorkFolder(source, replacement.WorkDir());
            replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
                if (phase == "in")
                    raise(SIGKILL);
            });
            replacement.Commit();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    }

    TempDir temp;
    const std::string source = temp / "package";
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
};

} // namespace

TEST_F(InPlaceReplacementTest, CommitPutsTheNewFilesInPlaceAndFinishDropsTheOriginals)
{
    InPlaceReplacement replacement(source, jobId, token);
    replacement.Prepare();
    EXPECT_EQ(fs::path(replacement.WorkDir()).parent_path(), fs::path(temp.Path()));
    EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()).size(), 2u); // the work folder and the marker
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

// A process killed half way; the engine started afterwards with the saved in-place job finishes or undoes it.
TEST_F(InPlaceReplacementTest, KilledReplacementIsRepairedWhenTheJobIsLoaded)
{
    const Snapshot original = FolderSnapshot(source);
    struct Case {
        int killAt;          // before this move; -1: after Commit, before Finish
        bool finished;
    };
    for (const Case& c : {Case{1, false}, Case{8, false}, Case{12, false}, Case{-1, true}}) {
        SCOPED_TRACE(c.killAt);
        fs::remove_all(source);
        Orvane::Test::MakeInteropSubtitlePackage(source);
        Snapshot replaced;
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            InPlaceReplacement replacement(source, jobId, token);
            replacement.Prepare();
            if (c.finished) {
                // A loadable package, so that the restored job can list it.
                Orvane::Test::CopyTree(source, replacement.WorkDir());
                std::ofstream(replacement.WorkDir() + "/extra.txt") << "extra";
            } else {
                FillWorkFolder(source, replacement.WorkDir());
            }
            int moves = 0;
            replacement.SetMoveHook([&](const std::string&, const std::string&) {
                if (moves++ == c.killAt)
                    raise(SIGKILL);
            });
            replacement.Commit();
            raise(SIGKILL);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        ASSERT_FALSE(Orvane::Test::HiddenEntries(temp.Path()).empty());

        Locker locker("");
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        const std::string escaped = [&] {
            std::string text;
            for (char ch : source)
                text += ch == '/' ? std::string("\\/") : std::string(1, ch);
            return text;
        }();
        locker.LoadState("{\"jobs\": [{\"id\": \"" + jobId.ToString() + "\", \"sourcePath\": \"" + escaped +
                         "\", \"flags\": \"21\", \"replaceToken\": \"" + token + "\"}]}");
        if (c.finished) {
            // The new files were all in place: the job knows it is encrypted. Its originals wait aside until the
            // queue starts, by when the queue has been saved with the job marked encrypted.
            auto expected = original;
            expected["extra.txt"] = "extra";
            EXPECT_EQ(FolderSnapshot(source), expected);
            ASSERT_EQ(locker.GetJobs().size(), 1u);
            EXPECT_EQ(locker.GetJobs().front().flags, 0x19u);
        } else {
            EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
            EXPECT_EQ(FolderSnapshot(source), original);
            ASSERT_EQ(locker.GetJobs().size(), 1u);
            EXPECT_EQ(locker.GetJobs().front().flags, 0x15u);
        }
    }
}

// A replacement killed half way, and a folder of the package swapped for a link to a folder elsewhere before
// the next start: the repair moves nothing through the link, and finishes once the folder is real again.
TEST_F(InPlaceReplacementTest, RepairNeverMovesThroughALink)
{
    const Snapshot original = FolderSnapshot(source);
    KillAtTheFirstMoveIn();

    const std::string victim = temp / "victim";
    for (const auto& entry : original) {
        if (entry.first.rfind("sub/", 0) != 0 || entry.first.back() == '/')
            continue;
        const std::string path = victim + "/" + entry.first.substr(4);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "not the package's";
    }
    const Snapshot victimBefore = FolderSnapshot(victim);
    fs::rename(source + "/sub", temp / "sub-emptied");
    fs::create_directory_symlink(victim, source + "/sub");

    EXPECT_THROW(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::SourceNotRestoredException);
    EXPECT_EQ(FolderSnapshot(victim), victimBefore);

    fs::remove(source + "/sub");
    fs::rename(temp / "sub-emptied", source + "/sub");
    EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
    EXPECT_EQ(FolderSnapshot(source), original);
    EXPECT_EQ(FolderSnapshot(victim), victimBefore);
}

// A marker that names the job but not its token, or neither, is left alone: nothing moves.
TEST_F(InPlaceReplacementTest, MarkerWithoutTheJobsTokenIsLeftAlone)
{
    {
        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        FillWorkFolder(source, replacement.WorkDir());
        // Half replaced, and left so: moving back fails too.
        int moves = 0;
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase == "back" || (phase == "in" && moves++ == 2))
                throw std::runtime_error("disk went away");
        });
        EXPECT_THROW(replacement.Commit(), InPlaceReplacement::SourceNotRestoredException);
    }
    const Snapshot half = FolderSnapshot(temp.Path());
    for (const auto& other : {std::make_pair(jobId, std::string("fedcba9876543210fedcba9876543210")),
                              std::make_pair(Uuid::Generate(), token), std::make_pair(jobId, std::string())}) {
        EXPECT_EQ(InPlaceReplacement::Recover(source, other.first, other.second, false),
                  InPlaceReplacement::Recovery::Foreign);
        EXPECT_EQ(FolderSnapshot(temp.Path()), half);
    }
    EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
}

// A replacement killed half way, and then the package path made to name something else: a link to another
// folder, or another folder put in its place. The repair touches neither that folder nor the package under
// its new name, and keeps its marker until the package is back at its path.
TEST_F(InPlaceReplacementTest, RepairLeavesAPackagePathThatNamesAnotherFolderForLater)
{
    const Snapshot original = FolderSnapshot(source);
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "a link to another folder" : "another folder");
        fs::remove_all(source);
        Orvane::Test::MakeInteropSubtitlePackage(source);
        KillAtTheFirstMoveIn();

        // Another folder with files of the package's names.
        const std::string other = temp / (link ? "other-linked" : "other-placed");
        for (const auto& entry : original) {
            if (entry.first.back() == '/')
                continue;
            fs::create_directories(fs::path(other + "/" + entry.first).parent_path());
            std::ofstream(other + "/" + entry.first) << "not the package's";
        }
        const Snapshot otherBefore = FolderSnapshot(other);
        const std::string renamed = temp / "package-renamed";
        fs::rename(source, renamed);
        const Snapshot renamedBefore = FolderSnapshot(renamed);
        if (link)
            fs::create_directory_symlink(other, source);
        else
            fs::rename(other, source);

        EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Deferred);
        EXPECT_EQ(FolderSnapshot(link ? other : source), otherBefore);
        EXPECT_EQ(FolderSnapshot(renamed), renamedBefore);
        EXPECT_FALSE(InPlaceReplacement::FindMarker(source).empty());

        // The package back at its path: the repair undoes the replacement.
        if (link)
            fs::remove(source);
        else
            fs::rename(source, other);
        fs::rename(renamed, source);
        EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
        EXPECT_EQ(FolderSnapshot(source), original);
        EXPECT_EQ(FolderSnapshot(other), otherBefore);
        EXPECT_TRUE(InPlaceReplacement::FindMarker(source).empty());
    }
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
