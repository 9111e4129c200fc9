#include "files/ReplacementLock.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Orvane::LibLocker {

namespace {

log4cplus::Logger _Logger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ReplacementLock")); }

// Whether the name still holds the file of the descriptor: its last holder may have removed it between the
// open and the lock.
bool _IsStillThere(const EntryFolder& place, const std::string& name, int fd)
{
    struct stat status {};
    const auto named = place.FileStatus(name);
    return named && ::fstat(fd, &status) == 0 && named->st_dev == status.st_dev && named->st_ino == status.st_ino;
}

// What stands under the name when it is not a lock file of this program's (an empty file of this user's); empty
// when it is one, or when nothing is there.
std::string _Stranger(const EntryFolder& place, const std::string& name, bool& othersFile)
{
    othersFile = false;
    switch (place.KindOf(name)) {
    case EntryFolder::Kind::None:
        return std::string();
    case EntryFolder::Kind::Folder:
        return "a folder";
    case EntryFolder::Kind::Link:
        return "a symbolic link";
    case EntryFolder::Kind::File:
        break;
    }
    const auto status = place.FileStatus(name);
    if (!status)
        return "a special file";
    if (status->st_uid != ::geteuid()) {
        othersFile = true;
        return "a file of another account";
    }
    return status->st_size == 0 ? std::string() : "a file with contents";
}

// Errors of a file system that keeps no locks of files (a network mount without its lock service, some FUSE
// drivers): nothing can be held there by anyone.
bool _CannotLock(int code) { return code == ENOLCK || code == EOPNOTSUPP || code == ENOSYS || code == EINVAL; }

} // namespace

ReplacementLock::StrangerException::StrangerException(const std::string& path, const std::string& what,
                                                      bool othersFile)
    : OrvaneException(path + " is " + what + ", not a lock file of this program's"), _path(path), _what(what),
      _othersFile(othersFile)
{
}

std::optional<ReplacementLock> ReplacementLock::TryTake(const EntryFolder& place, const std::string& name)
{
    // A holder that lets go removes the file: a lock taken on a file no longer there is taken again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Whatever else stands under the name is somebody's: it is neither locked through nor ever removed, and
        // another account's lock on a file of its own says nothing of this user's programs.
        bool othersFile = false;
        const std::string stranger = _Stranger(place, name, othersFile);
        if (!stranger.empty())
            throw StrangerException(place.Path() + "/" + name, stranger, othersFile);
        const bool made = !place.FileStatus(name);
        const int fd = place.OpenToLock(name);
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_uid != ::geteuid() || opened.st_size != 0) {
            // Put there between the look and the open.
            ::close(fd);
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error == EWOULDBLOCK) {
                ::close(fd);
                return std::nullopt;
            }
            if (!_CannotLock(error)) {
                ::close(fd);
                throw EntryFolder::Exception(error, "Unable to lock " + place.Path() + "/" + name);
            }
            LOG4CPLUS_WARN(_Logger(), "The file system of " << place.Path() << " keeps no locks of files ("
                                                             << std::strerror(error) << "): " << name
                                                             << " proves nothing of another program's work there");
        }
        if (_IsStillThere(place, name, fd))
            return ReplacementLock(place.Duplicate(), name, fd, made);
        ::close(fd);
    }
    // Made and removed again all the time by others.
    throw EntryFolder::Exception(EAGAIN, "Unable to lock " + place.Path() + "/" + name);
}

ReplacementLock::ReplacementLock(EntryFolder place, std::string name, int fd, bool made)
    : _place(std::move(place)), _name(std::move(name)), _fd(fd), _removeFile(made)
{
}

ReplacementLock::ReplacementLock(ReplacementLock&& other) noexcept
    : _place(std::move(other._place)), _name(std::move(other._name)), _fd(std::exchange(other._fd, -1)),
      _removeFile(other._removeFile)
{
    other._place.reset();
}

ReplacementLock& ReplacementLock::operator=(ReplacementLock&& other) noexcept
{
    if (this != &other) {
        _Release();
        _place = std::move(other._place);
        other._place.reset();
        _name = std::move(other._name);
        _fd = std::exchange(other._fd, -1);
        _removeFile = other._removeFile;
    }
    return *this;
}

ReplacementLock::~ReplacementLock() { _Release(); }

void ReplacementLock::_Release() noexcept
{
    if (_fd < 0)
        return;
    // Removed while still held, so that nobody takes a lock on a file that is about to go.
    try {
        if (_removeFile && _place && _IsStillThere(*_place, _name, _fd))
            _place->RemoveFile(_name);
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Unable to remove " << _place->Path() << "/" << _name << ": " << error.what());
    }
    ::close(_fd);
    _fd = -1;
    _place.reset();
}

} // namespace Orvane::LibLocker
