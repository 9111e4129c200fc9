#pragma once

#include <string>
#include <vector>

namespace Orvane::Test {

// A volume in an image file on a loop device, mounted at a folder: a drive that a test unplugs and plugs in
// again. ext4, or exFAT mounted by the FUSE driver as removable drives carried between facilities are (no birth
// stamps, entries numbered anew at each mount as they are looked at, renames that cannot refuse to replace).
// Only root can have one. While one lives no other test program takes loop devices: there are few, and two that
// look for a free one at once may both take the same. One test may have several.
class LoopVolume {
public:
    enum class FileSystem { EXT4, EXFAT };
    // A new, empty volume; or the volume in an image that is there already (a sector copy of a drive).
    enum class Image { Made, Existing };

    // Makes the image (or takes the one there) and mounts it at the mount point (made when missing).
    LoopVolume(const std::string& image, const std::string& mountPoint, FileSystem fileSystem = FileSystem::EXT4,
               Image made = Image::Made);
    // Unmounts the volume and detaches its loop devices, whatever the test left.
    ~LoopVolume();
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // Why the volume cannot be had here (the reason to skip); empty when it is mounted.
    const std::string& Unavailable() const { return _unavailable; }
    // The drive unplugged: unmounted and detached, its mount point left as an empty folder.
    void Unplug();
    // The drive plugged in again, on a free loop device, at the path given (made when missing).
    void PlugIn(const std::string& path);
    // A sector copy of the unplugged drive, as delivery drives are duplicated: the image copied whole.
    void CopySectors(const std::string& image) const;
    // The volume mounted at another folder instead, on the loop device it has: the device number stays taken.
    void MoveTo(const std::string& path);
    // The drive unplugged and plugged in again while its first loop device still holds its number: the volume
    // comes back with another device number, at the path given (made when missing). Also once it was unmounted
    // lazily.
    void PlugInAgainAt(const std::string& path);
    // exFAT only: its FUSE driver killed (SIGKILL), as when the drive is pulled out under it: the volume stays
    // mounted and every access to it fails (ENOTCONN). Returns once the mount point says so.
    void KillDriver();
    // The same, returning as soon as the driver's process has ended: what the kernel caches still answers.
    void KillDriverLeavingTheCache();
    // ext4 only: the volume mounted again read-only (a drive write-protected, or remounted read-only after errors),
    // or writable again.
    void Remount(bool readOnly);
    // The volume unmounted lazily (umount -l), as the desktop does with a drive that is gone: what still has a
    // file of it open keeps it, and its mount point is a plain folder again.
    void UnmountLazily();

private:
    // The image on a free loop device; empty when none can be had.
    std::string _Attach();
    void _Mount(const std::string& device, const std::string& path);

    // What mounts the volume, followed by the device and the folder.
    std::string _MountCommand() const;

    std::string _image;
    FileSystem _fileSystem;
    std::string _mountPoint;
    std::string _unavailable;
    std::vector<std::string> _devices;
    std::string _mountedAt;
    bool _holdsDeviceLock = false;
};

} // namespace Orvane::Test
