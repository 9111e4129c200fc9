// A package whose in-place commit an ext4 drive cut short (every rename on it failing once the ASSETMAP has gone
// aside, as a failing drive leaves it) always has a way on, whatever copy of the drive stood in for it while it
// was away: a sector copy made before the job or after the failure (delivery drives are duplicated sector by
// sector and mount at the same path), at the drive's path during a start or added from another mount point, or
// a file copy on another drive. With the drive itself back, its package added as the window adds it ends
// encrypted whole, and each copy is as its own repair left it. What the engine keeps for a start's own repair
// goes only on the package's stamped identity, which a copy of the folder never shares.
#include "support/CommitDriveFixture.h"
#include "support/EncrypterFixture.h"
#include "support/FuseDrive.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::LoopVolume;

namespace {

bool _IsSameOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

class LockerDriveCopyTest : public Orvane::Test::CommitDriveFixture {
protected:
    void SetUp() override
    {
        CommitDriveFixture::SetUp();
        volume = std::make_unique<LoopVolume>(image, root);
        if (!volume->Unavailable().empty())
            GTEST_SKIP() << volume->Unavailable();
        Orvane::Test::FuseDrive::MoveOnto(Package("Film"), package);
        original = Orvane::Test::FolderSnapshot(package);
    }

    void TearDown() override
    {
        others.clear();
        volume.reset();
        CommitDriveFixture::TearDown();
    }

    // An in-place encryption of the package whose commit the drive cuts short: every rename on it fails with EIO
    // from the moment the commit has moved the ASSETMAP aside. The job fails; its marker stays beside the package
    // with the ASSETMAP aside. Returns the queue as the window stored it last.
    std::string RunUntilTheRenamesFail()
    {
        auto locker = MakeLocker();
        const auto job = MakeJob(package, 0x05);
        locker->AddJob(job);
        std::string stored = locker->SaveState();
        Locker::JobStatus last = Locker::None;
        progress.SetAction([&](const Orvane::Test::Report& report) {
            if (report.status != last) {
                last = report.status;
                stored = locker->SaveState();
            }
        });
        std::atomic<bool> failing{false};
        Orvane::Test::SetFailingRenameHook([&](const Orvane::Test::Rename& rename) {
            if (failing)
                return _IsSameOrBelow(rename.fromFolder, root) ? EIO : 0;
            failing = !rename.replacing && rename.from == std::string("ASSETMAP.xml") &&
                      _IsSameOrBelow(rename.toFolder, root + "/.Film.vantel-original");
            return 0;
        });
        RunQueue(*locker);
        Orvane::Test::SetFailingRenameHook(nullptr);
        progress.EndAction();
        EXPECT_TRUE(failing) << "the commit never moved the ASSETMAP aside";
        EXPECT_NE(FailureText(job.id).find("could not be restored"), std::string::npos) << FailureText(job.id);
        EXPECT_FALSE(InPlaceReplacement::FindMarker(package).empty());
        EXPECT_FALSE(fs::exists(package + "/ASSETMAP.xml"));
        EXPECT_NE(stored.find("pendingRepairs"), std::string::npos) << stored;
        return stored;
    }

    // Another volume, mounted at the folder: from the image given as it is (a sector copy), or a new one.
    LoopVolume& PlugInOther(const std::string& otherImage, const std::string& at, LoopVolume::Image made)
    {
        others.push_back(std::make_unique<LoopVolume>(otherImage, at, LoopVolume::FileSystem::EXT4, made));
        EXPECT_EQ(others.back()->Unavailable(), "");
        return *others.back();
    }

    // Whether the start's own notes tell that the package at the folder has been undone.
    static bool ToldUndone(Locker& engine, const std::string& folder)
    {
        const std::string note = NoteOn(engine.TakeRepairNotes(), folder);
        return note.find(folder + " has been undone") != std::string::npos;
    }

    const std::string image = temp / "drive.img";
    std::unique_ptr<LoopVolume> volume;
    std::vector<std::unique_ptr<LoopVolume>> others;
    std::map<std::string, std::string> original;
};

// What stands in for the package while its drive is away.
enum class Meanwhile {
    SectorCopyBeforeTheJobAtAStart,    // a sector copy made before the job, at the drive's path during a start
    SectorCopyAfterTheFailureAtAStart, // a sector copy made after the failure, at the drive's path during a start
    FileCopyOnAnotherDriveAtAStart,    // cp -a of the drive, hidden entries too, onto another drive at its path
    SectorCopyAfterTheFailureAddedElsewhere, // a sector copy made after the failure, added from another mount point
};

struct Row {
    const char* name;
    Meanwhile meanwhile;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class CopyOfTheDriveMeanwhile : public LockerDriveCopyTest, public ::testing::WithParamInterface<Row> {};

// Whether another program of the user repaired the package before the start that finds it back.
class PackageBackUnderAnotherDeviceNumber : public LockerDriveCopyTest, public ::testing::WithParamInterface<bool> {};

} // namespace

// The program's moves and the marker's writes reach the hook, which fails them as the drive fails.
ORVANE_TEST_RENAMES_CALL_THE_HOOK()

TEST_P(CopyOfTheDriveMeanwhile, DriveBackAddedAgainEncryptsWhole)
{
    const Meanwhile meanwhile = GetParam().meanwhile;
    const std::string copyImage = temp / "copy.img";
    if (meanwhile == Meanwhile::SectorCopyBeforeTheJobAtAStart) {
        volume->Unplug();
        volume->CopySectors(copyImage);
        volume->PlugIn(root);
    }
    std::string stored = RunUntilTheRenamesFail();
    volume->Unplug();
    // Where the copy is looked at in the end, and at what path it stood in for the package.
    const std::string copyMount = temp / "copy";
    std::string copyAt = root;
    switch (meanwhile) {
    case Meanwhile::SectorCopyBeforeTheJobAtAStart:
    case Meanwhile::SectorCopyAfterTheFailureAtAStart: {
        if (meanwhile == Meanwhile::SectorCopyAfterTheFailureAtAStart)
            volume->CopySectors(copyImage);
        PlugInOther(copyImage, root, LoopVolume::Image::Existing);
        auto start = Start(stored);
        EXPECT_EQ(ToldUndone(*start, package), meanwhile == Meanwhile::SectorCopyAfterTheFailureAtAStart);
        stored = start->SaveState();
        break;
    }
    case Meanwhile::FileCopyOnAnotherDriveAtAStart: {
        // The drive read elsewhere, its folder copied with everything in it onto another drive.
        const std::string reading = temp / "reading";
        volume->PlugIn(reading);
        LoopVolume& other = PlugInOther(temp / "other.img", root, LoopVolume::Image::Made);
        ASSERT_EQ(Orvane::Test::RunCommand("cp -a " + Orvane::Test::ShellQuote(reading) + "/. " +
                                           Orvane::Test::ShellQuote(root) + "/"),
                  0);
        volume->Unplug();
        auto start = Start(stored);
        EXPECT_TRUE(ToldUndone(*start, package));
        stored = start->SaveState();
        // The copy is not the package: its repair leaves the package's own repair to the next start.
        EXPECT_NE(stored.find("pendingRepairs"), std::string::npos) << stored;
        other.MoveTo(copyMount);
        volume->PlugIn(root);
        auto next = Start(stored);
        EXPECT_TRUE(ToldUndone(*next, package));
        stored = next->SaveState();
        volume->Unplug();
        copyAt.clear();
        break;
    }
    case Meanwhile::SectorCopyAfterTheFailureAddedElsewhere: {
        volume->CopySectors(copyImage);
        PlugInOther(copyImage, copyMount, LoopVolume::Image::Existing);
        auto start = Start(stored);
        start->TakeRepairNotes();
        ASSERT_NO_THROW(start->RepairPackage(copyMount + "/Film"));
        // The window tells what the look's repair did.
        EXPECT_TRUE(ToldUndone(*start, copyMount + "/Film"));
        stored = start->SaveState();
        copyAt.clear();
        break;
    }
    }
    if (!copyAt.empty())
        others.back()->MoveTo(copyMount);
    volume->PlugIn(root);
    auto engine = Start(stored);
    progress.Clear();
    ExpectAddedAgainEncryptsWhole(*engine);
    // The copy stood in as a whole package, and its own repair, where it had one, left it as it was.
    EXPECT_EQ(Orvane::Test::FolderSnapshot(copyMount + "/Film"), original);
    EXPECT_EQ(Orvane::Test::HiddenEntries(copyMount), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CopyOfTheDriveMeanwhile,
    ::testing::Values(Row{"SectorCopyBeforeTheJobAtAStart", Meanwhile::SectorCopyBeforeTheJobAtAStart},
                      Row{"SectorCopyAfterTheFailureAtAStart", Meanwhile::SectorCopyAfterTheFailureAtAStart},
                      Row{"FileCopyOnAnotherDriveAtAStart", Meanwhile::FileCopyOnAnotherDriveAtAStart},
                      Row{"SectorCopyAfterTheFailureAddedElsewhere", Meanwhile::SectorCopyAfterTheFailureAddedElsewhere}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The package's stamped identity decides what the engine keeps for a start's own repair: another folder at the
// package's path, with other birth stamps and nothing of the job's, keeps it; the package itself, remounted
// under another device number, settles it, whether the start repairs it or another program already has.
TEST_P(PackageBackUnderAnotherDeviceNumber, SettlesWhatAnotherFolderAtItsPathKept)
{
    const bool repairedElsewhere = GetParam();
    struct stat before {};
    ASSERT_EQ(::stat(root.c_str(), &before), 0);
    std::string stored = RunUntilTheRenamesFail();
    volume->Unplug();
    LoopVolume& other = PlugInOther(temp / "other.img", root, LoopVolume::Image::Made);
    fs::copy(Package("Other"), package, fs::copy_options::recursive);
    const auto otherBefore = Orvane::Test::FolderSnapshot(package);
    {
        auto start = Start(stored);
        start->TakeRepairNotes();
        stored = start->SaveState();
    }
    EXPECT_NE(stored.find("pendingRepairs"), std::string::npos) << "another folder settled the package's repair";
    EXPECT_EQ(Orvane::Test::FolderSnapshot(package), otherBefore);
    // The other drive keeps its loop device, so that the drive comes back under another number.
    other.MoveTo(temp / "other");
    volume->PlugIn(root);
    struct stat after {};
    ASSERT_EQ(::stat(root.c_str(), &after), 0);
    ASSERT_NE(after.st_dev, before.st_dev) << "the drive came back under its device number";
    if (repairedElsewhere) {
        auto anotherProgram = MakeLocker();
        ASSERT_NO_THROW(anotherProgram->RepairPackage(package));
        EXPECT_TRUE(ToldUndone(*anotherProgram, package));
        EXPECT_EQ(anotherProgram->SaveState(), "");
    }
    auto start = Start(stored);
    EXPECT_EQ(ToldUndone(*start, package), !repairedElsewhere);
    EXPECT_EQ(start->SaveState(), "");
    EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Rows, PackageBackUnderAnotherDeviceNumber, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "RepairedByAnotherProgram" : "RepairedByTheStart");
                         });
