#pragma once

#include "support/FuseMirror.h"
#include "support/LoopVolume.h"

#include <memory>
#include <string>

namespace Orvane::Test {

// A drive served by FUSE that a test pulls out under the engine: its driver killed, as when the drive is
// unplugged or its network lost. bindfs over a folder of the test stands in for the drivers of NTFS drives and
// for network mounts, without caching or with the kernel's default caching of names and attributes (a second);
// exFAT is served by its own driver, from an image on a loop device (root only).
class FuseDrive {
public:
    enum class Kind { Bindfs, BindfsCaching, Exfat };

    // Mounted at the mount point; `behind` is where its contents are kept (bindfs's folder, or exFAT's image).
    FuseDrive(Kind kind, const std::string& behind, const std::string& mountPoint);
    FuseDrive(const FuseDrive&) = delete;
    FuseDrive& operator=(const FuseDrive&) = delete;

    // Why the drive cannot be had here (the reason to skip); empty when it is mounted.
    const std::string& Unavailable() const;
    // Its driver killed; returns once a look at the mount point fails.
    void PullOut();
    // Its driver killed; returns as soon as the driver has ended, while what the kernel caches still answers.
    void PullOutLeavingTheCache();
    // Its driver killed, then its mount unmounted lazily and its mount point removed, as the desktop's
    // automounter does with a drive unplugged (its folder under /media/<user>/, or /Volumes/<name> on macOS);
    // returns once the mount point is gone.
    void PullOutTakingTheMountPoint();
    // The drive back at its mount point (exFAT under another device number), without caching; it may be pulled
    // out again.
    void PlugInAgain();
    // The folder moved onto the drive, at the path given (a copy: renames do not cross volumes).
    static void MoveOnto(const std::string& folder, const std::string& path);

private:
    Kind _kind;
    std::string _behind;
    std::string _mountPoint;
    std::unique_ptr<FuseMirror> _mirror;
    std::unique_ptr<LoopVolume> _volume;
};

} // namespace Orvane::Test
