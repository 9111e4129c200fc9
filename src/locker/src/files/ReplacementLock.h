#pragma once

#include "files/EntryFolder.h"

#include <optional>
#include <string>

namespace Orvane::LibLocker {

// The proof that an in-place replacement of a package runs: a file beside (or inside) the package, next to the
// replacement's marker, that the replacement holds locked from before its first marker is written until its
// marker is gone, and that every repair takes before it reads the marker. A repair, by whichever program of this
// user and on whichever machine, never acts on a replacement that still runs; two repairs of one marker never
// run at once.
//
// The lock is the system's advisory lock of an open file (flock), taken without waiting. It ends with the
// process that holds it, however that ends, and with the mount it was taken through (a drive pulled out and
// plugged in again is free). Whether another view of the folder sees it depends on the file system: a local
// disk (ext4, APFS) and FUSE drivers that leave locks to the kernel (exFAT) share it between the programs of
// one machine that reach the folder through the same mount; a network share (NFS, SMB) passes it to the server,
// so that every machine sees it; a view with numbers of its own (a bind mirror such as bindfs) keeps its own
// locks apart from those taken through the disk's path.
//
// The file is made when missing, and goes with the marker it guards: when the marker is removed, or when the
// lock is let go by the holder that made it; what a crash leaves goes with the repair that removes the marker. It
// is removed only while held, and only while its name still holds the very file locked; it is never reached
// through a link.
class ReplacementLock {
public:
    // The entry under the lock's name is not a lock file of this program's, which is an empty file of this user's:
    // it is never locked through, written or removed. What() says what it is.
    class StrangerException : public CppUtils::OrvaneException {
    public:
        StrangerException(const std::string& path, const std::string& what, bool othersFile);
        const std::string& Path() const { return _path; }
        // "a folder", "a symbolic link", "a special file", "a file of another account", "a file with contents".
        const std::string& What() const { return _what; }
        // Another account's: this user cannot remove it.
        bool OthersFile() const { return _othersFile; }

    private:
        std::string _path;
        std::string _what;
        bool _othersFile;
    };

    // The lock file of that name in the folder, taken without waiting; nothing while another replacement or
    // repair holds it. A file that cannot be made, opened or locked throws EntryFolder::Exception with the
    // system's error; an entry of that name that is not a lock file of this program's, StrangerException.
    // Where the file system cannot lock files at all, nothing can be held elsewhere: the lock is taken.
    static std::optional<ReplacementLock> TryTake(const EntryFolder& place, const std::string& name);

    ReplacementLock(ReplacementLock&& other) noexcept;
    ReplacementLock& operator=(ReplacementLock&& other) noexcept;
    // Lets the lock go, removing its file first when this holder made it.
    ~ReplacementLock();
    // The marker it guards is gone: its file is removed as the lock is let go.
    void RemoveWithTheMarker() { _removeFile = true; }
    ReplacementLock(const ReplacementLock&) = delete;
    ReplacementLock& operator=(const ReplacementLock&) = delete;

private:
    ReplacementLock(EntryFolder place, std::string name, int fd, bool made);
    void _Release() noexcept;

    std::optional<EntryFolder> _place;
    std::string _name;
    int _fd = -1;
    bool _removeFile = false; // made by this holder, or its marker is gone
};

} // namespace Orvane::LibLocker
