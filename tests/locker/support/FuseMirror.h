#pragma once

#include <string>

namespace Orvane::Test {

// A folder seen through another file system: a FUSE pass-through mount of it (bindfs) at a mount point, as a
// network mount or a mirror of a local disk shows it. The same files and folders have another device number
// there (and, through other pass-throughs, other inode numbers).
class FuseMirror {
public:
    // Mounts the view of the folder at the mount point (made when missing).
    FuseMirror(const std::string& folder, const std::string& mountPoint);
    // Unmounts the view, whatever the test left.
    ~FuseMirror();
    FuseMirror(const FuseMirror&) = delete;
    FuseMirror& operator=(const FuseMirror&) = delete;

    // Why the view cannot be had here (the reason to skip); empty when it is mounted.
    const std::string& Unavailable() const { return _unavailable; }

private:
    std::string _mountPoint;
    std::string _unavailable;
    bool _mounted = false;
};

} // namespace Orvane::Test
