/*
 * The back end is chosen by kind: exFAT is a LoopVolume over an image, and both bindfs kinds are a
 * FuseMirror over a folder. Exactly one of _volume and _mirror is set, and every method forwards
 * to that one.
 */
#include "support/FuseDrive.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace Orvane::Test {

FuseDrive::FuseDrive(Kind kind, const std::string& behind, const std::string& mountPoint)
    : _kind(kind), _behind(behind), _mountPoint(mountPoint)
{
    if (kind == Kind::Exfat) {
        _volume = std::make_unique<LoopVolume>(behind, mountPoint, LoopVolume::FileSystem::EXFAT);
        return;
    }
    std::filesystem::create_directories(behind);
    // Bindfs gets a daemon without caching, and BindfsCaching one with the kernel's caching.
    _mirror = std::make_unique<FuseMirror>(
        behind, mountPoint, kind == Kind::Bindfs ? FuseMirror::Daemon::Killable : FuseMirror::Daemon::KillableCaching);
}

const std::string& FuseDrive::Unavailable() const
{
    return _volume ? _volume->Unavailable() : _mirror->Unavailable();
}

void FuseDrive::PullOut()
{
    if (_volume)
        _volume->KillDriver();
    else
        _mirror->KillDaemon();
}

void FuseDrive::PullOutLeavingTheCache()
{
    if (_volume)
        _volume->KillDriverLeavingTheCache();
    else
        _mirror->KillDaemonLeavingTheCache();
}

void FuseDrive::PullOutTakingTheMountPoint()
{
    // The driver is killed before the lazy unmount, and only then is the mount point removed.
    PullOutLeavingTheCache();
    if (_volume)
        _volume->UnmountLazily();
    else
        _mirror->UnmountLazily();
    std::error_code error;
    std::filesystem::remove(_mountPoint, error);
    // Either assertion failing returns from this method before the next one runs.
    ASSERT_FALSE(error) << "the mount point " << _mountPoint << " could not be removed: " << error.message();
    ASSERT_FALSE(std::filesystem::exists(_mountPoint, error)) << _mountPoint << " is still there";
}

void FuseDrive::PlugInAgain()
{
    if (_volume) {
        _volume->PlugInAgainAt(_mountPoint);
        return;
    }
    // The old mirror is destroyed first, and its destructor undoes its mount before a new daemon
    // mounts at the same point.
    _mirror.reset();
    // Without caching, and to be pulled out again.
    _mirror = std::make_unique<FuseMirror>(_behind, _mountPoint, FuseMirror::Daemon::Killable);
    ASSERT_EQ(_mirror->Unavailable(), "");
}

void FuseDrive::MoveOnto(const std::string& folder, const std::string& path)
{
    // The folder is copied, then removed.
    std::filesystem::copy(folder, path, std::filesystem::copy_options::recursive);
    std::filesystem::remove_all(folder);
}

} // namespace Orvane::Test
