#pragma once

#include "support/FuseDrive.h"
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>

#include <sys/syscall.h>
#include <cerrno>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::Test {

// One rename of the program's, with its folders as the process names them.
struct Rename {
    std::string fromFolder;
    std::string from;
    std::string toFolder;
    std::string to;
    bool replacing; // a plain rename (the marker's write); else a move that must not replace
};

// Calls the rename hook set (if any) before one of the program's renames; never lets an exception out of the
// system call. Returns the error the rename is to fail with, as a failing drive makes it fail; 0: none.
int BeforeRename(int fromFd, const char* from, int toFd, const char* to, bool replacing) noexcept;
// Called before every rename from now on; nothing: none.
void SetRenameHook(std::function<void(const Rename&)> hook);
// The same, with the error that the rename is to fail with (0: none).
void SetFailingRenameHook(std::function<int(const Rename&)> hook);

} // namespace Orvane::Test

// A test program that pulls a drive out inside the program's own renames, or makes them fail, writes this once
// at file scope: the program's moves (renameat2) and plain renames (renameat, the marker's writes) reach these
// definitions before the C library's, and each calls BeforeRename first.
#define ORVANE_TEST_RENAMES_CALL_THE_HOOK()                                                                        \
    extern "C" int renameat2(int fromFd, const char* from, int toFd, const char* to, unsigned int flags) noexcept \
    {                                                                                                              \
        if (const int failure = Orvane::Test::BeforeRename(fromFd, from, toFd, to, false)) {                       \
            errno = failure;                                                                                       \
            return -1;                                                                                             \
        }                                                                                                          \
        return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, flags));                          \
    }                                                                                                              \
    extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept                     \
    {                                                                                                              \
        if (const int failure = Orvane::Test::BeforeRename(fromFd, from, toFd, to, true)) {                        \
            errno = failure;                                                                                       \
            return -1;                                                                                             \
        }                                                                                                          \
        return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 0));                              \
    }

namespace Orvane::Test {

// Where the drive goes away during the package's in-place encryption: as the commit moves its third original
// aside, as it moves its second new file in, right after its last new file is in (before the marker records it),
// or as the first marker of the replacement is renamed into place (before the encryption has begun).
enum class Moment { ThirdOriginalAside, SecondNewFileIn, RightAfterTheLastNewFileIsIn, FirstMarkerInPlace };

// How the job ends: it fails, or the user removes it as it fails.
enum class Ending { Failed, Removed };

// A drive served by FUSE that goes away while an in-place encryption works on the package on it (its driver
// ended, as when the drive is pulled out): bindfs stands in for the drivers of NTFS drives and for network mounts,
// and exFAT is served by its own FUSE driver.
class CommitDriveFixture : public LockerFixture {
protected:
    // The drive mounted at root, with the package "Film" on it; skips where no such drive can be had here.
    void SetUpDrive(bool exfat);
    void TearDown() override;

    // The drive goes away: its FUSE driver ends, and every access to it fails from then on.
    void PullOut();
    // The drive back at its path (exFAT under another device number).
    void PlugInAgain();
    // Another drive at the drive's path, holding the folder's files (bindfs over it): the dead mount is taken
    // away first. PlugInAgain takes it away in turn.
    void PlugInAnotherDrive(const std::string& folder);

    // Runs an in-place encryption of the package whose drive goes away at the moment; the job fails, or is
    // removed by the user as it fails. Returns the queue as the window stored it last (as the queue starts and
    // on every Cancelled report or change of the reported status).
    std::string RunUntilTheDriveGoes(Moment moment, Ending ending, LibLocker::Locker::Job& job);

    // The package as the window's intake adds it again: repaired before it is read; then, unless the repair
    // completed its encryption, encrypted in place to the end. It ends encrypted whole, with nothing beside it
    // or hidden in it, and nothing of its repair is kept.
    void ExpectAddedAgainEncryptsWhole(LibLocker::Locker& locker);

    // An engine of the next start, with the queue the window stored (a start with nothing stored loads nothing).
    std::unique_ptr<LibLocker::Locker> Start(const std::string& stored);

    // The text told at a start, naming the package.
    static std::string NoteOn(const std::vector<std::string>& notes, const std::string& folder);

    const std::string disk = temp / "disk";
    TempDir mountFolder;
    const std::string root = mountFolder / "drive";
    const std::string package = root + "/Film";

private:
    std::unique_ptr<FuseDrive> _drive;
    std::unique_ptr<FuseDrive> _otherDrive; // another drive at the drive's path while the drive is away
};

} // namespace Orvane::Test
