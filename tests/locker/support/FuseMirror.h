#pragma once

#include <sys/types.h>

#include <string>

namespace Orvane::Test {

// A folder seen through another file system: a FUSE pass-through mount of it (bindfs) at a mount point, as a
// network mount or a mirror of a local disk shows it. The same files and folders have another device number
// there (and, through other pass-throughs, other inode numbers).
class FuseMirror {
public:
    // Background: the daemon lives on its own until the view is unmounted. Killable: it is a child of the test,
    // which ends it as a drive served by FUSE goes away (unplugged, its driver ended, its network lost); the
    // kernel caches nothing of the view, so that every access fails at once from then on. KillableCaching: the
    // same, with the kernel's default caching of names and attributes (as most FUSE drivers have it), so that a
    // look at what was just looked at is still answered for a while after the daemon is gone.
    enum class Daemon { Background, Killable, KillableCaching };

    // Mounts the view of the folder at the mount point (made when missing).
    FuseMirror(const std::string& folder, const std::string& mountPoint, Daemon daemon = Daemon::Background);
    // Unmounts the view, whatever the test left.
    ~FuseMirror();
    FuseMirror(const FuseMirror&) = delete;
    FuseMirror& operator=(const FuseMirror&) = delete;

    // Why the view cannot be had here (the reason to skip); empty when it is mounted.
    const std::string& Unavailable() const { return _unavailable; }
    // A killable daemon killed (SIGKILL): the view stays mounted, and every access to it fails (ENOTCONN).
    // Returns once the view says so.
    void KillDaemon();
    // The same, returning as soon as the daemon's process is gone: what the kernel caches still answers.
    void KillDaemonLeavingTheCache();
    // The view unmounted lazily (umount -l), as the desktop does with a drive that is gone: what still has a
    // file of it open keeps it, and its mount point is a plain folder again.
    void UnmountLazily();

private:
    bool _MountInForeground(const std::string& folder, bool caching);

    std::string _mountPoint;
    std::string _unavailable;
    bool _mounted = false;
    pid_t _daemon = -1;
};

} // namespace Orvane::Test
