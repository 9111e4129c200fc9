// What proves a file or a folder the replacement's own at the next start: its identity, or only its bytes
// (a marker of the previous format, a file system without birth stamps). Whatever the user put under a name
// of the replacement's keeps its bytes, and the package is whole again or the failure says where its
// originals are.
#include "support/InPlaceRepairFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <LibLocker/FailureCause.h>

#include <TestPaths.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/mount.h>
#include <thread>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::ChangedEntries;
using Orvane::Test::FolderSnapshot;
using Orvane::Test::Snapshot;
using Orvane::Test::DeviceAndInode;
using Orvane::Test::OtherBytesOfTheSameSize;
using Orvane::Test::TakeIdentitiesOut;

namespace {

class InPlaceRepairTest : public Orvane::Test::InPlaceRepairFixture {};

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
        const bool originalsInPlace = std::all_of(original.begin(), original.end(), [&](const auto& entry) {
            return entry.first.back() == '/' || Orvane::Test::ReadFileBytes(source + "/" + entry.first) == entry.second;
        });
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

// Killed while encrypting, where no birth stamp proves the work folder: its mark, which only the marker names,
// proves it the job's, and it goes with the job's partial output. A marker of the previous format names no mark:
// the folder is left under a name of its own, which the restored job's last report names with its size.
// Either way the package is free: the job is restored, and a new in-place encryption of the package may begin.
TEST_P(InPlaceRepairByContentsTest, KilledWhileEncryptingLeavesNothingStrandedOrUnnamed)
{
    ASSERT_EQ(Kill(-1), "encrypting");
    const Snapshot left = FolderSnapshot(work);
    const bool previousMarker = GetParam() == Proof::PreviousMarker;

    Orvane::Test::ProgressLog log;
    auto locker = SignedInLocker(log);
    locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token));
    ASSERT_EQ(locker->GetJobs().size(), 1u);
    ExpectPackageAsItWas(false);
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    const auto kept = KeptFolders();
    ASSERT_EQ(kept.size(), previousMarker ? 1u : 0u);
    if (previousMarker) {
        EXPECT_EQ(ChangedEntries(left, FolderSnapshot(kept.front())), std::vector<std::string>());
        std::uint64_t bytes = 0;
        for (const auto& entry : fs::recursive_directory_iterator(kept.front()))
            bytes += entry.is_regular_file() ? entry.file_size() : 0;
        RunQueue(*locker, log);
        const Orvane::Test::Report last = LastReportOf(log, jobId);
        EXPECT_EQ(last.status, Locker::Completed);
        const std::string text = last.text;
        EXPECT_NE(text.find(kept.front() + " (" + Orvane::LibLocker::FailureCause::FormatSize(bytes) + ")"),
                  std::string::npos)
            << text;
    }
    InPlaceReplacement next(source, Uuid::Generate(), token);
    EXPECT_NO_THROW(next.Prepare());
    next.Discard();
}

// Killed once the new files were all in place; before the next start the originals' folder is deleted and a
// track file of the package rewritten with other bytes. The job is not done: its failure names the file, and
// the marker stays. Untouched, the same start finishes the job.
TEST_P(InPlaceRepairProofTest, CompletedReplacementIsDoneOnlyOverTheFilesItWrote)
{
    for (const bool rewritten : {true, false}) {
        SCOPED_TRACE(rewritten ? "a track file rewritten" : "untouched");
        ResetPackage();
        ASSERT_EQ(Kill(1000), "replaced");
        fs::remove_all(aside);
        std::string track;
        for (const auto& file : Orvane::Test::FilesBelow(encrypted))
            if (fs::path(file).extension() == ".mxf")
                track = file;
        ASSERT_FALSE(track.empty());
        if (rewritten) {
            // A clock tick later, as a user's copy comes.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::string bytes = OtherBytesOfTheSameSize(source + "/" + track);
            std::ofstream(source + "/" + track, std::ios::binary | std::ios::in | std::ios::out) << bytes;
        }

        for (const char* flags : {"26", "21"}) {
            SCOPED_TRACE(flags);
            const std::string failure = Restart(flags);
            if (rewritten) {
                EXPECT_NE(failure.find("(" + track + " is not)"), std::string::npos) << failure;
                EXPECT_NE(failure.find(marker), std::string::npos) << failure;
                EXPECT_TRUE(fs::exists(marker));
            } else {
                EXPECT_EQ(failure, "");
            }
        }
        if (!rewritten) {
            EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
            EXPECT_EQ(ChangedEntries(FolderSnapshot(encrypted), FolderSnapshot(source)), std::vector<std::string>());
        }
    }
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

// Killed while the new files come in (every original aside); the user then deletes the package and copies
// another package in at its name, a folder that a file system without birth stamps gives the old folder's
// number. That folder is not the package: the repair leaves it and the originals as they are, and the job's
// failure names the marker and the originals' folder and says what to do. Done so, the folder encrypts in place.
TEST_F(InPlaceRepairTest, UsersNewFolderWithThePackagesNumberIsLeftAlone)
{
    ASSERT_EQ(KillAtRename(renamesAside), "in");
    fs::remove_all(source);
    Orvane::Test::CopyTree(Orvane::Test::SharedPath("fixtures/dcp/smpte-plain"), source);
    // The marker as such a file system wrote it: the folder by its numbers alone, which the new folder now has.
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(marker, tree);
    const auto numbers = DeviceAndInode(source);
    tree.put("folder", std::to_string(numbers.first) + ":" + std::to_string(numbers.second));
    tree.get_child("identities").erase("folder");
    boost::property_tree::write_json(marker, tree);
    const Snapshot users = FolderSnapshot(source);
    const Snapshot originals = FolderSnapshot(aside);
    const Snapshot encrypted = FolderSnapshot(work);

    Orvane::Test::ProgressLog log;
    auto locker = SignedInLocker(log);
    locker->LoadState(Orvane::Test::SavedInPlaceJob(jobId, source, token, "5"));
    RunQueue(*locker, log);
    const auto last = LastReportOf(log, jobId);
    EXPECT_EQ(last.status, Locker::Failed);
    for (const std::string& named : {marker, aside, work, source + " is not the folder that it was replacing"})
        EXPECT_NE(last.text.find(named), std::string::npos) << named << " is not in: " << last.text;
    EXPECT_EQ(ChangedEntries(users, FolderSnapshot(source)), std::vector<std::string>());
    EXPECT_EQ(ChangedEntries(originals, FolderSnapshot(aside)), std::vector<std::string>());
    EXPECT_EQ(ChangedEntries(encrypted, FolderSnapshot(work)), std::vector<std::string>());
    EXPECT_EQ(KeptFolders(), std::vector<std::string>());

    for (const std::string& removed : {aside, work, marker})
        fs::remove_all(removed);
    const auto done = EncryptInPlace(source);
    EXPECT_EQ(done.status, Locker::Completed) << done.text;
    EXPECT_EQ(Orvane::Test::HiddenEntries(base), std::vector<std::string>());
    EXPECT_EQ(KeptFolders(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Proof, InPlaceRepairProofTest,
                         ::testing::Values(Proof::Identities, Proof::PreviousMarker, Proof::FileSystemWithoutBirthStamps),
                         ProofName);
INSTANTIATE_TEST_SUITE_P(Proof, InPlaceRepairByContentsTest,
                         ::testing::Values(Proof::PreviousMarker, Proof::FileSystemWithoutBirthStamps), ProofName);
