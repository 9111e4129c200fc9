#pragma once

#include <CppUtils/OrvaneException.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::LibLocker {

// A folder held open, whose entries are examined, made, moved and removed without ever following a symbolic
// link: every folder on the way to an entry must be a real folder below this one, so that no step reaches a
// file outside it, wherever links inside it point. Relative paths are "a/b/c"; ".." is refused.
class EntryFolder {
public:
    // A failed step; Code() is the system's error number.
    class Exception : public CppUtils::SystemErrorException {
    public:
        Exception(int code, const std::string& message);
        int Code() const { return _code; }

    private:
        int _code;
    };

    // The folder just made under a name is not the one found there a moment later: another account of a
    // shared folder renamed it away and put a folder of its choice in its place. The message names the path.
    ORVANE_DECLARE_EXCEPTION(ReplacedException);

    enum class Kind { None, File, Folder, Link };

    // What tells one file or folder from another, whatever its path. Device and inode tell it from every other
    // that exists at the same time: the same pair is the same object. The file system gives a removed object's
    // numbers to the next one made, so what is kept for later carries the birth stamp too: the stamped identity.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        // What no object made later under the same numbers shares: the birth time ("b<seconds>.<nanoseconds>"),
        // else the file system's generation number of the inode ("g<number>"); empty where it keeps neither.
        std::string birth;
        bool operator==(const Identity& other) const { return device == other.device && inode == other.inode; }
        bool operator!=(const Identity& other) const { return !(*this == other); }
        // "<device>:<inode>", as the markers and saved jobs keep it.
        std::string Text() const;
        // The stamped identity "<device>:<inode>:<birth>", which only this very object ever matches (and a sector
        // copy of its volume); empty without a birth stamp, as device and inode alone prove nothing about an
        // object found later.
        std::string Stamped() const;
        // Whether two texts kept by Text() (or two kept by Stamped()) name the same object. The device number
        // takes no part: a volume attached again gets another one, for all its objects alike, and the objects
        // compared lie on one volume. An empty text names nothing.
        static bool SameObject(const std::string& one, const std::string& other);
    };

    // The folder at the path as the caller gives it; its last part must not be a link (ENOTDIR when it is).
    static EntryFolder Open(const std::string& path);
    // The folder at the path with links followed all the way: a folder the user named that holds the
    // entries this class works on (the parent of a package), held from then on.
    static EntryFolder OpenThroughLinks(const std::string& path);

    EntryFolder(EntryFolder&& other) noexcept;
    EntryFolder& operator=(EntryFolder&& other) noexcept;
    ~EntryFolder();
    EntryFolder(const EntryFolder&) = delete;
    EntryFolder& operator=(const EntryFolder&) = delete;

    const std::string& Path() const { return _path; }
    dev_t Device() const;
    Identity Id() const;
    uid_t Owner() const;
    // Another descriptor of the same folder.
    EntryFolder Duplicate() const;
    // Whether the path, its last part not followed, still names this very folder (it may have been moved,
    // or something else put in its place meanwhile).
    bool IsAt(const std::string& path) const;
    // Whether the entry is this very folder's entry of the folder with that identity (a real folder).
    bool Holds(const std::string& relativePath, const Identity& folder) const;
    // A path by which code that only takes paths reaches this very folder however it is renamed or replaced
    // meanwhile: the process's own descriptor link where the system has one (Linux); elsewhere the path it
    // was opened by, which callers prove unchanged (IsAt) before they rely on what was written through it.
    std::string PathForLibraries() const;

    // The real folder at the relative path; create: missing folders on the way are made.
    EntryFolder Sub(const std::string& relativePath, bool create = false) const;
    // What the entry is (anything that is neither a folder nor a link counts as a file). None when it is
    // missing, or when something on its way is missing or is not a real folder (nothing below a link counts).
    Kind KindOf(const std::string& relativePath) const;
    // Makes the folder (its parent must exist); false when an entry of that name is already there.
    bool MakeFolder(const std::string& relativePath, mode_t mode = 0755) const;
    // Makes the folder and holds it from then on, so that every later step reaches that very folder, wherever
    // it is moved. Nothing when an entry of that name is already there; ReplacedException when the entry
    // opened right after is not an empty folder of this user's, and so cannot be the folder just made.
    std::optional<EntryFolder> MakeHeldFolder(const std::string& relativePath, mode_t mode) const;
    // Moves the entry to the relative path below the target folder, making missing folders on the target's
    // side. Nothing at the target is ever replaced: a taken place fails the move (EEXIST).
    void Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath) const;
    // As Move, into a folder that this process made (MakeHeldFolder, 0700) and alone writes into: where the file
    // system cannot refuse to replace, its place is not taken first, so that a move cut short leaves nothing there.
    void MoveIntoOwnFolder(const std::string& relativePath, const EntryFolder& target,
                           const std::string& targetPath) const;
    // Renames an entry of this folder to a name that nothing holds; false when something already holds it.
    bool RenameToFreeName(const std::string& name, const std::string& newName) const;
    // Removes the folder when it is empty; false when it is missing or not empty.
    bool RemoveEmptyFolder(const std::string& relativePath) const;
    // Removes the held folder that was made as the entry at the relative path: everything in it goes through
    // its descriptor (the entries named in keepLast last of all: a folder's mark goes after everything it proves,
    // so that a removal cut short leaves the proof), and the name goes only while it still holds that very
    // folder. False when the name holds something else or nothing: that entry is left as it is, and the held
    // folder, wherever it is now, is left empty.
    bool RemoveHeld(const std::string& relativePath, const EntryFolder& folder,
                    const std::vector<std::string>& keepLast = {}) const;
    // The identity of the regular file at the relative path (never a link); nothing when there is none.
    std::optional<Identity> FileId(const std::string& relativePath) const;
    // What the system knows of the regular file at the relative path (never a link); nothing when there is none.
    std::optional<struct stat> FileStatus(const std::string& relativePath) const;
    // The same, only when the file is this user's: what anyone who may write the folder can put there is not.
    std::optional<struct stat> OwnFileStatus(const std::string& relativePath) const;
    // The regular file at the relative path opened for reading (never through a link); the caller owns the
    // descriptor.
    int OpenForReading(const std::string& relativePath) const;
    // The regular file of this folder opened for reading and writing, made (0600, empty) when missing, never
    // through a link: a file to lock. The caller owns the descriptor.
    int OpenToLock(const std::string& name) const;
    // Where the held folder is now, whatever it was renamed to since it was opened; the path it was opened by
    // where the system cannot tell, or tells a path that does not lead to it (its drive gone, the folder removed).
    std::string CurrentPath() const;
    // Every entry below this folder that is not a folder, relative to it, sorted.
    std::vector<std::string> FilesBelow() const;
    // The names of the entries of this folder, unsorted.
    std::vector<std::string> Names() const;
    // Removes everything inside this folder but the entries named in `keep`; links are removed, never followed.
    void RemoveContents(const std::vector<std::string>& keep = {}) const;

    // What WriteDurably adds to a file's name for the temporary file it writes first.
    static constexpr const char* TEMPORARY_ENDING = ".tmp";
    // The text as a file of this folder, flushed to the disk and renamed into place, so that a reader finds
    // either the old or the new text. The temporary entry (the name with TEMPORARY_ENDING) is made anew:
    // whatever stood under its name (a link, a hard link to another file) is removed first, never written
    // through. A process killed before the rename leaves the temporary entry.
    void WriteDurably(const std::string& name, const std::string& text) const;
    // A file of this folder (or below it) opened for writing from its start: a file there is truncated, a
    // link or a folder refuses. The caller owns the descriptor.
    int OpenForWriting(const std::string& relativePath) const;
    // The whole file of this folder (a regular file, not a link) of at most `limit` bytes.
    std::string Read(const std::string& name, std::size_t limit) const;
    // Removes a file entry of this folder (or below it); nothing when missing.
    void RemoveFile(const std::string& relativePath) const;
    // Flushes the folder's entries to the disk: names made, moved in or removed survive a power cut.
    void Sync() const;
    // Flushes this folder and every folder on the way to each of the entries (relative paths).
    void SyncFoldersOf(const std::vector<std::string>& relativePaths) const;

private:
    EntryFolder(int fd, std::string path);
    // The folder of a descriptor just opened; a failed open (-1, errno set) is thrown, a link as ENOTDIR.
    static EntryFolder _Adopt(int fd, const std::string& path);
    // What the system knows of the held folder.
    struct stat _Status() const;
    // The identity of the object of the descriptor, birth stamp included.
    static Identity _IdentityOf(int fd, const struct stat& status);
    // The folder holding the last part of the path, and that part.
    std::pair<EntryFolder, std::string> _Parent(const std::string& relativePath, bool create) const;
    // The same without making folders; nothing when a folder on the way is missing (or, with
    // notAFolderIsMissing, is a link or a file).
    std::optional<std::pair<EntryFolder, std::string>> _ExistingParent(const std::string& relativePath,
                                                                       bool notAFolderIsMissing) const;
    EntryFolder _Child(const std::string& name, bool create) const;
    // The regular file at the relative path opened with the flags (made 0600 with O_CREAT), never through a link;
    // failure begins the message of a failed open.
    int _OpenFile(const std::string& relativePath, int flags, const char* failure) const;
    std::string _PathOf(const std::string& relativePath) const;
    void _CollectFiles(const std::string& prefix, std::vector<std::string>& files) const;
    void _Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath,
               bool ownFolder) const;
    // Removes the entry of this folder with everything below it; shownPath names it in messages.
    void _RemoveEntry(const std::string& name, const std::string& shownPath) const;

    int _fd = -1;
    std::string _path; // for messages
};

} // namespace Orvane::LibLocker
