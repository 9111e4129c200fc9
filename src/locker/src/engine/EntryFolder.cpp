/*
 * Wraps one open folder descriptor and reaches every entry through a chain of `openat`-style calls
 * relative to it, so no path string is ever resolved from the root. Each public method goes
 * through `_Parent` or `_ExistingParent`, which splits the relative path with `_Parts` and opens
 * each intermediate folder with `_Child`; that refuses links and files on the way. The last part
 * is then acted on with a `*at` call against the returned parent's descriptor. Each `EntryFolder`
 * owns its descriptor and closes it on destruction, so temporary parents and children release
 * theirs as they go out of scope. Failures are thrown as `EntryFolder::Exception` carrying the
 * system error number, which `_ExistingParent` uses to tell a missing path from a real error.
 */
#include "engine/EntryFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace Orvane::LibLocker {

namespace {

// `O_NOFOLLOW` makes `openat` fail with `ELOOP` on a link, and `O_DIRECTORY` makes it fail with
// `ENOTDIR` on a file, so only real folders are ever opened as steps.
constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

[[noreturn]] void _Throw(int code, const std::string& message) { throw EntryFolder::Exception(code, message); }

// Splits the path into its parts, dropping empty and "." parts. For example, "a//./b/" gives
// ["a","b"]. A leading "/", any ".." part, or a path with no parts left (such as "" or ".") throws
// `EINVAL`.
std::vector<std::string> _Parts(const std::string& relativePath)
{
    std::vector<std::string> parts;
    if (!relativePath.empty() && relativePath.front() == '/')
        _Throw(EINVAL, "Not a relative path: " + relativePath);
    std::size_t begin = 0;
    // Using `<=` lets the final part after the last slash be taken. For "a/b": "a" (end 1), then
    // "b" (end set to 3), then begin 4 ends the loop.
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

// The names in the folder, without "." and "..".
std::vector<std::string> _Names(int fd, const std::string& path)
{
    // `fdopendir` takes over the descriptor it is given and `closedir` closes it, so it works on a
    // duplicate and the folder's own `_fd` stays open.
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
    // `readdir` returns null both at the end and on failure; `errno` is cleared before each call
    // so that only a failure leaves it non-zero.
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

} // namespace

EntryFolder::Exception::Exception(int code, const std::string& message)
    : CppUtils::SystemErrorException(code, message), _code(code)
{
}

// Takes ownership of `fd`; the destructor closes it.
EntryFolder::EntryFolder(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}

EntryFolder EntryFolder::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        _Throw(errno, "Unable to open the folder " + path);
    return EntryFolder(fd, path);
}

EntryFolder::EntryFolder(EntryFolder&& other) noexcept : _fd(other._fd), _path(std::move(other._path))
{
    // The moved-from object holds -1, so its destructor closes nothing.
    other._fd = -1;
}

EntryFolder& EntryFolder::operator=(EntryFolder&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far is closed before the other's is taken; `_Parent` relies on
        // this when it walks down by assignment.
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

dev_t EntryFolder::Device() const
{
    struct stat status {};
    if (::fstat(_fd, &status) != 0)
        _Throw(errno, "Unable to examine " + _path);
    return status.st_dev;
}

std::string EntryFolder::_PathOf(const std::string& relativePath) const { return _path + "/" + relativePath; }

EntryFolder EntryFolder::_Child(const std::string& name, bool create) const
{
    const std::string path = _PathOf(name);
    int fd = ::openat(_fd, name.c_str(), FOLDER_FLAGS);
    // A folder is made only when it is missing, and an `EEXIST` from another maker in between is
    // accepted. It is then opened again with the same flags, so a link put there meanwhile still
    // fails.
    if (fd < 0 && errno == ENOENT && create) {
        if (::mkdirat(_fd, name.c_str(), 0755) != 0 && errno != EEXIST)
            _Throw(errno, "Unable to create the folder " + path);
        fd = ::openat(_fd, name.c_str(), FOLDER_FLAGS);
    }
    if (fd < 0) {
        const int error = errno;
        // A link (`ELOOP`) and a file (`ENOTDIR`) are both reported as `ENOTDIR`, the code that
        // `_ExistingParent` can treat as missing.
        if (error == ELOOP || error == ENOTDIR)
            _Throw(ENOTDIR, path + " is not a folder");
        _Throw(error, "Unable to open the folder " + path);
    }
    return EntryFolder(fd, path);
}

std::pair<EntryFolder, std::string> EntryFolder::_Parent(const std::string& relativePath, bool create) const
{
    const std::vector<std::string> parts = _Parts(relativePath);
    // Starts from a duplicate so that the walk, which closes each folder it leaves, never closes
    // this object's own descriptor.
    const int fd = ::fcntl(_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        _Throw(errno, "Unable to open the folder " + _path);
    EntryFolder folder(fd, _path);
    // Opens every part but the last. For "a/b/c" it opens "a", then "a/b", and returns that folder
    // with "c".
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
        // Only these codes mean "missing"; an `EINVAL` path from `_Parts` and any other failure
        // are rethrown.
        if (error.Code() == ENOENT || (notAFolderIsMissing && error.Code() == ENOTDIR))
            return std::nullopt;
        throw;
    }
}

EntryFolder EntryFolder::Sub(const std::string& relativePath, bool create) const
{
    auto parent = _Parent(relativePath, create);
    // Unlike `MakeFolder`, the last part is also opened, and made when `create` is set.
    return parent.first._Child(parent.second, create);
}

EntryFolder::Kind EntryFolder::KindOf(const std::string& relativePath) const
{
    // Nothing below a link or a file is an entry of this folder.
    const auto parent = _ExistingParent(relativePath, true);
    if (!parent)
        return Kind::None;
    struct stat status {};
    // `AT_SYMLINK_NOFOLLOW` examines a link itself, so it is reported as `Link` rather than as
    // what it points to.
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

bool EntryFolder::MakeFolder(const std::string& relativePath) const
{
    // The parent is not created, so a missing folder on the way throws `ENOENT` rather than
    // returning false.
    auto parent = _Parent(relativePath, false);
    if (::mkdirat(parent.first._fd, parent.second.c_str(), 0755) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    _Throw(errno, "Unable to create the folder " + _PathOf(relativePath));
}

void EntryFolder::Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath) const
{
    auto from = _Parent(relativePath, false);
    // Only the target side gets missing folders made; the source's folders must exist.
    auto to = target._Parent(targetPath, true);
    if (::renameat(from.first._fd, from.second.c_str(), to.first._fd, to.second.c_str()) != 0)
        _Throw(errno, "Unable to move " + _PathOf(relativePath) + " to " + target._PathOf(targetPath));
}

void EntryFolder::_RemoveContents() const
{
    // All names are read before any is removed, so removal does not disturb the listing.
    for (const std::string& name : _Names(_fd, _path))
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
        // `_Child` opens with `O_NOFOLLOW`, so a link that replaced the folder after `fstatat`
        // makes this throw instead of emptying its target.
        const EntryFolder child = _Child(name, false);
        // Our own folders may have lost their write permission meanwhile; their entries go all the same.
        ::fchmod(child._fd, (status.st_mode & 07777) | S_IRWXU);
        child._RemoveContents();
        if (::unlinkat(_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            _Throw(errno, "Unable to remove " + shownPath);
    } else if (::unlinkat(_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
        _Throw(errno, "Unable to remove " + shownPath);
    }
}

void EntryFolder::RemoveTree(const std::string& relativePath) const
{
    // With `notAFolderIsMissing` false, a link or file on the way throws `ENOTDIR` instead of
    // being treated as nothing to remove.
    if (const auto parent = _ExistingParent(relativePath, false))
        parent->first._RemoveEntry(parent->second, _PathOf(relativePath));
}

bool EntryFolder::RemoveEmptyFolder(const std::string& relativePath) const
{
    const auto parent = _ExistingParent(relativePath, false);
    if (!parent)
        return false;
    if (::unlinkat(parent->first._fd, parent->second.c_str(), AT_REMOVEDIR) == 0)
        return true;
    // `ENOTEMPTY` and `EEXIST` are both accepted for a folder with entries; `ENOTDIR` means the
    // entry is not a folder. Each of these returns false.
    if (errno == ENOENT || errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR)
        return false;
    _Throw(errno, "Unable to remove " + _PathOf(relativePath));
}

void EntryFolder::_CollectFiles(const std::string& prefix, std::vector<std::string>& files) const
{
    for (const std::string& name : _Names(_fd, _path)) {
        struct stat status {};
        if (::fstatat(_fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            _Throw(errno, "Unable to examine " + _PathOf(name));
        // Links are examined without following them and so are listed as files, never descended
        // into.
        if (S_ISDIR(status.st_mode))
            _Child(name, false)._CollectFiles(prefix + name + "/", files);
        else
            files.push_back(prefix + name);
    }
}

std::vector<std::string> EntryFolder::FilesBelow() const
{
    std::vector<std::string> files;
    _CollectFiles("", files);
    // `readdir` order is not specified; sorting gives a fixed order. For example, "b" and "a/c"
    // come out as "a/c", "b".
    std::sort(files.begin(), files.end());
    return files;
}

void EntryFolder::WriteDurably(const std::string& name, const std::string& text) const
{
    // The text goes to "<name>.tmp" first, truncated if it exists; `O_NOFOLLOW` makes a link at
    // that name fail rather than be written through.
    const std::string temporary = name + ".tmp";
    const int fd = ::openat(_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        _Throw(errno, "Unable to write " + _PathOf(temporary));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        // A write that returns 0 is treated as `EIO` so the loop cannot spin forever; on failure
        // the temporary file is removed.
        if (count <= 0) {
            const int error = count < 0 ? errno : EIO;
            ::close(fd);
            ::unlinkat(_fd, temporary.c_str(), 0);
            _Throw(error, "Unable to write " + _PathOf(temporary));
        }
        written += static_cast<std::size_t>(count);
    }
    // The data is flushed before the rename, so the renamed file never names contents that are not
    // yet on disk.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlinkat(_fd, temporary.c_str(), 0);
        _Throw(error, "Unable to flush " + _PathOf(temporary));
    }
    // `close` can report a failed write too, so its result is checked before renaming.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlinkat(_fd, temporary.c_str(), 0);
        _Throw(error, "Unable to flush " + _PathOf(temporary));
    }
    // The rename stays within this folder, so the name points to either the old or the new file.
    if (::renameat(_fd, temporary.c_str(), _fd, name.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(_fd, temporary.c_str(), 0);
        _Throw(error, "Unable to write " + _PathOf(name));
    }
    // Flushes the folder so that the rename itself is on disk.
    Sync();
}

std::string EntryFolder::Read(const std::string& name, std::size_t limit) const
{
    const int fd = ::openat(_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        _Throw(errno == ELOOP ? EINVAL : errno, "Unable to read " + _PathOf(name));
    struct stat status {};
    // The size is checked up front, and again while reading, because the file may grow after
    // `fstat`.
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
        // The check comes after each block, so up to 8192 bytes past the limit are read before it
        // throws.
        if (text.size() > limit) {
            ::close(fd);
            _Throw(EINVAL, "Not a file of the expected size: " + _PathOf(name));
        }
    }
    ::close(fd);
    return text;
}

void EntryFolder::RemoveFile(const std::string& name) const
{
    // Without `AT_REMOVEDIR`, a folder at the name makes `unlinkat` fail, which throws.
    if (::unlinkat(_fd, name.c_str(), 0) != 0 && errno != ENOENT)
        _Throw(errno, "Unable to remove " + _PathOf(name));
}

// Flushes this folder's entries to disk; the result is ignored.
void EntryFolder::Sync() const { ::fsync(_fd); }

} // namespace Orvane::LibLocker
