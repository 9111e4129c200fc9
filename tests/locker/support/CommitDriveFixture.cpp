/*
 * Supports tests that pull a drive out in the middle of an in-place encryption's commit. A
 * process-wide hook, called through BeforeRename before each rename, lets a test watch renames or
 * return a value for them. RunUntilTheDriveGoes uses it to count originals moved aside and new
 * files moved in, pulls the FUSE drive at the chosen moment, and saves the locker state at each
 * status change so Start can reload it later. Drives are bindfs over the disk folder or an exFAT
 * image, and are swapped by PlugInAgain and PlugInAnotherDrive; TearDown clears the hook before
 * dropping them.
 */
#include "support/CommitDriveFixture.h"

#include "support/EncrypterFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <future>
#include <mutex>

namespace fs = std::filesystem;

namespace Orvane::Test {

using LibLocker::InPlaceReplacement;
using LibLocker::Locker;

namespace {

// Guards the hook only; BeforeRename copies it under the lock and calls the copy outside, so a
// hook may call SetRenameHook without deadlocking.
std::mutex renameHookMutex;
std::function<int(const Rename&)> beforeRename;

// Turns a directory descriptor into a path through its /proc/self link, or the cwd link for
// AT_FDCWD; empty if readlink fails.
std::string _FolderOf(int fd)
{
    char path[PATH_MAX] = {};
    const std::string link = fd == AT_FDCWD ? std::string("/proc/self/cwd") : "/proc/self/fd/" + std::to_string(fd);
    const ssize_t length = ::readlink(link.c_str(), path, sizeof(path) - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Matches on a folder boundary: "/a/b" is below "/a", but "/ab" is not.
bool _IsSameOrBelow(const std::string& path, const std::string& folder)
{
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

} // namespace

// Returns the hook's value, or 0 when no hook is set or the hook throws; a throw is recorded as a
// test failure.
int BeforeRename(int fromFd, const char* from, int toFd, const char* to, bool replacing) noexcept
{
    std::function<int(const Rename&)> hook;
    {
        std::lock_guard<std::mutex> lock(renameHookMutex);
        hook = beforeRename;
    }
    if (!hook)
        return 0;
    // Inside the program's system calls nothing may leave by an exception.
    try {
        return hook(Rename{_FolderOf(fromFd), from, _FolderOf(toFd), to, replacing});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "the rename hook failed: " << error.what();
    } catch (...) {
        ADD_FAILURE() << "the rename hook failed";
    }
    return 0;
}

void SetRenameHook(std::function<void(const Rename&)> hook)
{
    // Turns a void hook into one that returns 0; a null hook clears it.
    SetFailingRenameHook(hook ? [hook = std::move(hook)](const Rename& rename) {
        hook(rename);
        return 0;
    } : std::function<int(const Rename&)>());
}

void SetFailingRenameHook(std::function<int(const Rename&)> hook)
{
    std::lock_guard<std::mutex> lock(renameHookMutex);
    beforeRename = std::move(hook);
}

void CommitDriveFixture::SetUpDrive(bool exfat)
{
    // exFAT mounts an image file under temp; otherwise bindfs mounts the disk folder. Both are
    // mounted at root, and the test is skipped when the mount cannot be made.
    _drive = exfat ? std::make_unique<FuseDrive>(FuseDrive::Kind::Exfat, temp / "drive.img", root)
                   : std::make_unique<FuseDrive>(FuseDrive::Kind::Bindfs, disk, root);
    if (!_drive->Unavailable().empty())
        GTEST_SKIP() << _drive->Unavailable();
    FuseDrive::MoveOnto(Package("Film"), package);
}

void CommitDriveFixture::TearDown()
{
    SetRenameHook(nullptr);
    _otherDrive.reset();
    _drive.reset();
    LockerFixture::TearDown();
}

void CommitDriveFixture::PullOut() { _drive->PullOut(); }

void CommitDriveFixture::PlugInAgain()
{
    // After PlugInAnotherDrive, the other drive is dropped and a fresh bindfs mount of the disk
    // folder takes root again.
    if (!_otherDrive) {
        _drive->PlugInAgain();
        return;
    }
    _otherDrive.reset();
    _drive = std::make_unique<FuseDrive>(FuseDrive::Kind::Bindfs, disk, root);
    ASSERT_EQ(_drive->Unavailable(), "");
}

void CommitDriveFixture::PlugInAnotherDrive(const std::string& folder)
{
    // The dead mount of the drive is taken away first (a bindfs drive: its contents stay in the disk folder).
    ASSERT_TRUE(fs::exists(disk)) << "another drive takes the place of a bindfs drive";
    _drive.reset();
    _otherDrive = std::make_unique<FuseDrive>(FuseDrive::Kind::Bindfs, folder, root);
    ASSERT_EQ(_otherDrive->Unavailable(), "");
}

std::string CommitDriveFixture::RunUntilTheDriveGoes(Moment moment, Ending ending, Locker::Job& job)
{
    auto locker = MakeLocker();
    // stored starts as the state just after AddJob.
    job = MakeJob(package, 0x05);
    locker->AddJob(job);
    std::string stored = locker->SaveState();
    Locker::JobStatus last = Locker::None;
    progress.SetAction([&](const Report& report) {
        // Saves on every status change and on every Cancelled report, so stored is the last state
        // saved before the drive went.
        if (report.status != last || report.status == Locker::Cancelled) {
            last = report.status;
            stored = locker->SaveState();
        }
    });
    const std::string aside = root + "/.Film.vantel-original";
    const std::string work = root + "/.Film.vantel-encrypted";
    int movedAside = 0;
    int movedIn = 0;
    bool pulled = false;
    std::future<void> removal;
    SetRenameHook([&](const Rename& rename) {
        // After the pull, later renames are ignored.
        if (pulled)
            return;
        // toAside is a plain rename into the aside folder, in is a plain rename from the work
        // folder into the package, and markerInPlace is a replacing rename onto the replace
        // marker.
        const bool toAside = !rename.replacing && _IsSameOrBelow(rename.toFolder, aside);
        const bool in = !rename.replacing && _IsSameOrBelow(rename.fromFolder, work) &&
                        _IsSameOrBelow(rename.toFolder, package);
        const bool markerInPlace = rename.replacing && rename.to == std::string(".Film.vantel-replace");
        movedAside += toAside ? 1 : 0;
        movedIn += in ? 1 : 0;
        // e.g. ThirdOriginalAside pulls on the third move aside, and RightAfterTheLastNewFileIsIn
        // pulls at the marker rename once at least one file has moved in.
        pulled = (moment == Moment::ThirdOriginalAside && toAside && movedAside == 3) ||
                 (moment == Moment::SecondNewFileIn && in && movedIn == 2) ||
                 (moment == Moment::RightAfterTheLastNewFileIsIn && markerInPlace && movedIn > 0) ||
                 (moment == Moment::FirstMarkerInPlace && markerInPlace);
        if (!pulled)
            return;
        PullOut();
        // The user removes the job while its stage fails: the removal waits until the worker leaves it.
        if (ending == Ending::Removed)
            removal = std::async(std::launch::async, [&] { locker->RemoveJob(job.id); });
    });
    RunQueue(*locker);
    if (removal.valid())
        removal.get();
    // Cleared before returning because the hook captures locals by reference.
    SetRenameHook(nullptr);
    progress.EndAction();
    EXPECT_TRUE(pulled) << "the encryption never reached that moment";
    return stored;
}

void CommitDriveFixture::ExpectAddedAgainEncryptsWhole(Locker& locker)
{
    // Repairs the package, then encrypts it again if the repair left it unencrypted; it must end
    // with no hidden entries, no DCP check errors and an empty saved state.
    ASSERT_NO_THROW(locker.RepairPackage(package));
    // The window shows what the look's repair did before its actions dialog.
    locker.TakeRepairNotes();
    EXPECT_TRUE(InPlaceReplacement::FindMarker(package).empty());
    if (!LibLocker::Utils::IsDcpEncrypted(package)) {
        const auto again = MakeJob(package, 0x05);
        ASSERT_NO_THROW(locker.AddJob(again));
        RunQueue(locker);
        EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
    }
    EXPECT_TRUE(LibLocker::Utils::IsDcpEncrypted(package));
    EXPECT_EQ(HiddenEntries(root), std::vector<std::string>());
    EXPECT_EQ(HiddenEntries(package), std::vector<std::string>());
    EXPECT_EQ(DcpCheckErrors(package), std::vector<std::string>());
    EXPECT_EQ(locker.SaveState(), "");
}

std::unique_ptr<Locker> CommitDriveFixture::Start(const std::string& stored)
{
    auto engine = MakeLocker();
    // An empty stored state starts a fresh locker with nothing loaded.
    if (!stored.empty())
        engine->LoadState(stored);
    return engine;
}

// Returns the first note that mentions the folder, or an empty string if none does.
std::string CommitDriveFixture::NoteOn(const std::vector<std::string>& notes, const std::string& folder)
{
    for (const auto& note : notes)
        if (note.find(folder) != std::string::npos)
            return note;
    return std::string();
}

} // namespace Orvane::Test
