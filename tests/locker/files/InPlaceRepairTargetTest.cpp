// A replacement killed half way, repaired at the next start: only with the marker of the job's own, only on
// the very package folder it was written for, and never through a link.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::FillWorkFolder;
using Orvane::Test::SavedInPlaceJob;

namespace {

class InPlaceRepairTargetTest : public Orvane::Test::InPlacePackageFixture {};

} // namespace

// A process killed half way; the engine started afterwards with the saved in-place job finishes or undoes it.
TEST_F(InPlaceRepairTargetTest, KilledReplacementIsRepairedWhenTheJobIsLoaded)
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
        locker.LoadState(SavedInPlaceJob(jobId, source, token));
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
TEST_F(InPlaceRepairTargetTest, RepairNeverMovesThroughALink)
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
TEST_F(InPlaceRepairTargetTest, MarkerWithoutTheJobsTokenIsLeftAlone)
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
TEST_F(InPlaceRepairTargetTest, RepairLeavesAPackagePathThatNamesAnotherFolderForLater)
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

// A replacement killed inside its commit (no ASSETMAP left in the package) whose job this engine does not know
// (its saved entry is gone, or it was another program's): the marker is this user's and its job runs nowhere, so
// the user's add repairs the package on the marker's own token, whether the window's look or the add itself
// comes first. The package is as it was, nothing is left beside it, and the job is queued. The user is told what
// the repair did: after the window's look (its notes), else by the job's last report (its note, saved with it).
TEST_F(InPlaceRepairTargetTest, PackageThatAnUnknownJobLeftHalfReplacedIsRepairedAsTheUserAddsIt)
{
    const Snapshot before = FolderSnapshot(temp.Path());
    const std::string told =
        "The interrupted in-place encryption of " + source + " has been undone: the DCP is as it was before.";
    for (const bool lookFirst : {true, false}) {
        SCOPED_TRACE(lookFirst ? "the window's look, then the add" : "the add alone");
        KillAtTheFirstMoveIn();
        ASSERT_FALSE(InPlaceReplacement::FindMarker(source).empty());
        Locker locker("");
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        Locker::Job job;
        job.sourcePath = source;
        // The window shows the notes of its look's repairs before its actions dialog.
        if (lookFirst) {
            ASSERT_NO_THROW(locker.RepairPackage(job.sourcePath));
            EXPECT_EQ(locker.TakeRepairNotes(), std::vector<std::string>{told});
        }
        ASSERT_NO_THROW(locker.AddJob(job));
        EXPECT_EQ(ChangedEntries(before, FolderSnapshot(temp.Path())), std::vector<std::string>());
        EXPECT_EQ(locker.GetJobs().size(), 1u);
        EXPECT_EQ(locker.TakeRepairNotes(), std::vector<std::string>());
        // The add's own repair is told by the job's last report: its note is saved with the job until then.
        boost::property_tree::ptree saved;
        std::istringstream text(locker.SaveState());
        boost::property_tree::read_json(text, saved);
        EXPECT_EQ(saved.get_child("jobs").front().second.get<std::string>("keptNote", ""), lookFirst ? "" : told);
    }
}

// The same with the marker of another account (a shared folder): it is not believed and nothing moves, and the
// package's failure to be read names the marker and the folder that holds the originals, as the package is added
// and as it is looked at before that.
TEST_F(InPlaceRepairTargetTest, PackageThatAnotherAccountLeftHalfReplacedIsNamedWithItsMarkerAndOriginals)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another account";
    KillAtTheFirstMoveIn();
    const std::string marker = temp / ".package.vantel-replace";
    const std::string originals = temp / ".package.vantel-original";
    ASSERT_EQ(::chown(marker.c_str(), 65534, 65534), 0);
    const Snapshot before = FolderSnapshot(temp.Path());

    Locker locker("");
    locker.SetProgressFunction([](Locker::ProgressInfo) {});
    const auto expectNamed = [&](const std::function<void()>& read, const char* what) {
        try {
            read();
            ADD_FAILURE() << what;
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(marker + " records it"), std::string::npos) << text;
            EXPECT_NE(text.find(originals), std::string::npos) << text;
        }
    };
    Locker::Job job;
    job.sourcePath = source;
    expectNamed([&] { locker.AddJob(job); }, "the package was added");
    expectNamed([&] { locker.RepairPackage(source); }, "the package reads as repaired");
    EXPECT_EQ(ChangedEntries(before, FolderSnapshot(temp.Path())), std::vector<std::string>());
    EXPECT_TRUE(locker.GetJobs().empty());
}
