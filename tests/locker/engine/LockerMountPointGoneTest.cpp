// A drive that holds a package is pulled out and the desktop takes its mount point away (its driver ended, its
// mount unmounted lazily and its folder removed, as the automounter does with a drive unplugged) while an in-place
// encryption commits, or while the look repairs what an interrupted one left: bindfs stands in for the drivers of
// NTFS drives and for network mounts, and exFAT is served by its own FUSE driver. What the program still holds of
// the drive then answers from a mount that no path leads to. The texts name the package as not there or not
// connected, and every folder by the path it has on the drive: none that exists nowhere (the mount's own view of
// it, "/.Film.vantel-original" at the top of the file system, or a folder "(deleted)"), so that each path they
// name is there once the drive is back; where files had begun to move, they say where the files are kept. Once the
// drive is back the look puts the package in order, and tells what its repair did.
#include "support/CommitDriveFixture.h"
#include "support/EncrypterFixture.h"
#include "support/FuseDrive.h"
#include "support/InPlaceRepairFixture.h"
#include "support/KilledReplacement.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::Rename;

// The program's moves and the marker's writes reach the hook before they are made.
ORVANE_TEST_RENAMES_CALL_THE_HOOK()

namespace {

enum class Drive { Bindfs, Exfat };

const char* DriveName(Drive drive) { return drive == Drive::Exfat ? "Exfat" : "Bindfs"; }

void PrintTo(Drive drive, std::ostream* out) { *out << DriveName(drive); }

// The program's renames that an in-place encryption's commit is made of, in their order: the marker written
// (its temporary file renamed into place; twice as the replacement is prepared, once as the commit begins and
// once as it ends), an original moved aside, a new file moved in.
enum class Step { MarkerWritten, MovedAside, MovedIn };

const char* StepName(Step step)
{
    switch (step) {
    case Step::MarkerWritten:
        return "the marker's write";
    case Step::MovedAside:
        return "a move aside";
    case Step::MovedIn:
        return "a move in";
    }
    return "";
}

bool IsSameOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// The absolute paths a text names: each word that begins with "/", without the punctuation that ends a sentence
// or a clause after it.
std::vector<std::string> AbsolutePathsIn(const std::string& text)
{
    std::vector<std::string> paths;
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        if (at != 0 && text[at - 1] != ' ' && text[at - 1] != '(' && text[at - 1] != '"')
            continue;
        std::size_t end = text.find_first_of(" \"\n", at);
        std::string path = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        while (!path.empty() && std::string(".,:;)").find(path.back()) != std::string::npos)
            path.pop_back();
        paths.push_back(path);
        at = end == std::string::npos ? text.size() - 1 : end;
    }
    return paths;
}

class LockerMountPointGoneTest : public Orvane::Test::LockerFixture {
protected:
    // The drive mounted at root, with the package "Film" on it; skips where no such drive can be had here.
    void SetUpDrive(Drive drive)
    {
        using Orvane::Test::FuseDrive;
        _drive = drive == Drive::Exfat ? std::make_unique<FuseDrive>(FuseDrive::Kind::Exfat, temp / "drive.img", root)
                                       : std::make_unique<FuseDrive>(FuseDrive::Kind::Bindfs, temp / "disk", root);
        if (!_drive->Unavailable().empty())
            GTEST_SKIP() << _drive->Unavailable();
        FuseDrive::MoveOnto(Package("Film"), package);
        original = Orvane::Test::FolderSnapshot(package);
    }

    void TearDown() override
    {
        Orvane::Test::SetRenameHook(nullptr);
        _drive.reset();
        LockerFixture::TearDown();
    }

    // The drive pulled out, and its mount point taken away.
    void PullOut() { _drive->PullOutTakingTheMountPoint(); }
    void PlugInAgain() { _drive->PlugInAgain(); }

    // Which of the commit's renames the rename is; nothing for any other of the program's renames (the marks it
    // writes into its folders, a move's fallback where the drive cannot refuse to replace, the encrypter's own).
    std::optional<Step> CommitStepOf(const Rename& rename) const
    {
        if (rename.replacing)
            return rename.from == std::string(".Film.vantel-replace.tmp") &&
                           rename.to == std::string(".Film.vantel-replace")
                       ? std::optional<Step>(Step::MarkerWritten)
                       : std::nullopt;
        if (IsSameOrBelow(rename.fromFolder, package) && IsSameOrBelow(rename.toFolder, aside))
            return Step::MovedAside;
        if (IsSameOrBelow(rename.fromFolder, work) && IsSameOrBelow(rename.toFolder, package))
            return Step::MovedIn;
        return std::nullopt;
    }

    // What the text names of the package and of the paths on the drive, with the drive still away.
    void ExpectNamesThePackageByPathsOnTheDrive(const std::string& text)
    {
        EXPECT_TRUE(text.find(package + " cannot be reached (") != std::string::npos ||
                    text.find(package + " is not there, or its drive is not connected") != std::string::npos)
            << text;
        EXPECT_EQ(text.find(" (deleted)"), std::string::npos) << text;
        const std::vector<std::string> paths = AbsolutePathsIn(text);
        EXPECT_NE(std::find(paths.begin(), paths.end(), package), paths.end()) << text;
        for (const std::string& path : paths)
            EXPECT_TRUE(IsSameOrBelow(path, root)) << path << " is not on the drive: " << text;
    }

    static void ExpectEndsWith(const std::string& text, const std::string& end)
    {
        EXPECT_TRUE(text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0)
            << text << "\ndoes not end with\n" << end;
    }

    // Once the drive is back, every path the text names is there.
    static void ExpectEveryPathThere(const std::string& text)
    {
        for (const std::string& path : AbsolutePathsIn(text))
            EXPECT_TRUE(fs::exists(path)) << path << " is not there: " << text;
    }

    // What the look tells of the package that its repair put back as it was, or encrypted whole.
    std::string UndoneNote() const
    {
        return "The interrupted in-place encryption of " + package + " has been undone: the DCP is as it was before.";
    }
    std::string CompletedNote() const
    {
        return "The interrupted in-place encryption of " + package + " has been completed: the DCP is encrypted.";
    }

    // Nothing of a replacement is left beside the package or inside it.
    void ExpectNothingHidden() const
    {
        EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(package), std::vector<std::string>());
    }

    Orvane::Test::TempDir mountFolder;
    const std::string root = mountFolder / "drive";
    const std::string package = root + "/Film";
    const std::string aside = root + "/.Film.vantel-original";
    const std::string work = root + "/.Film.vantel-encrypted";
    std::map<std::string, std::string> original;

private:
    std::unique_ptr<Orvane::Test::FuseDrive> _drive;
};

struct Row {
    std::string name;
    Drive drive;
    int rename; // the commit's rename (1: the first) that the drive goes before
    Step step;  // what that rename is
    // The commit had begun to move files, and its undo cannot end: the text says where they are kept.
    bool filesKept;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class DriveTakenDuringTheCommit : public LockerMountPointGoneTest, public ::testing::WithParamInterface<Row> {};

// The look at a package whose repair the drive cuts short, on each drive.
class DriveTakenDuringTheLooksRepair : public LockerMountPointGoneTest, public ::testing::WithParamInterface<Drive> {};

} // namespace

TEST_P(DriveTakenDuringTheCommit, FailureNamesPathsOnTheDriveAndTheLookPutsThePackageInOrder)
{
    const Row& row = GetParam();
    SetUpDrive(row.drive);
    if (IsSkipped())
        return;
    auto locker = MakeLocker();
    const Locker::Job job = MakeJob(package, 0x05);
    locker->AddJob(job);
    int renames = 0;
    std::optional<Step> pulledAt;
    Orvane::Test::SetRenameHook([&](const Rename& rename) {
        const std::optional<Step> step = CommitStepOf(rename);
        if (pulledAt || !step || ++renames != row.rename)
            return;
        pulledAt = step;
        PullOut();
    });
    RunQueue(*locker);
    Orvane::Test::SetRenameHook(nullptr);
    ASSERT_TRUE(pulledAt) << "the commit made " << renames << " renames";
    EXPECT_EQ(StepName(*pulledAt), std::string(StepName(row.step)));

    EXPECT_FALSE(Completed(job.id));
    const std::string failure = FailureText(job.id);
    ExpectNamesThePackageByPathsOnTheDrive(failure);
    if (row.filesKept)
        ExpectEndsWith(failure, ". Its original files that are not in it are kept in " + aside +
                                    " and its encrypted files in " + work + ".");

    PlugInAgain();
    ExpectEveryPathThere(failure);
    // The window's intake: the look repairs the package, and shows what it did where a marker recorded the
    // replacement.
    const bool markerLeft = !InPlaceReplacement::FindMarker(package).empty();
    ASSERT_NO_THROW(locker->RepairPackage(package));
    const std::vector<std::string> notes = locker->TakeRepairNotes();
    const bool encrypted = Orvane::LibLocker::Utils::IsDcpEncrypted(package);
    if (encrypted) {
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
    } else {
        EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
    }
    if (markerLeft) {
        EXPECT_EQ(notes, std::vector<std::string>{encrypted ? CompletedNote() : UndoneNote()});
    }
    ExpectNothingHidden();
}

namespace {

// Every rename of the commit, in its order, on each drive (the whole of it on exFAT stays well within a minute).
std::vector<Row> _CommitRenames()
{
    const std::vector<Row> renames = {
        {"01PreparationMarker", Drive::Bindfs, 1, Step::MarkerWritten, false},
        {"02PreparationMarkerWithTheWorkFolder", Drive::Bindfs, 2, Step::MarkerWritten, false},
        {"03CommitMarker", Drive::Bindfs, 3, Step::MarkerWritten, false},
        {"04FirstOriginalAside", Drive::Bindfs, 4, Step::MovedAside, true},
        {"05SecondOriginalAside", Drive::Bindfs, 5, Step::MovedAside, true},
        {"06ThirdOriginalAside", Drive::Bindfs, 6, Step::MovedAside, true},
        {"07FourthOriginalAside", Drive::Bindfs, 7, Step::MovedAside, true},
        {"08FifthOriginalAside", Drive::Bindfs, 8, Step::MovedAside, true},
        {"09LastOriginalAside", Drive::Bindfs, 9, Step::MovedAside, true},
        {"10FirstNewFileIn", Drive::Bindfs, 10, Step::MovedIn, true},
        {"11SecondNewFileIn", Drive::Bindfs, 11, Step::MovedIn, true},
        {"12ThirdNewFileIn", Drive::Bindfs, 12, Step::MovedIn, true},
        {"13FourthNewFileIn", Drive::Bindfs, 13, Step::MovedIn, true},
        {"14FifthNewFileIn", Drive::Bindfs, 14, Step::MovedIn, true},
        {"15LastNewFileIn", Drive::Bindfs, 15, Step::MovedIn, true},
        {"16LastMarker", Drive::Bindfs, 16, Step::MarkerWritten, true},
    };
    std::vector<Row> rows;
    for (const Drive drive : {Drive::Bindfs, Drive::Exfat})
        for (Row row : renames) {
            row.name = DriveName(drive) + row.name;
            row.drive = drive;
            rows.push_back(row);
        }
    return rows;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(Renames, DriveTakenDuringTheCommit, ::testing::ValuesIn(_CommitRenames()),
                         [](const ::testing::TestParamInfo<Row>& info) { return info.param.name; });

TEST_P(DriveTakenDuringTheLooksRepair, FailureNamesWhereTheOriginalsAreAndTheLookRepairsOnceTheDriveIsBack)
{
    SetUpDrive(GetParam());
    if (IsSkipped())
        return;
    // A replacement that no job runs, killed as its first new file was to come in: every original is aside.
    Orvane::Test::KillReplacement(
        package, Orvane::CppUtils::Uuid::Generate(), "0123456789abcdef0123456789abcdef",
        [&](const std::string& workFolder) { Orvane::Test::FillWorkFolder(package, workFolder); }, "in");
    auto locker = MakeLocker();
    std::optional<Rename> pulledAt;
    Orvane::Test::SetRenameHook([&](const Rename& rename) {
        if (pulledAt || rename.replacing)
            return;
        pulledAt = rename;
        PullOut();
    });
    std::string failure;
    try {
        locker->RepairPackage(package);
        ADD_FAILURE() << "the look did not fail";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        failure = error.what();
    }
    Orvane::Test::SetRenameHook(nullptr);
    ASSERT_TRUE(pulledAt) << "the repair moved nothing";
    EXPECT_TRUE(IsSameOrBelow(pulledAt->fromFolder, aside) && IsSameOrBelow(pulledAt->toFolder, package))
        << "the repair's first move was from " << pulledAt->fromFolder << " to " << pulledAt->toFolder;
    ExpectNamesThePackageByPathsOnTheDrive(failure);
    ExpectEndsWith(failure, ". Its original files that are not in it are kept in " + aside + ".");

    PlugInAgain();
    ExpectEveryPathThere(failure);
    ASSERT_NO_THROW(locker->RepairPackage(package));
    EXPECT_EQ(locker->TakeRepairNotes(), std::vector<std::string>{UndoneNote()});
    EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
    ExpectNothingHidden();
}

INSTANTIATE_TEST_SUITE_P(Drives, DriveTakenDuringTheLooksRepair, ::testing::Values(Drive::Bindfs, Drive::Exfat),
                         [](const ::testing::TestParamInfo<Drive>& info) { return std::string(DriveName(info.param)); });
