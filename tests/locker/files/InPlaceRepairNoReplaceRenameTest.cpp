// A file system that cannot refuse to replace in a rename (renameat2 with RENAME_NOREPLACE answers EINVAL, as
// NFS and FUSE file systems do), simulated for this program: no rename or move of the replacement's entries
// ever replaces what holds its target, and a repair that must keep a folder under a name of its own still
// does, with the package whole and free again.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include "files/EntryFolder.h"
#include "files/InPlaceReplacement.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Locker.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::EntryFolder;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::FailureCause;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::TempDir;

namespace {

// Whether the simulated file system refuses renames that must not replace.
std::atomic<bool> refuseNoReplace{false};

// A process other than the test's is killed at its rename onto a place it took (the marker's writes, whose
// temporary files end in ".tmp", not counted) of this number, once the place is taken; negative: never.
std::atomic<pid_t> testProcess{0};
std::atomic<int> killAtPlaceRename{-1};
std::atomic<int> placeRenames{0};
// A process other than the test's is killed right after it made a folder to keep a file in.
std::atomic<bool> killAtKeptFolder{false};

bool _IsTemporary(const char* name)
{
    const std::string text(name);
    return text.size() > 4 && text.compare(text.size() - 4, 4, ".tmp") == 0;
}

struct RefusingRenames {
    explicit RefusingRenames(bool refuse) { refuseNoReplace = refuse; }
    ~RefusingRenames() { refuseNoReplace = false; }
};

} // namespace

// The program's renames reach this definition before the C library's.
extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept
{
    if (refuseNoReplace && (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));
}

// The rename that follows the taking of a place where renames cannot refuse to replace.
extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept
{
    if (killAtPlaceRename >= 0 && ::getpid() != testProcess && !_IsTemporary(from) &&
        placeRenames++ == killAtPlaceRename)
        raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 0));
}

extern "C" int mkdirat(int fd, const char* path, mode_t mode) noexcept
{
    const int made = static_cast<int>(::syscall(SYS_mkdirat, fd, path, mode));
    if (made == 0 && killAtKeptFolder && ::getpid() != testProcess && std::strstr(path, ".vantel-kept-") != nullptr)
        raise(SIGKILL);
    return made;
}

// Whatever holds the target (a file, a folder with a file, an empty folder, a link), a rename to a free name and
// a move leave both entries as they were: the rename says the name is taken, the move fails. Into a free place
// both go through. So on a file system that refuses, and on one that does not.
TEST(InPlaceNoReplaceRenameTest, RenamesAndMovesNeverReplaceWhatHoldsTheirTarget)
{
    struct Row {
        const char* name;
        std::function<void(const std::string& target)> occupy; // empty: the target is free
    };
    const std::vector<Row> rows = {
        {"free", nullptr},
        {"a file", [](const std::string& target) { Orvane::Test::WriteFileText(target, "the user's\n"); }},
        {"a folder with a file",
         [](const std::string& target) {
             fs::create_directories(target);
             Orvane::Test::WriteFileText(target + "/notes.txt", "the user's\n");
         }},
        {"an empty folder", [](const std::string& target) { fs::create_directories(target); }},
        {"a link", [](const std::string& target) { fs::create_symlink("elsewhere", target); }},
    };
    for (const bool refuse : {true, false}) {
        const RefusingRenames simulation(refuse);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (refuse ? ", renames that must not replace refused" : ""));
            TempDir temp;
            fs::create_directories(temp / "kept-work/sub");
            Orvane::Test::WriteFileText(temp / "kept-work/sub/video.mxf", "encrypted\n");
            fs::create_directories(temp / "package");
            Orvane::Test::WriteFileText(temp / "package/video.mxf", "original\n");
            fs::create_directories(temp / "aside");
            if (row.occupy) {
                row.occupy(temp / "kept-elsewhere");
                row.occupy(temp / "aside/video.mxf");
            }
            const Snapshot before = FolderSnapshot(temp.Path());
            const EntryFolder holder = EntryFolder::Open(temp.Path());

            const bool renamed = holder.RenameToFreeName("kept-work", "kept-elsewhere");
            bool moved = true;
            try {
                holder.Sub("package").Move("video.mxf", holder.Sub("aside"), "video.mxf");
            } catch (const EntryFolder::Exception& error) {
                moved = false;
                EXPECT_EQ(error.Code(), EEXIST) << error.what();
            }

            EXPECT_EQ(renamed, !row.occupy);
            EXPECT_EQ(moved, !row.occupy);
            if (row.occupy) {
                EXPECT_EQ(ChangedEntries(before, FolderSnapshot(temp.Path())), std::vector<std::string>());
            } else {
                EXPECT_EQ(Orvane::Test::ReadFileText(temp / "kept-elsewhere/sub/video.mxf"), "encrypted\n");
                EXPECT_EQ(Orvane::Test::ReadFileText(temp / "aside/video.mxf"), "original\n");
                EXPECT_FALSE(fs::exists(temp / "kept-work"));
                EXPECT_FALSE(fs::exists(temp / "package/video.mxf"));
            }
        }
    }
}

namespace {

class InPlaceNoReplaceRepairTest : public Orvane::Test::InPlaceRepairFixture {
protected:
    // The job's repair in a child process, which the kill switches may end.
    void RepairInAChild()
    {
        const pid_t child = fork();
        if (child == 0) {
            try {
                InPlaceReplacement::Recover(source, jobId, token, false);
            } catch (...) {
            }
            _exit(0);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
    }
};

constexpr int KILL_PARTS = 4;

// Whether the kill comes once the move took its place (else before the move), and the part.
class InPlaceNoReplaceKillsAtEveryMoveTest : public InPlaceNoReplaceRepairTest,
                                             public ::testing::WithParamInterface<std::tuple<bool, int>> {};

} // namespace

// Killed while encrypting, with a marker of the previous format, which cannot prove the work folder the job's:
// the repair keeps it under a free name of its own, the package is as it was, the marker gone, and a new
// in-place encryption of the package may begin.
TEST_F(InPlaceNoReplaceRepairTest, RepairThatMustKeepAFolderKeepsItUnderAFreeName)
{
    const RefusingRenames simulation(true);
    ASSERT_EQ(KillAtRename(-1), "encrypting");
    Orvane::Test::TakeIdentitiesOut(marker);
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

// Killed at every move of the commit, aside and in: before the move, or once the move took its place and before
// the file came; then, or not, the repair itself killed so too, at its first move and again at its second,
// before the start that repairs for good. No place taken is taken for an original or a user's file: the package is whole
// with every original's bytes, and nothing is left beside it, no folder kept among it. A new in-place
// encryption of the package then completes. One table for kills before the move and one for kills with its
// place taken, each in parts of every KILL_PARTS-th move, so that each stays short on a busy machine.
TEST_P(InPlaceNoReplaceKillsAtEveryMoveTest, LeaveThePackageWholeAndNothingBeside)
{
    const bool placeTaken = std::get<0>(GetParam());
    const int part = std::get<1>(GetParam());
    const RefusingRenames simulation(true);
    testProcess = ::getpid();
    const int moves = renamesAside + renamesIn;
    const auto killedAtPlace = [&](int rename, const std::function<void()>& run) {
        killAtPlaceRename = rename;
        placeRenames = 0;
        run();
        killAtPlaceRename = -1;
    };
    for (int move = part; move < moves; move += KILL_PARTS) {
        // A kill before the move takes no place; the repair's own kills do.
        for (const int repairKills : placeTaken ? std::vector<int>{0, 2} : std::vector<int>{2}) {
            SCOPED_TRACE("killed at move " + std::to_string(move) + (placeTaken ? " with its place taken" : "") +
                         ", then the repair killed " + std::to_string(repairKills) + " times");
            ResetPackage();
            if (placeTaken)
                killedAtPlace(move, [&] { KillAtRename(moves); });
            else
                ASSERT_NE(KillAtRename(move), "replaced");
            ASSERT_TRUE(fs::exists(marker));
            for (int kill = 0; kill < repairKills; ++kill)
                killedAtPlace(kill, [&] { RepairInAChild(); });

            EXPECT_EQ(Restart(), "");
            EXPECT_EQ(ChangedEntries(original, FolderSnapshot(source)), std::vector<std::string>());
            EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
            EXPECT_EQ(KeptFolders(), std::vector<std::string>());
            if (HasFailure())
                return;
        }
    }
    ExpectPackageAsItWas();
    const auto done = EncryptInPlace(source);
    EXPECT_EQ(done.status, Locker::Completed) << done.text;
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    EXPECT_EQ(KeptFolders(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Kills, InPlaceNoReplaceKillsAtEveryMoveTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, KILL_PARTS)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "PlaceTaken" : "BeforeTheMove") + "Part" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Killed at the first move in, with a file of the user's put where an original was: the repair must keep that
// file in a folder of its own, as the work folder still holds the new file of its name. The repair is killed
// right after it made that folder, or at its move into it, or both, before the repair that ends. The package is
// whole with every original's bytes, and the user's file is whole in one kept folder, which the note names with
// its size: no other folder is left beside the package.
TEST_F(InPlaceNoReplaceRepairTest, RepairKilledAsItKeepsAUsersFileKeepsItInOneFolderNamed)
{
    const RefusingRenames simulation(true);
    testProcess = ::getpid();
    enum class Kill { AtKeptFolder, AtMoveIntoIt };
    struct Row {
        const char* name;
        std::vector<Kill> kills;
    };
    const std::vector<Row> rows = {
        {"killed once the kept folder was made", {Kill::AtKeptFolder}},
        {"killed at the move into the kept folder", {Kill::AtMoveIntoIt}},
        {"killed at both, one repair after the other", {Kill::AtKeptFolder, Kill::AtMoveIntoIt}},
    };
    // The deepest original that a new file replaces: the way to it is made in the kept folder too.
    std::string usersFile;
    for (const auto& file : Orvane::Test::FilesBelow(encrypted))
        if (original.count(file) && std::count(file.begin(), file.end(), '/') >=
                                        std::count(usersFile.begin(), usersFile.end(), '/'))
            usersFile = file;
    ASSERT_FALSE(usersFile.empty());
    const std::string usersBytes = "the user's " + usersFile + "\n";
    const auto namesBeside = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(base))
            names.insert(entry.path().filename().string());
        return names;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetPackage();
        ASSERT_EQ(KillAtRename(renamesAside), "in");
        std::set<std::string> beside = namesBeside();
        Orvane::Test::WriteFileText(source + "/" + usersFile, usersBytes);
        for (const Kill kill : row.kills) {
            killAtKeptFolder = kill == Kill::AtKeptFolder;
            killAtPlaceRename = kill == Kill::AtMoveIntoIt ? 0 : -1;
            placeRenames = 0;
            RepairInAChild();
            killAtKeptFolder = false;
            killAtPlaceRename = -1;
        }

        // The job's drive came back at another path: the window's repair of the package ends it.
        Locker locker("");
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        locker.LoadState(Orvane::Test::SavedInPlaceJob(jobId, temp / "drive-before/package", token));
        EXPECT_NO_THROW(locker.RepairPackage(source));
        EXPECT_EQ(ChangedEntries(original, FolderSnapshot(source)), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
        const auto kept = KeptFolders();
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(Orvane::Test::FilesBelow(kept.front()), std::vector<std::string>{usersFile});
        EXPECT_EQ(Orvane::Test::ReadFileText(kept.front() + "/" + usersFile), usersBytes);
        const auto notes = locker.TakeRepairNotes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_NE(notes.front().find(kept.front() + " (" + FailureCause::FormatSize(usersBytes.size()) + ")"),
                  std::string::npos)
            << notes.front();
        beside.insert(fs::path(kept.front()).filename().string());
        beside.erase(fs::path(work).filename().string());
        beside.erase(fs::path(aside).filename().string());
        beside.erase(fs::path(marker).filename().string());
        beside.erase(".package.vantel-lock");
        EXPECT_EQ(namesBeside(), beside);
        if (HasFailure())
            return;
    }
}
