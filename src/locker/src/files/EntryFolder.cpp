#include "files/EntryFolder.h"

#include "files/DurableFile.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

namespace Orvane::LibLocker {

namespace {

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void _Throw(int code, const std::string& message) { throw EntryFolder::Exception(code, message); }

std::vector<std::string> _Parts(const std::string& relativePath)
{
    std::vector<std::string> parts;
    if (!relativePath.empty() && relativePath.front() == '/')
        _Throw(EINVAL, "Not a relative path: " + relativePath);
    std::size_t begin = 0;
    while (begin <= relativePath.size()) {
        std::size_t end = relativePath.find('/', begin);
        if (end == std::string::npos)
            end = relativePath.size();
        const std::string part = relativePath.substr(begin, end - begin);
        if (part == "..")
            _Throw(EINVAL, "Not a path below the folder: " + relativePath);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        begin = end + 1;
    }
    if (parts.empty())
        _Throw(EINVAL, "No entry named by \"" + relativePath + "\"");
    return parts;
}

// A trailing separator makes the system follow a link at the last part; the folder is named without it.
std::string _WithoutTrailingSlashes(const std::string& path)
{
    const std::size_t last = path.find_last_not_of('/');
    return last == std::string::npos ? path.substr(0, 1) : path.substr(0, last + 1);
}

// The names in the folder, without "." and "..".
std::vector<std::string> _Names(int fd, const std::string& path)
{
    const int copy = ::dup(fd);
    if (copy < 0)
        _Throw(errno, "Unable to read the folder " + path);
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        const int error = errno;
        ::close(copy);
        _Throw(error, "Unable to read the folder " + path);
    }
    ::rewinddir(dir);
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        _Throw(error, "Unable to read the folder " + path);
    return names;
}

// The birth stamp of the object of the descriptor (Identity::birth). A zero time is what a file system without
// birth times may give, and tells nothing.
std::string _BirthStamp(int fd, const struct stat& status)
{
#if defined(__linux__)
    (void)status;
    // An overlay copies a file or folder of its lower layer up when it is renamed or changed, and the copy has
    // a birth time of its own: a stamp that changes under the replacement's own moves proves nothing.
    struct statfs volume {};
    if (::fstatfs(fd, &volume) == 0 && volume.f_type == OVERLAYFS_SUPER_MAGIC)
        return std::string();
    struct statx extended {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME) != 0 &&
        (extended.stx_btime.tv_sec != 0 || extended.stx_btime.tv_nsec != 0))
        return "b" + std::to_string(extended.stx_btime.tv_sec) + "." + std::to_string(extended.stx_btime.tv_nsec);
    // A file system without birth times (ext2, ext3) may still number the generations of its inodes.
    long generation = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0 && generation != 0)
        return "g" + std::to_string(generation);
#elif defined(__APPLE__)
    (void)fd;
    if (status.st_birthtimespec.tv_sec != 0 || status.st_birthtimespec.tv_nsec != 0)
        return "b" + std::to_string(status.st_birthtimespec.tv_sec) + "." +
               std::to_string(status.st_birthtimespec.tv_nsec);
#else
    (void)fd;
    (void)status;
#endif
    return std::string();
}

// Makes sure the place is free by taking it: an empty entry of the moving entry's kind (a folder, or else a
// file) is made under the new name, which fails while anything holds it, and the rename then replaces only
// that. An entry that someone puts in its place meanwhile makes the rename fail, unless it is an empty folder,
// which holds nothing to lose. Returns 0 or the error number.
int _RenameOntoOwnPlace(int fromFd, const char* from, int toFd, const char* to)
{
    struct stat moving {};
    if (::fstatat(fromFd, from, &moving, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    const bool folder = S_ISDIR(moving.st_mode);
    struct stat made {};
    if (folder) {
        if (::mkdirat(toFd, to, 0700) != 0 || ::fstatat(toFd, to, &made, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
    } else {
        const int fd = ::openat(toFd, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return errno;
        const int statResult = ::fstat(fd, &made);
        ::close(fd);
        if (statResult != 0)
            return errno;
    }
    if (::renameat(fromFd, from, toFd, to) == 0)
        return 0;
    const int error = errno;
    // What was made goes again, while the name still holds it as it was made.
    struct stat now {};
    if (::fstatat(toFd, to, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino &&
        (folder || now.st_size == 0))
        ::unlinkat(toFd, to, folder ? AT_REMOVEDIR : 0);
    return error;
}

// Renames the entry without ever replacing what holds the new name; returns 0 or the error number (EEXIST
// when the name is taken). Where the file system cannot refuse to replace (NFS and FUSE file systems answer
// EINVAL), the place is made sure of first, unless it lies in a folder that only this process writes into
// (ownFolder): there nothing but its own moves can hold it, and an interrupted move leaves no empty file behind.
int _RenameWithoutReplacing(int fromFd, const char* from, int toFd, const char* to, bool ownFolder = false)
{
#if defined(__linux__)
    if (::renameat2(fromFd, from, toFd, to, RENAME_NOREPLACE) == 0)
        return 0;
#elif defined(__APPLE__)
    if (::renameatx_np(fromFd, from, toFd, to, RENAME_EXCL) == 0)
        return 0;
#else
    errno = ENOSYS;
#endif
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP)
        return errno;
    if (ownFolder)
        return ::renameat(fromFd, from, toFd, to) == 0 ? 0 : errno;
    return _RenameOntoOwnPlace(fromFd, from, toFd, to);
}

} // namespace

EntryFolder::Exception::Exception(int code, const std::string& message)
    : CppUtils::SystemErrorException(code, message), _code(code)
{
}

EntryFolder::EntryFolder(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}

EntryFolder EntryFolder::_Adopt(int fd, const std::string& path)
{
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR)
            _Throw(ENOTDIR, path + " is not a folder");
        _Throw(error, "Unable to open the folder " + path);
    }
    return EntryFolder(fd, path);
}

EntryFolder EntryFolder::Open(const std::string& path)
{
    return _Adopt(::open(_WithoutTrailingSlashes(path).c_str(), FOLDER_FLAGS), path);
}

EntryFolder EntryFolder::OpenThroughLinks(const std::string& path)
{
    return _Adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), path);
}

EntryFolder::EntryFolder(EntryFolder&& other) noexcept : _fd(other._fd), _path(std::move(other._path))
{
    other._fd = -1;
}

EntryFolder& EntryFolder::operator=(EntryFolder&& other) noexcept
{
    if (this != &other) {
        if (_fd >= 0)
            ::close(_fd);
        _fd = other._fd;
        _path = std::move(other._path);
        other._fd = -1;
    }
    return *this;
}

EntryFolder::~EntryFolder()
{
    if (_fd >= 0)
        ::close(_fd);
}

struct stat EntryFolder::_Status() const
{
    struct stat status {};
    if (::fstat(_fd, &status) != 0)
        _Throw(errno, "Unable to examine " + _path);
    return status;
}

dev_t EntryFolder::Device() const { return _Status().st_dev; }

std::string EntryFolder::Identity::Text() const { return std::to_string(device) + ":" + std::to_string(inode); }

std::string EntryFolder::Identity::Stamped() const { return birth.empty() ? std::string() : Text() + ":" + birth; }

namespace {

// The record without its device number: what stays when the volume is attached again.
std::string _WithoutDevice(const std::string& text)
{
    const std::size_t colon = text.find(':');
    return colon == std::string::npos ? std::string() : text.substr(colon + 1);
}

} // namespace

bool EntryFolder::Identity::SameObject(const std::string& one, const std::string& other)
{
    const std::string kept = _WithoutDevice(one);
    return !kept.empty() && kept == _WithoutDevice(other);
}

EntryFolder::Identity EntryFolder::_IdentityOf(int fd, const struct stat& status)
{
    return {status.st_dev, status.st_ino, _BirthStamp(fd, status)};
}

EntryFolder::Identity EntryFolder::Id() const { return _IdentityOf(_fd, _Status()); }

uid_t EntryFolder::Owner() const { return _Status().st_uid; }

EntryFolder EntryFolder::Duplicate() const
{
    const int fd = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        _Throw(errno, "Unable to open the folder " + _path);
    return EntryFolder(fd, _path);
}

bool EntryFolder::IsAt(const std::string& path) const
{
    struct stat status {};
    if (::lstat(_WithoutTrailingSlashes(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    return Identity{status.st_dev, status.st_ino} == Id();
}

bool EntryFolder::Holds(const std::string& relativePath, const Identity& folder) const
{
    const auto parent = _ExistingParent(relativePath, true);
    struct stat status {};
    if (!parent || ::fstatat(parent->first._fd, parent->second.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISDIR(status.st_mode) && Identity{status.st_dev, status.st_ino} == folder;
}

std::string EntryFolder::PathForLibraries() const
{
#ifdef __linux__
    const std::string own = "/proc/self/fd/" + std::to_string(_fd);
    struct stat status {};
    if (::stat(own.c_str(), &status) == 0 && Identity{status.st_dev, status.st_ino} == Id())
        return own;
#endif
    return _path;
}

std::string EntryFolder::_PathOf(const std::string& relativePath) const { return _path + "/" + relativePath; }

EntryFolder EntryFolder::_Child(const std::string& name, bool create) const
{
    const std::string path = _PathOf(name);
    int fd = ::openat(_fd, name.c_str(), FOLDER_FLAGS);
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(_fd, name.c_str(), 0755) != 0 && errno != EEXIST)
            _Throw(errno, "Unable to create the folder " + path);
        fd = ::openat(_fd, name.c_str(), FOLDER_FLAGS);
    }
    return _Adopt(fd, path);
}

std::pair<EntryFolder, std::string> EntryFolder::_Parent(const std::string& relativePath, bool create) const
{
    const std::vector<std::string> parts = _Parts(relativePath);
    const int fd = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        _Throw(errno, "Unable to open the folder " + _path);
    EntryFolder folder(fd, _path);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        folder = folder._Child(parts[i], create);
    return {std::move(folder), parts.back()};
}

std::optional<std::pair<EntryFolder, std::string>> EntryFolder::_ExistingParent(const std::string& relativePath,
                                                                              bool notAFolderIsMissing) const
{
    try {
        return _Parent(relativePath, false);
    } catch (const Exception& error) {
        if (error.Code() == ENOENT || (notAFolderIsMissing && error.Code() == ENOTDIR))
            return std::nullopt;
        throw;
    }
}

EntryFolder EntryFolder::Sub(const std::string& relativePath, bool create) const
{
    auto parent = _Parent(relativePath, create);
    return parent.first._Child(parent.second, create);
}

EntryFolder::Kind EntryFolder::KindOf(const std::string& relativePath) const
{
    // Nothing below a link or a file is an entry of this folder.
    const auto parent = _ExistingParent(relativePath, true);
    if (!parent)
        return Kind::None;
    struct stat status {};
    if (::fstatat(parent->first._fd, parent->second.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Kind::None;
        _Throw(errno, "Unable to examine " + _PathOf(relativePath));
    }
    if (S_ISDIR(status.st_mode))
        return Kind::Folder;
    if (S_ISLNK(status.st_mode))
        return Kind::Link;
    return Kind::File;
}

bool EntryFolder::MakeFolder(const std::string& relativePath, mode_t mode) const
{
    auto parent = _Parent(relativePath, false);
    if (::mkdirat(parent.first._fd, parent.second.c_str(), mode) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    _Throw(errno, "Unable to create the folder " + _PathOf(relativePath));
}

std::optional<EntryFolder> EntryFolder::MakeHeldFolder(const std::string& relativePath, mode_t mode) const
{
    auto parent = _Parent(relativePath, false);
    if (::mkdirat(parent.first._fd, parent.second.c_str(), mode) != 0) {
        if (errno == EEXIST)
            return std::nullopt;
        _Throw(errno, "Unable to create the folder " + _PathOf(relativePath));
    }
    // The name may already hold another folder, renamed there between the two calls. The folder just made is
    // empty and this user's; any folder that is not cannot be it, and an empty folder of this user's put there
    // instead holds nothing to lose.
    EntryFolder made = parent.first._Child(parent.second, false);
    if (made.Owner() != ::geteuid() || !made.Names().empty())
        throw ReplacedException(_PathOf(relativePath) + " was replaced as it was made");
    return made;
}

bool EntryFolder::RenameToFreeName(const std::string& name, const std::string& newName) const
{
    // Nothing that appears under the new name meanwhile is lost.
    const int error = _RenameWithoutReplacing(_fd, name.c_str(), _fd, newName.c_str());
    if (error == 0)
        return true;
    if (error == EEXIST || error == ENOTEMPTY)
        return false;
    _Throw(error, "Unable to rename " + _PathOf(name) + " to " + _PathOf(newName));
}

void EntryFolder::Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath) const
{
    _Move(relativePath, target, targetPath, false);
}

void EntryFolder::MoveIntoOwnFolder(const std::string& relativePath, const EntryFolder& target,
                                    const std::string& targetPath) const
{
    _Move(relativePath, target, targetPath, true);
}

void EntryFolder::_Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath,
                        bool ownFolder) const
{
    auto from = _Parent(relativePath, false);
    auto to = target._Parent(targetPath, true);
    const int error =
        _RenameWithoutReplacing(from.first._fd, from.second.c_str(), to.first._fd, to.second.c_str(), ownFolder);
    if (error != 0)
        _Throw(error == ENOTEMPTY ? EEXIST : error,
               "Unable to move " + _PathOf(relativePath) + " to " + target._PathOf(targetPath));
}

void EntryFolder::RemoveContents(const std::vector<std::string>& keep) const
{
    // Our own folders may have lost their write permission meanwhile; their entries go all the same.
    struct stat status {};
    if (::fstat(_fd, &status) == 0 && (status.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmod(_fd, (status.st_mode & 07777) | S_IRWXU);
    for (const std::string& name : _Names(_fd, _path))
        if (std::find(keep.begin(), keep.end(), name) == keep.end())
            _RemoveEntry(name, _PathOf(name));
}

void EntryFolder::_RemoveEntry(const std::string& name, const std::string& shownPath) const
{
    struct stat status {};
    if (::fstatat(_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        _Throw(errno, "Unable to examine " + shownPath);
    }
    if (S_ISDIR(status.st_mode)) {
        _Child(name, false).RemoveContents();
        if (::unlinkat(_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            _Throw(errno, "Unable to remove " + shownPath);
    } else if (::unlinkat(_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        _Throw(errno, "Unable to remove " + shownPath);
    }
}

bool EntryFolder::RemoveEmptyFolder(const std::string& relativePath) const
{
    const auto parent = _ExistingParent(relativePath, false);
    if (!parent)
        return false;
    if (::unlinkat(parent->first._fd, parent->second.c_str(), AT_REMOVEDIR) == 0)
        return true;
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
        return false;
    _Throw(errno, "Unable to remove " + _PathOf(relativePath));
}

bool EntryFolder::RemoveHeld(const std::string& relativePath, const EntryFolder& folder,
                             const std::vector<std::string>& keepLast) const
{
    folder.RemoveContents(keepLast);
    const bool here = Holds(relativePath, folder.Id());
    for (const std::string& name : keepLast)
        folder._RemoveEntry(name, folder._PathOf(name));
    // Another folder may still be renamed under the name between the check and the removal; only an empty
    // folder's name can be removed, so such a folder keeps whatever it holds.
    return here && RemoveEmptyFolder(relativePath);
}

void EntryFolder::_CollectFiles(const std::string& prefix, std::vector<std::string>& files) const
{
    for (const std::string& name : _Names(_fd, _path)) {
        struct stat status {};
        if (::fstatat(_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            _Throw(errno, "Unable to examine " + _PathOf(name));
        if (S_ISDIR(status.st_mode))
            _Child(name, false)._CollectFiles(prefix + name + "/", files);
        else
            files.push_back(prefix + name);
    }
}

std::vector<std::string> EntryFolder::Names() const { return _Names(_fd, _path); }

std::optional<EntryFolder::Identity> EntryFolder::FileId(const std::string& relativePath) const
{
    const auto parent = _ExistingParent(relativePath, true);
    struct stat status {};
    if (!parent || ::fstatat(parent->first._fd, parent->second.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
        return std::nullopt;
    // The birth stamp is read through a descriptor; a file that cannot be opened keeps its numbers alone.
    const int fd = ::openat(parent->first._fd, parent->second.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Identity{status.st_dev, status.st_ino};
    struct stat opened {};
    std::optional<Identity> identity;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode))
        identity = _IdentityOf(fd, opened);
    ::close(fd);
    return identity;
}

std::optional<struct stat> EntryFolder::FileStatus(const std::string& relativePath) const
{
    const auto parent = _ExistingParent(relativePath, true);
    struct stat status {};
    if (!parent || ::fstatat(parent->first._fd, parent->second.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode))
        return std::nullopt;
    return status;
}

std::optional<struct stat> EntryFolder::OwnFileStatus(const std::string& relativePath) const
{
    const auto status = FileStatus(relativePath);
    if (!status || status->st_uid != ::geteuid())
        return std::nullopt;
    return status;
}

int EntryFolder::_OpenFile(const std::string& relativePath, int flags, const char* failure) const
{
    const auto parent = _Parent(relativePath, false);
    // Never waits on a pipe planted under the name, and never goes through a link.
    const int fd = ::openat(parent.first._fd, parent.second.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        _Throw(errno == ELOOP ? EINVAL : errno, failure + _PathOf(relativePath));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        _Throw(EINVAL, "Not a file: " + _PathOf(relativePath));
    }
    return fd;
}

int EntryFolder::OpenForReading(const std::string& relativePath) const
{
    return _OpenFile(relativePath, O_RDONLY, "Unable to read ");
}

int EntryFolder::OpenToLock(const std::string& name) const { return _OpenFile(name, O_RDWR | O_CREAT, "Unable to open "); }

std::string EntryFolder::CurrentPath() const
{
#ifdef __linux__
    char target[4096];
    const std::string own = "/proc/self/fd/" + std::to_string(_fd);
    const ssize_t length = ::readlink(own.c_str(), target, sizeof(target) - 1);
    // What the system says of a folder whose mount is gone ("/<name>") or that was removed ("<path> (deleted)")
    // leads nowhere: only a path that names this very folder now is told.
    struct stat held {};
    struct stat named {};
    if (length > 0 && target[0] == '/' && ::fstat(_fd, &held) == 0) {
        const std::string path(target, static_cast<std::size_t>(length));
        if (::lstat(path.c_str(), &named) == 0 && S_ISDIR(named.st_mode) && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            return path;
    }
#endif
    return _path;
}

std::vector<std::string> EntryFolder::FilesBelow() const
{
    std::vector<std::string> files;
    _CollectFiles("", files);
    std::sort(files.begin(), files.end());
    return files;
}

void EntryFolder::WriteDurably(const std::string& name, const std::string& text) const
{
    const std::string temporary = name + TEMPORARY_ENDING;
    // A stale entry of that name may be anything, a hard link to somebody's file among them: it goes, and the
    // file is made anew, exclusively.
    if (::unlinkat(_fd, temporary.c_str(), 0) != 0 && errno != ENOENT)
        _Throw(errno, "Unable to write " + _PathOf(temporary));
    const int fd = ::openat(_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        _Throw(errno, "Unable to write " + _PathOf(temporary));
    try {
        DurableFile file(fd, _PathOf(temporary));
        file.Write(text.data(), text.size());
        file.Finish();
    } catch (...) {
        ::unlinkat(_fd, temporary.c_str(), 0);
        throw;
    }
    if (::renameat(_fd, temporary.c_str(), _fd, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(_fd, temporary.c_str(), 0);
        _Throw(error, "Unable to write " + _PathOf(name));
    }
    Sync();
}

int EntryFolder::OpenForWriting(const std::string& relativePath) const
{
    const auto parent = _Parent(relativePath, false);
    const int fd = ::openat(parent.first._fd, parent.second.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                            0644);
    if (fd < 0)
        _Throw(errno == ELOOP ? EINVAL : errno, "Unable to open " + _PathOf(relativePath) + " for writing");
    return fd;
}

std::string EntryFolder::Read(const std::string& name, std::size_t limit) const
{
    // Never waits on a pipe planted under the name.
    const int fd = ::openat(_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        _Throw(errno == ELOOP ? EINVAL : errno, "Unable to read " + _PathOf(name));
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || static_cast<std::size_t>(status.st_size) > limit) {
        ::close(fd);
        _Throw(EINVAL, "Not a file of the expected size: " + _PathOf(name));
    }
    std::string text;
    char block[8192];
    for (;;) {
        const ssize_t count = ::read(fd, block, sizeof(block));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            _Throw(error, "Unable to read " + _PathOf(name));
        }
        if (count == 0)
            break;
        text.append(block, static_cast<std::size_t>(count));
        if (text.size() > limit) {
            ::close(fd);
            _Throw(EINVAL, "Not a file of the expected size: " + _PathOf(name));
        }
    }
    ::close(fd);
    return text;
}

void EntryFolder::RemoveFile(const std::string& relativePath) const
{
    // Nothing below a link or a file is an entry of this folder.
    const auto parent = _ExistingParent(relativePath, true);
    if (parent && ::unlinkat(parent->first._fd, parent->second.c_str(), 0) != 0 && errno != ENOENT)
        _Throw(errno, "Unable to remove " + _PathOf(relativePath));
}

void EntryFolder::Sync() const
{
    // Some file systems cannot flush a folder on its own; they keep their names by other means.
    if (::fsync(_fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS)
        _Throw(errno, "Unable to flush the folder " + _path);
}

void EntryFolder::SyncFoldersOf(const std::vector<std::string>& relativePaths) const
{
    std::set<std::string> folders;
    for (const std::string& path : relativePaths) {
        const std::vector<std::string> parts = _Parts(path);
        std::string folder;
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            folder += (folder.empty() ? "" : "/") + parts[i];
            folders.insert(folder);
        }
    }
    for (const std::string& folder : folders)
        Sub(folder).Sync();
    Sync();
}

} // namespace Orvane::LibLocker
