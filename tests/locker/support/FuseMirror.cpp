/*
 * Mounts a bindfs view of a folder at a mount point and records in _unavailable why that cannot be
 * done, for tests to skip on. In the killable modes the daemon runs in the foreground in a forked
 * child whose pid is kept, so a test can SIGKILL it and the drive vanishes. The background mode
 * lets bindfs detach and keeps no pid, so both kill methods do nothing for it. _mounted tells
 * UnmountLazily and the destructor whether a mount is still left to undo.
 */
#include "support/FuseMirror.h"

#include <TestPaths.h>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

// Whether the folder is a mount point of its own now: another device than its parent's.
bool _IsMounted(const std::string& mountPoint)
{
    struct stat own {};
    struct stat parent {};
    return ::stat(mountPoint.c_str(), &own) == 0 &&
           ::stat(fs::path(mountPoint).parent_path().c_str(), &parent) == 0 && own.st_dev != parent.st_dev;
}

} // namespace

FuseMirror::FuseMirror(const std::string& folder, const std::string& mountPoint, Daemon daemon)
    : _mountPoint(mountPoint)
{
    if (RunCommand("command -v bindfs >/dev/null") != 0) {
        _unavailable = "bindfs is not installed";
        return;
    }
    fs::create_directories(mountPoint);
    // Both killable modes run the daemon in the foreground; Background runs bindfs in the shell
    // and lets it detach.
    if (daemon != Daemon::Background) {
        if (!_MountInForeground(folder, daemon == Daemon::KillableCaching))
            return;
    } else {
        std::string output;
        if (RunCommand("bindfs " + ShellQuote(folder) + " " + ShellQuote(mountPoint), &output) != 0) {
            _unavailable = "no FUSE file system can be mounted here: " + output;
            return;
        }
        _mounted = true;
    }
    struct stat own {};
    struct stat mirrored {};
    // If the view has the folder's own device number, no separate file system was mounted there.
    if (::stat(folder.c_str(), &own) != 0 || ::stat(mountPoint.c_str(), &mirrored) != 0 ||
        own.st_dev == mirrored.st_dev)
        _unavailable = "the view of " + folder + " does not have a device number of its own";
}

bool FuseMirror::_MountInForeground(const std::string& folder, bool caching)
{
    // The child runs bindfs in the foreground, and the parent keeps its pid as _daemon.
    _daemon = ::fork();
    if (_daemon < 0) {
        _unavailable = "no process for the FUSE daemon";
        return false;
    }
    if (_daemon == 0) {
        // Without caching of names or attributes, the next look at anything fails once the daemon is gone.
        if (caching)
            ::execlp("bindfs", "bindfs", "-f", folder.c_str(), _mountPoint.c_str(), static_cast<char*>(nullptr));
        else
            ::execlp("bindfs", "bindfs", "-f", "-o", "attr_timeout=0,entry_timeout=0,negative_timeout=0",
                     folder.c_str(), _mountPoint.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // _mounted is set before the wait, so a mount that appears after the wait gives up is still
    // undone by the destructor.
    _mounted = true;
    // The wait lasts at most 200 × 50 ms = 10 s.
    for (int attempt = 0; attempt < 200 && !_IsMounted(_mountPoint); ++attempt) {
        int status = 0;
        // If the child has already exited, for example with 127 from a failed exec, it is reaped
        // and no mount is left.
        if (::waitpid(_daemon, &status, WNOHANG) == _daemon) {
            _daemon = -1;
            _mounted = false;
            _unavailable = "no FUSE file system can be mounted here";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!_IsMounted(_mountPoint)) {
        _unavailable = "the FUSE daemon did not mount " + _mountPoint;
        return false;
    }
    return true;
}

void FuseMirror::KillDaemonLeavingTheCache()
{
    // There is no pid in background mode or after an earlier kill.
    if (_daemon <= 0)
        return;
    ::kill(_daemon, SIGKILL);
    // Reaped once every thread of it has ended, and with them its hold on the FUSE connection.
    ::waitpid(_daemon, nullptr, 0);
    _daemon = -1;
}

void FuseMirror::KillDaemon()
{
    if (_daemon <= 0)
        return;
    KillDaemonLeavingTheCache();
    struct stat status {};
    // The wait lasts until stat on the mount point fails, for at most 1000 × 10 ms = 10 s.
    for (int attempt = 0; attempt < 1000 && ::stat(_mountPoint.c_str(), &status) == 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void FuseMirror::UnmountLazily()
{
    // _mounted is cleared only when umount succeeds.
    if (_mounted && RunCommand("umount -l " + ShellQuote(_mountPoint)) == 0)
        _mounted = false;
}

FuseMirror::~FuseMirror()
{
    // fusermount -u is tried first, and a lazy umount is used when it fails, for example on a dead
    // daemon's mount.
    if (_mounted && RunCommand("fusermount -u " + ShellQuote(_mountPoint) + " 2>/dev/null") != 0)
        RunCommand("umount -l " + ShellQuote(_mountPoint));
    // A daemon still alive is asked to end, then reaped.
    if (_daemon > 0) {
        ::kill(_daemon, SIGTERM);
        ::waitpid(_daemon, nullptr, 0);
    }
}

} // namespace Orvane::Test
