// A file system that cannot refuse to replace in a rename (renameat2 with RENAME_NOREPLACE answers EINVAL, as
// NFS and FUSE file systems do), simulated for this program: no rename or move of the replacement's entries
// ever replaces what holds its target, and a repair that must keep a folder under a name of its own still
// does, with the package whole and free again.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"

#include "files/EntryFolder.h"
#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::EntryFolder;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::TempDir;

namespace {

// Whether the simulated file system refuses renames that must not replace.
std::atomic<bool> refuseNoReplace{false};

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

class InPlaceNoReplaceRepairTest : public Orvane::Test::InPlaceRepairFixture {};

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
