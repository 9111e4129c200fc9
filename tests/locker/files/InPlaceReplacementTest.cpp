// Replacing a package's files by their encrypted counterparts in place: success, a failure at every move,
// a failed restore, and a process killed between two moves, finished or undone at the next start, also when
// its private folders were removed, renamed away or taken by a folder of the user's meanwhile.
#include "support/EncrypterFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include "engine/DcpVerifier.h"
#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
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

// The queue that the window saved for an in-place job of the package (encryption and upload requested).
std::string SavedInPlaceJob(const Uuid& jobId, const std::string& source, const std::string& token,
                            const char* flags = "21")
{
    std::string escaped;
    for (char ch : source)
        escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
    return "{\"jobs\": [{\"id\": \"" + jobId.ToString() + "\", \"sourcePath\": \"" + escaped + "\", \"flags\": \"" +
           flags + "\", \"replaceToken\": \"" + token + "\"}]}";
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

namespace {

// The entries that one snapshot lacks, or holds with other bytes, than the other.
std::vector<std::string> ChangedEntries(const Snapshot& before, const Snapshot& after)
{
    std::set<std::string> names;
    for (const auto* snapshot : {&before, &after})
        for (const auto& entry : *snapshot)
            names.insert(entry.first);
    std::vector<std::string> changed;
    for (const auto& name : names)
        if (!before.count(name) || !after.count(name) || before.at(name) != after.at(name))
            changed.push_back(name);
    return changed;
}

// The marker as the previous version wrote it: without the identities of the private folders and the files.
void TakeIdentitiesOut(const std::string& marker)
{
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(marker, tree);
    for (const char* key : {"identities", "workFolder", "originalsFolder", "stamps", "contents"})
        tree.erase(key);
    boost::property_tree::write_json(marker, tree);
}

std::pair<dev_t, ino_t> DeviceAndInode(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

// A real package, its real encrypted counterpart (one encryption at the stand-in) and the replacement of the
// one by the other in a child process killed (SIGKILL) at one of its renames; then the next start: an engine
// that loads the queue the window had saved.
class InPlaceRepairTest : public Orvane::Test::EncrypterFixture {
protected:
    void SetUp() override { SetUpIn(temp.Path()); }

    // The package, its private entries and what the user adds beside them lie in the folder.
    void SetUpIn(const std::string& folder)
    {
        base = folder;
        source = base + "/package";
        work = base + "/.package.vantel-encrypted";
        aside = base + "/.package.vantel-original";
        marker = base + "/.package.vantel-replace";
        EncrypterFixture::SetUp();
        Orvane::Test::MakeInteropSubtitlePackage(source);
        original = FolderSnapshot(source);
        fs::create_directory(encrypted);
        Encrypt(source, encrypted);
        for (const auto& file : Orvane::Test::FilesBelow(encrypted)) {
            ++renamesIn;
            renamesAside += fs::exists(source + "/" + file) ? 1 : 0;
        }
    }

    // The package as the fixture made it, and nothing of an earlier round beside it.
    void ResetPackage()
    {
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename().string().rfind("package", 0) == 0 ||
                entry.path().filename().string().rfind(".package", 0) == 0)
                fs::remove_all(entry.path());
        Orvane::Test::MakeInteropSubtitlePackage(source);
    }

    // The folders that a repair left under a name of their own beside the package.
    std::vector<std::string> KeptFolders() const
    {
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(base))
            if (entry.path().filename().string().rfind("package.vantel-kept-", 0) == 0)
                kept.push_back(entry.path().string());
        return kept;
    }

    // Whether some file beside the package (kept, or left under a private name) holds the bytes.
    bool BytesKeptBeside(const std::string& bytes) const
    {
        for (const auto& entry : fs::recursive_directory_iterator(base))
            if (entry.is_regular_file() && entry.path().string().rfind(source + "/", 0) != 0 &&
                Orvane::Test::ReadFileBytes(entry.path().string()) == bytes)
                return true;
        return false;
    }

    // Replaces the package by the encrypted one in a child process killed at the rename of that number (counted
    // over the moves aside, then the moves in), right after Prepare when it is negative, or once the commit is
    // done when it has fewer renames. Returns the phase it was killed in: "encrypting", "aside", "in" or
    // "replaced".
    std::string KillAtRename(int rename, bool throughFinish = false)
    {
        const std::string phaseFile = temp / "killed-in";
        fs::remove(phaseFile);
        const pid_t child = fork();
        if (child == 0) {
            try {
                const auto die = [&](const std::string& phase) {
                    std::ofstream(phaseFile) << phase;
                    raise(SIGKILL);
                };
                InPlaceReplacement replacement(source, jobId, token);
                replacement.Prepare();
                Orvane::Test::CopyTree(encrypted, replacement.WorkDir());
                if (rename < 0)
                    die("encrypting");
                int moves = 0;
                replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
                    if (moves++ == rename)
                        die(phase);
                });
                replacement.Commit();
                if (throughFinish) {
                    replacement.Finish();
                    die("finished");
                }
                die("replaced");
            } catch (...) {
            }
            _exit(1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
        return Orvane::Test::ReadFileText(phaseFile);
    }

    // The next start, with the job saved with these flags. Returns the text of the job's failure; empty when
    // the job was loaded.
    std::string Restart(const char* savedFlags = "21")
    {
        Locker locker("");
        std::string failure;
        locker.SetProgressFunction([&](Locker::ProgressInfo info) {
            if (info.status == Locker::Failed)
                failure = info.text;
        });
        locker.LoadState(SavedInPlaceJob(jobId, source, token, savedFlags));
        EXPECT_EQ(locker.GetJobs().size(), failure.empty() ? 1u : 0u) << failure;
        return failure;
    }

    // One whole package, the source as it was: every file with its bytes, and so every asset its packing list
    // names, with its size and hash, as the verifier finds; and the independent checker too, when asked.
    void ExpectPackageAsItWas(bool independentCheck = true)
    {
        EXPECT_EQ(ChangedEntries(original, FolderSnapshot(source)), std::vector<std::string>());
        Orvane::Test::StageReports reports;
        Orvane::LibLocker::DcpVerifier verifier;
        verifier.SetStatusFunction(reports.Function());
        EXPECT_NO_THROW(verifier.Verify(source, 0));
        if (independentCheck)
            EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
    }

    // Every original, with its bytes, in the package or in the folder of the originals.
    void ExpectNoOriginalLost()
    {
        for (const auto& entry : original) {
            if (entry.first.back() != '/') {
                EXPECT_TRUE(Orvane::Test::ReadFileBytes(source + "/" + entry.first) == entry.second ||
                            Orvane::Test::ReadFileBytes(aside + "/" + entry.first) == entry.second)
                    << entry.first << " is lost";
            }
        }
    }

    std::string base;
    std::string source;
    const std::string encrypted = temp / "encrypted";
    std::string work;
    std::string aside;
    std::string marker;
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    Snapshot original;
    int renamesAside = 0; // the originals the commit moves aside
    int renamesIn = 0;    // the new files it moves in
};

} // namespace

// Killed at each rename of the commit, and the work folder deleted, or renamed away, before the next start
// (one table per way it went): before the last original has gone aside the package's entries of the new files'
// names are the originals. The next start leaves the package whole as it was and the renamed folder as it is.
class InPlaceRepairAtEveryRenameTest : public InPlaceRepairTest, public ::testing::WithParamInterface<bool> {};

TEST_P(InPlaceRepairAtEveryRenameTest, WorkFolderGoneBeforeTheRestartCostsNoOriginal)
{
    const bool renamedAway = GetParam();
    std::map<std::string, int> kills;
    for (int rename = 0;; ++rename) {
        SCOPED_TRACE(rename);
        ResetPackage();
        const std::string phase = KillAtRename(rename);
        ++kills[phase];
        if (phase == "replaced")
            break; // every rename had its turn
        ASSERT_TRUE(phase == "aside" || phase == "in") << phase;
        ASSERT_TRUE(fs::is_directory(work));
        const std::string elsewhere = temp / ("renamed-" + std::to_string(rename));
        Snapshot renamed;
        if (renamedAway) {
            fs::rename(work, elsewhere);
            renamed = FolderSnapshot(elsewhere);
        } else {
            fs::remove_all(work);
        }

        EXPECT_EQ(Restart(), "");
        // The bytes of every file are the fixture's, which the checker takes whole: a run of it per rename
        // would add nothing.
        ExpectPackageAsItWas(false);
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
        if (renamedAway) {
            EXPECT_EQ(ChangedEntries(renamed, FolderSnapshot(elsewhere)), std::vector<std::string>());
        }
    }
    EXPECT_EQ(kills["aside"], renamesAside);
    EXPECT_EQ(kills["in"], renamesIn);
}

INSTANTIATE_TEST_SUITE_P(WorkFolder, InPlaceRepairAtEveryRenameTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RenamedAway" : "Deleted");
                         });

// The work folder removed by the user after a kill, while encrypting or at a move in; the user's next folder
// gets its device and inode number and is renamed under its name: the next start leaves that folder with every
// file, and the package whole.
TEST_F(InPlaceRepairTest, UsersFolderWithTheNumbersOfTheRemovedWorkFolderKeepsItsFiles)
{
    struct Case {
        const char* name;
        int rename;
        const char* phase;
    };
    for (const Case& c : {Case{"killed while encrypting", -1, "encrypting"},
                          Case{"killed at a move in", renamesAside + renamesIn / 2, "in"}}) {
        SCOPED_TRACE(c.name);
        ResetPackage();
        ASSERT_EQ(KillAtRename(c.rename), c.phase);
        const auto removed = DeviceAndInode(work);
        fs::remove_all(work);
        // ext4 gives the number to the next folder made at once; other file systems may never.
        std::string users;
        for (int attempt = 0; attempt < 1000 && users.empty(); ++attempt) {
            const std::string made = temp / ("mine-" + std::to_string(attempt));
            fs::create_directory(made);
            if (DeviceAndInode(made) == removed)
                users = made;
        }
        if (users.empty())
            GTEST_SKIP() << "the file system never gave the removed folder's number to a new folder";
        // The user's own files, some of them named as the package's are.
        Orvane::Test::WriteFileText(users + "/notes.txt", "the user's notes\n");
        for (const auto& file : Orvane::Test::FilesBelow(encrypted))
            Orvane::Test::WriteFileText(users + "/" + fs::path(file).filename().string(), "the user's " + file + "\n");
        const Snapshot usersBefore = FolderSnapshot(users);
        fs::rename(users, work);

        EXPECT_EQ(Restart(), "");
        ASSERT_TRUE(fs::is_directory(work)) << "the user's folder is gone";
        EXPECT_EQ(ChangedEntries(usersBefore, FolderSnapshot(work)), std::vector<std::string>());
        ExpectPackageAsItWas();
    }
}

// A marker without identities, as the previous version wrote it, at a rename in the middle of each phase: the
// private folders are proven the job's by what they hold, and the next start puts the package back whole.
TEST_F(InPlaceRepairTest, MarkerWithoutIdentitiesIsRepairedByWhatTheFoldersHold)
{
    struct Case {
        int rename;
        const char* phase;
    };
    for (const Case& c : {Case{renamesAside / 2, "aside"}, Case{renamesAside + renamesIn / 2, "in"}}) {
        SCOPED_TRACE(c.phase);
        ResetPackage();
        ASSERT_EQ(KillAtRename(c.rename), c.phase);
        TakeIdentitiesOut(marker);

        EXPECT_EQ(Restart(), "");
        ExpectPackageAsItWas();
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
    }
}

// A marker without identities left while encrypting, or after the new package took the source's place: a
// private folder that holds only what the marker lists, each proven by its bytes, goes. Once the new package
// took the source's place, one that holds anything else is left as it is, and the job fails naming it and the
// marker, until the user has removed the folder; while encrypting, when nothing is listed yet, the work folder
// is left under a name of its own, and the package is free for the job.
TEST_F(InPlaceRepairTest, MarkerWithoutIdentitiesRemovesAPrivateFolderOnlyOnProof)
{
    struct Case {
        const char* name;
        int rename;           // -1: while encrypting; else past the last rename
        const char* savedFlags;
        bool usersFile;       // a file the marker does not list in the folder of the originals
        const char* leftFolder; // the folder left and named; empty: none
    };
    for (const Case& c : {Case{"while encrypting: the work folder holds the new files", -1, "21", false, ""},
                          Case{"replaced: the originals' folder holds the originals", 1000, "26", false, ""},
                          Case{"replaced: the originals' folder holds a file of the user's too", 1000, "26", true,
                               ".package.vantel-original"}}) {
        SCOPED_TRACE(c.name);
        ResetPackage();
        KillAtRename(c.rename);
        TakeIdentitiesOut(marker);
        if (c.usersFile)
            Orvane::Test::WriteFileText(aside + "/notes.txt", "the user's notes\n");
        const Snapshot before = FolderSnapshot(temp.Path());
        const Snapshot replaced = FolderSnapshot(encrypted);

        const std::string failure = Restart(c.savedFlags);
        if (*c.leftFolder) {
            const std::string left = temp / c.leftFolder;
            EXPECT_NE(failure.find(left + " may be removed once nothing in it is needed, and then " + marker), std::string::npos)
                << failure;
            EXPECT_EQ(ChangedEntries(before, FolderSnapshot(temp.Path())), std::vector<std::string>());
            // Once the user has removed it, the next start completes the repair.
            fs::remove_all(left);
            EXPECT_EQ(Restart(c.savedFlags), "");
        } else {
            EXPECT_EQ(failure, "");
        }
        EXPECT_EQ(KeptFolders().size(), c.rename < 0 ? 1u : 0u);
        EXPECT_EQ(ChangedEntries(c.rename < 0 ? original : replaced, FolderSnapshot(source)), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
    }
}

// A private folder that is not this user's (here given to another account) is never emptied or removed,
// whether the marker records its identity or not; the package is put back whole. Without the identities the
// new files in the package are not proven the job's: they are moved out into a folder of their own.
TEST_F(InPlaceRepairTest, WorkFolderOfAnotherAccountIsNeitherEmptiedNorRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another account";
    for (const bool identities : {true, false}) {
        SCOPED_TRACE(identities ? "identities recorded" : "identities taken out");
        ResetPackage();
        ASSERT_EQ(KillAtRename(renamesAside + renamesIn / 2), "in");
        if (!identities)
            TakeIdentitiesOut(marker);
        ASSERT_EQ(::chown(work.c_str(), 65534, 65534), 0);
        const Snapshot workBefore = FolderSnapshot(work);

        const std::string failure = Restart();
        ASSERT_TRUE(fs::is_directory(work)) << "the other account's folder is gone";
        EXPECT_EQ(ChangedEntries(workBefore, FolderSnapshot(work)), std::vector<std::string>());
        struct stat status {};
        ASSERT_EQ(::lstat(work.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, 65534u);
        ExpectNoOriginalLost();
        EXPECT_EQ(failure, "");
        ExpectPackageAsItWas();
        EXPECT_EQ(KeptFolders().size(), identities ? 0u : 1u);
    }
}

namespace {

// The bytes of the file with every byte changed: the same size, other contents.
std::string OtherBytesOfTheSameSize(const std::string& path)
{
    std::string bytes = Orvane::Test::ReadFileBytes(path);
    for (char& byte : bytes)
        byte = static_cast<char>(~byte);
    return bytes;
}

// What may prove a file the replacement's: its identity (this file system keeps birth stamps), or only its
// bytes: with a marker of the previous format (written without identities, sizes or hashes), or on a file
// system that keeps no birth stamps (a ramfs mounted for the test).
enum class Proof { Identities, PreviousMarker, FileSystemWithoutBirthStamps };

class InPlaceRepairProofTest : public InPlaceRepairTest, public ::testing::WithParamInterface<Proof> {
protected:
    void SetUp() override
    {
        if (GetParam() != Proof::FileSystemWithoutBirthStamps)
            return SetUpIn(temp.Path());
        const std::string folder = temp / "ramfs";
        fs::create_directory(folder);
        if (::mount("none", folder.c_str(), "ramfs", 0, nullptr) != 0)
            GTEST_SKIP() << "a ramfs cannot be mounted here (" << std::strerror(errno) << "): that needs root";
        mounted = folder;
        SetUpIn(folder);
    }

    void TearDown() override
    {
        if (!mounted.empty())
            ::umount2(mounted.c_str(), MNT_DETACH);
    }

    // Killed at the rename; the marker then is as the previous version wrote it, where that is the case.
    std::string Kill(int rename, bool throughFinish = false)
    {
        const std::string phase = KillAtRename(rename, throughFinish);
        if (GetParam() == Proof::PreviousMarker && fs::exists(marker))
            TakeIdentitiesOut(marker);
        return phase;
    }

    // The first, a middle and the last rename of the moves aside and of the moves in.
    std::vector<int> SampledRenames() const
    {
        return {0, renamesAside / 2, renamesAside - 1, renamesAside, renamesAside + renamesIn / 2,
                renamesAside + renamesIn - 1};
    }

    std::string mounted;
};

std::string ProofName(const ::testing::TestParamInfo<Proof>& info)
{
    switch (info.param) {
    case Proof::Identities:
        return "Identities";
    case Proof::PreviousMarker:
        return "PreviousMarker";
    default:
        return "FileSystemWithoutBirthStamps";
    }
}

// Where only the bytes prove a file.
class InPlaceRepairByContentsTest : public InPlaceRepairProofTest {};

} // namespace

// Killed at a rename of the commit; before the next start the user puts a folder of their own, a copy of the
// package, under the work folder's name. A name proves nothing: the user's folder keeps every file, and the
// package is whole again.
TEST_P(InPlaceRepairProofTest, UsersFolderUnderTheWorkFoldersNameKeepsItsFiles)
{
    const std::string copy = temp / "copy-of-the-package";
    Orvane::Test::MakeInteropSubtitlePackage(copy);
    for (const int rename : SampledRenames()) {
        SCOPED_TRACE(rename);
        ResetPackage();
        const std::string phase = Kill(rename);
        ASSERT_TRUE(phase == "aside" || phase == "in") << phase;
        fs::remove_all(work);
        Orvane::Test::CopyTree(copy, work);
        const Snapshot users = FolderSnapshot(work);

        const std::string failure = Restart();
        SCOPED_TRACE(failure);
        ExpectPackageAsItWas(false);
        EXPECT_FALSE(fs::exists(marker));
        // Under its name still, or under a name of its own beside the package.
        std::vector<std::string> holders = KeptFolders();
        if (fs::exists(work))
            holders.push_back(work);
        EXPECT_TRUE(std::any_of(holders.begin(), holders.end(),
                                [&](const std::string& holder) { return FolderSnapshot(holder) == users; }))
            << "the user's folder is gone";
    }
}

// Killed at a rename of the commit; before the next start the user moves the originals' folder away and puts a
// folder of their own under its name, holding files of the originals' names with other bytes of the same size.
// A name proves nothing: the user's files keep their bytes and none comes into the package. The repair puts the
// package back whole when its originals never left it; otherwise the job fails naming the folder, and the marker
// stays for a later repair.
TEST_P(InPlaceRepairProofTest, UsersFolderUnderTheOriginalsFoldersNameKeepsItsFiles)
{
    const std::string lookalike = base + "/lookalike";
    for (const auto& file : Orvane::Test::FilesBelow(encrypted))
        if (fs::exists(source + "/" + file)) {
            fs::create_directories(fs::path(lookalike + "/" + file).parent_path());
            Orvane::Test::WriteFileText(lookalike + "/" + file, OtherBytesOfTheSameSize(source + "/" + file));
        }
    const Snapshot users = FolderSnapshot(lookalike);
    std::set<std::string> usersBytes;
    for (const auto& entry : users)
        if (entry.first.back() != '/')
            usersBytes.insert(entry.second);
    const std::string movedAway = base + "/originals-moved-away";
    for (const int rename : SampledRenames()) {
        SCOPED_TRACE(rename);
        ResetPackage();
        fs::remove_all(movedAway);
        const std::string phase = Kill(rename);
        ASSERT_TRUE(phase == "aside" || phase == "in") << phase;
        const bool originalsInPlace = ChangedEntries(original, FolderSnapshot(source)).empty();
        fs::rename(aside, movedAway);
        Orvane::Test::CopyTree(lookalike, aside);

        const std::string failure = Restart();
        SCOPED_TRACE(failure);
        for (const auto& entry : FolderSnapshot(source))
            EXPECT_FALSE(usersBytes.count(entry.second)) << entry.first << " in the package is the user's";
        std::vector<std::string> holders = KeptFolders();
        if (fs::exists(aside))
            holders.push_back(aside);
        EXPECT_TRUE(std::any_of(holders.begin(), holders.end(),
                                [&](const std::string& holder) { return FolderSnapshot(holder) == users; }))
            << "the user's folder is gone";
        for (const auto& entry : original) {
            if (entry.first.back() != '/') {
                EXPECT_TRUE(Orvane::Test::ReadFileBytes(source + "/" + entry.first) == entry.second ||
                            Orvane::Test::ReadFileBytes(movedAway + "/" + entry.first) == entry.second)
                    << entry.first << " is lost";
            }
        }
        if (originalsInPlace) {
            EXPECT_EQ(failure, "");
            ExpectPackageAsItWas(false);
            EXPECT_FALSE(fs::exists(marker));
        } else {
            EXPECT_NE(failure.find(aside), std::string::npos) << "the failure does not name the folder";
            EXPECT_TRUE(fs::exists(marker));
        }
    }
}

// Killed while the new files come in; before the next start the user puts other contents of the same size
// under the names of those in the package. Each keeps its bytes, and the package is whole again.
TEST_P(InPlaceRepairProofTest, PackageFilesSwappedForOtherContentsKeepTheirBytes)
{
    for (const int rename : {renamesAside + 1, renamesAside + renamesIn / 2, renamesAside + renamesIn - 1}) {
        SCOPED_TRACE(rename);
        ResetPackage();
        ASSERT_EQ(Kill(rename), "in");
        std::vector<std::string> swapped;
        for (const auto& file : Orvane::Test::FilesBelow(encrypted)) {
            const std::string path = source + "/" + file;
            if (!fs::exists(path) || Orvane::Test::ReadFileBytes(path) != Orvane::Test::ReadFileBytes(encrypted + "/" + file))
                continue;
            swapped.push_back(OtherBytesOfTheSameSize(path));
            Orvane::Test::WriteFileText(path + ".new", swapped.back());
            fs::rename(path + ".new", path);
        }
        ASSERT_FALSE(swapped.empty());

        Restart();
        ExpectPackageAsItWas(false);
        for (const auto& bytes : swapped)
            EXPECT_TRUE(BytesKeptBeside(bytes)) << "a file of the user's is lost";
        EXPECT_FALSE(fs::exists(marker));
    }
}

// Killed while encrypting: the work folder cannot be proven the job's. It is left under a name of its own and
// the package is free: the job is restored, and a new in-place encryption of the package may begin.
TEST_P(InPlaceRepairByContentsTest, KilledWhileEncryptingLeavesNothingStranded)
{
    ASSERT_EQ(Kill(-1), "encrypting");
    const Snapshot left = FolderSnapshot(work);

    EXPECT_EQ(Restart(), "");
    ExpectPackageAsItWas(false);
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    const auto kept = KeptFolders();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(ChangedEntries(left, FolderSnapshot(kept.front())), std::vector<std::string>());
    InPlaceReplacement next(source, Uuid::Generate(), token);
    EXPECT_NO_THROW(next.Prepare());
    next.Discard();
}


// A new file of the package rewritten by the user after the kill keeps its identity; its bytes are not the
// job's, and it is not removed: killed at a move in (the replacement is undone), or once the commit was done
// (the originals then stay, and the failure says where).
TEST_P(InPlaceRepairProofTest, EncryptedFileRewrittenAfterTheKillIsNotRemoved)
{
    struct Case {
        int rename;
        const char* phase;
        const char* savedFlags;
    };
    for (const Case& c : {Case{renamesAside + renamesIn / 2, "in", "21"}, Case{1000, "replaced", "26"}}) {
        SCOPED_TRACE(c.phase);
        ResetPackage();
        ASSERT_EQ(Kill(c.rename), c.phase);
        std::string rewritten;
        std::string path;
        for (const auto& file : Orvane::Test::FilesBelow(encrypted))
            if (fs::exists(source + "/" + file) &&
                Orvane::Test::ReadFileBytes(source + "/" + file) == Orvane::Test::ReadFileBytes(encrypted + "/" + file))
                path = source + "/" + file;
        ASSERT_FALSE(path.empty());
        const auto before = DeviceAndInode(path);
        // A clock tick later, as a user's edit comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rewritten = OtherBytesOfTheSameSize(path);
        {
            std::ofstream(path, std::ios::binary | std::ios::in | std::ios::out) << rewritten;
        }
        ASSERT_EQ(DeviceAndInode(path), before);

        const std::string failure = Restart(c.savedFlags);
        EXPECT_TRUE(Orvane::Test::ReadFileBytes(path) == rewritten || BytesKeptBeside(rewritten))
            << "the rewritten file is gone";
        if (c.savedFlags == std::string("21")) {
            ExpectPackageAsItWas(false);
        } else {
            EXPECT_NE(failure.find("kept in " + aside), std::string::npos) << failure;
            ExpectNoOriginalLost();
        }
    }
}

// Killed while the originals are removed after the replacement; the user then replaces a track file of the
// package. The originals left stay, and the failure says where they are; untouched, the next start finishes.
TEST_P(InPlaceRepairProofTest, KilledWhileRemovingTheOriginalsRemovesTheRestOnlyOnProof)
{
    const int total = renamesAside + renamesIn;
    for (const int removal : {0, renamesAside / 2}) {
        for (const bool replaceTrack : {true, false}) {
            SCOPED_TRACE(std::to_string(removal) + (replaceTrack ? " track replaced" : " untouched"));
            ResetPackage();
            ASSERT_EQ(Kill(total + removal, true), "remove");
            const Snapshot left = FolderSnapshot(aside);
            std::string track;
            for (const auto& file : Orvane::Test::FilesBelow(source))
                if (fs::path(file).extension() == ".mxf")
                    track = source + "/" + file;
            ASSERT_FALSE(track.empty());
            const std::string users = OtherBytesOfTheSameSize(track);
            if (replaceTrack) {
                Orvane::Test::WriteFileText(track + ".new", users);
                fs::rename(track + ".new", track);
            }

            const std::string failure = Restart("26");
            if (replaceTrack) {
                EXPECT_NE(failure.find("kept in " + aside), std::string::npos) << failure;
                EXPECT_EQ(ChangedEntries(left, FolderSnapshot(aside)), std::vector<std::string>());
                EXPECT_EQ(Orvane::Test::ReadFileBytes(track), users);
            } else {
                EXPECT_EQ(failure, "");
                EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
            }
        }
    }
}

// Killed while removing the originals of a job without upload, which is then no longer saved: before a new
// in-place encryption of the package, the replacement of the job that is gone is finished.

INSTANTIATE_TEST_SUITE_P(Proof, InPlaceRepairProofTest,
                         ::testing::Values(Proof::Identities, Proof::PreviousMarker, Proof::FileSystemWithoutBirthStamps),
                         ProofName);
INSTANTIATE_TEST_SUITE_P(Proof, InPlaceRepairByContentsTest,
                         ::testing::Values(Proof::PreviousMarker, Proof::FileSystemWithoutBirthStamps), ProofName);

TEST_F(InPlaceRepairTest, ReplacementOfAJobThatIsGoneIsFinishedBeforeANewOne)
{
    ASSERT_EQ(KillAtRename(renamesAside + renamesIn + 1, true), "remove");
    InPlaceReplacement next(source, Uuid::Generate(), token);
    EXPECT_THROW(next.Prepare(), InPlaceReplacement::NotPossibleException);
    const auto queued = [&](const Uuid& id) { return id != jobId; };
    EXPECT_EQ(InPlaceReplacement::RecoverAbandoned(source, [](const Uuid&) { return true; }),
              InPlaceReplacement::Recovery::None);
    EXPECT_EQ(InPlaceReplacement::RecoverAbandoned(source, queued), InPlaceReplacement::Recovery::Finished);
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    EXPECT_EQ(ChangedEntries(FolderSnapshot(encrypted), FolderSnapshot(source)), std::vector<std::string>());
    EXPECT_NO_THROW(next.Prepare());
    next.Discard();
}

namespace {

// A package in the lower layer of an overlay, as in a container's image: every rename of one of its files or
// folders copies it up, with a new birth time.
class InPlaceOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::string& dir : {lower, upper, layerWork, merged})
            fs::create_directories(dir);
        Orvane::Test::MakeInteropSubtitlePackage(lower + "/package");
        original = FolderSnapshot(lower + "/package");
        if (!_Mount())
            GTEST_SKIP() << "an overlay cannot be mounted here (" << std::strerror(errno) << "): that needs root";
    }

    void TearDown() override
    {
        if (mounted)
            ::umount2(merged.c_str(), MNT_DETACH);
    }

    // The first, a middle and the last move of the moves aside and of the moves in: FillWorkFolder gives every
    // file of the package a new counterpart, and one more.
    std::vector<int> SampledMoves() const
    {
        int files = 0;
        for (const auto& entry : original)
            files += entry.first.back() == '/' ? 0 : 1;
        const int aside = files;
        const int in = files + 1;
        return {0, aside / 2, aside - 1, aside, aside + in / 2, aside + in - 1};
    }

    // The package as the image holds it, and nothing of an earlier round.
    void Reset()
    {
        ::umount2(merged.c_str(), 0);
        mounted = false;
        for (const std::string& dir : {upper, layerWork}) {
            fs::remove_all(dir);
            fs::create_directories(dir);
        }
        ASSERT_TRUE(_Mount()) << std::strerror(errno);
    }

    TempDir temp;
    const std::string lower = temp / "lower";
    const std::string upper = temp / "upper";
    const std::string layerWork = temp / "layer-work";
    const std::string merged = temp / "merged";
    const std::string source = merged + "/package";
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    Snapshot original;
    bool mounted = false;

private:
    bool _Mount()
    {
        const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + layerWork;
        mounted = ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) == 0;
        return mounted;
    }
};

} // namespace

// One move of the commit fails (the first, a middle and the last of each phase): the running process moves back
// everything it moved, whatever the overlay did to the birth times, and the package is whole.
TEST_F(InPlaceOverlayTest, FailedMoveInsideTheCommitLeavesThePackageWhole)
{
    for (const int failAt : SampledMoves()) {
        SCOPED_TRACE(failAt);
        Reset();
        InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        FillWorkFolder(source, replacement.WorkDir());
        int moves = 0;
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase != "back" && moves++ == failAt)
                throw std::runtime_error("disk went away");
        });
        try {
            replacement.Commit();
            ADD_FAILURE() << "committed";
        } catch (const Orvane::CppUtils::OrvaneException& error) {
            EXPECT_EQ(std::string(error.what()), "Failed to replace DCP at package by encrypted DCP: disk went away");
        }
        EXPECT_EQ(FolderSnapshot(source), original);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(merged).empty());
    }
}

// Killed at a move of the commit: the next start undoes the replacement at once, and does not leave it for
// later because the package folder, copied up, has another birth time.
TEST_F(InPlaceOverlayTest, KillInsideTheCommitIsUndoneAtTheNextStart)
{
    for (const int killAt : SampledMoves()) {
        SCOPED_TRACE(killAt);
        Reset();
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            try {
                InPlaceReplacement replacement(source, jobId, token);
                replacement.Prepare();
                FillWorkFolder(source, replacement.WorkDir());
                int moves = 0;
                replacement.SetMoveHook([&](const std::string&, const std::string&) {
                    if (moves++ == killAt)
                        raise(SIGKILL);
                });
                replacement.Commit();
                replacement.SetMoveHook(nullptr);
            } catch (...) {
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
        EXPECT_EQ(InPlaceReplacement::Recover(source, jobId, token, false), InPlaceReplacement::Recovery::Undone);
        EXPECT_EQ(FolderSnapshot(source), original);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(merged).empty());
    }
}
