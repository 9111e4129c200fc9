// A replacement killed at a rename, and its private folders removed, renamed away, taken by a folder of the
// user's or given to another account before the next start: the repair removes nothing it cannot prove the
// replacement's, and leaves the package whole.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::DeviceAndInode;
using Orvane::Test::TakeIdentitiesOut;

namespace {

class InPlaceRepairTest : public Orvane::Test::InPlaceRepairFixture {};

// Killed at each rename of the commit, and the work folder deleted, or renamed away, before the next start
// (one table per way it went, each in parts of every PARTS-th rename, so that each stays short on a busy
// machine): before the last original has gone aside the package's entries of the new files' names are the
// originals. The next start leaves the package whole as it was and the renamed folder as it is.
constexpr int PARTS = 4;

// Whether the work folder was renamed away (else deleted), and the part.
class InPlaceRepairAtEveryRenameTest : public InPlaceRepairTest,
                                       public ::testing::WithParamInterface<std::tuple<bool, int>> {};

} // namespace

TEST_P(InPlaceRepairAtEveryRenameTest, WorkFolderGoneBeforeTheRestartCostsNoOriginal)
{
    const bool renamedAway = std::get<0>(GetParam());
    const int part = std::get<1>(GetParam());
    const int renames = renamesAside + renamesIn;
    // Every rename has its turn in one part; past the last one the replacement completes.
    if (part == 0)
        EXPECT_EQ(KillAtRename(renames), "replaced");
    for (int rename = part; rename < renames; rename += PARTS) {
        SCOPED_TRACE(rename);
        ResetPackage();
        const std::string phase = KillAtRename(rename);
        ASSERT_EQ(phase, rename < renamesAside ? "aside" : "in");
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
}

INSTANTIATE_TEST_SUITE_P(WorkFolder, InPlaceRepairAtEveryRenameTest,
                         ::testing::Combine(::testing::Bool(), ::testing::Range(0, PARTS)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "RenamedAway" : "Deleted") + "Part" +
                                    std::to_string(std::get<1>(info.param));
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

// Killed while removing the originals of a job without upload, which is then no longer saved: before a new
// in-place encryption of the package, the replacement of the job that is gone is finished.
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

// Killed as its last new file was to come in, which then came in as the commit moves it: the package reads as the
// encrypted one while the marker, of a job this engine does not know, says the replacement is under way. A new
// in-place encryption undoes that replacement before it reads the package, and so verifies and encrypts the
// package as it was.
TEST_F(InPlaceRepairTest, NewInPlaceEncryptionReadsThePackageAsTheUndoOfAnAbandonedOneLeavesIt)
{
    ASSERT_EQ(KillAtRename(renamesAside + renamesIn - 1), "in");
    std::vector<std::string> left;
    for (const std::string& file : Orvane::Test::FilesBelow(work))
        if (file.find(".vantel-work-") == std::string::npos)
            left.push_back(file);
    ASSERT_EQ(left.size(), 1u);
    fs::rename(fs::path(work) / left[0], fs::path(source) / left[0]);
    ASSERT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));

    const auto done = EncryptInPlace(source);
    EXPECT_EQ(done.status, Locker::Completed) << done.text;
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
}
