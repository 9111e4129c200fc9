/*
 * Writes a whole buffer to a descriptor and, on Finish, forces it to disk and closes it, turning
 * every failure into EntryFolder::Exception.
 */
#include "files/DurableFile.h"

#include "files/EntryFolder.h"

#include <unistd.h>

#include <cerrno>

namespace Orvane::LibLocker {

DurableFile::DurableFile(int fd, std::string path) : _fd(fd), _path(std::move(path)) {}

DurableFile::~DurableFile()
{
    if (_fd >= 0)
        ::close(_fd);
}

void DurableFile::Write(const char* data, std::size_t size)
{
    std::size_t written = 0;
    while (written < size) {
        const ssize_t count = ::write(_fd, data + written, size - written);
        // An interrupted write is retried.
        if (count < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is reported as EIO.
        if (count <= 0)
            throw EntryFolder::Exception(count < 0 ? errno : EIO, "Unable to write " + _path);
        written += static_cast<std::size_t>(count);
    }
}

void DurableFile::Finish()
{
    // The last bytes can still fail here (a full disk, an unplugged drive): the result counts.
    const int fd = _fd;
    // _fd is cleared before fsync, so the destructor never closes the descriptor again, whichever
    // branch throws.
    _fd = -1;
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        throw EntryFolder::Exception(error, "Unable to flush " + _path);
    }
    if (::close(fd) != 0)
        throw EntryFolder::Exception(errno, "Unable to flush " + _path);
}

} // namespace Orvane::LibLocker
