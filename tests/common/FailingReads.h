#pragma once

// Reads of one file that fail with EIO, as on a bad sector of a disk that stays connected: the test program's own
// read, pread and preadv2 stand in for the system's and fail for the file given to FailReadsOf. They are defined
// here, not declared: include this header in exactly one source file of a test program.

#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <mutex>
#include <string>

namespace Orvane::Test {

namespace FailingReads {

inline std::atomic<bool> failingSet{false};
inline std::mutex failingMutex;
// Reads of this file fail with EIO while it is set.
inline std::string failingFile;

inline bool Fails(int fd)
{
    if (!failingSet)
        return false;
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
    std::lock_guard<std::mutex> lock(failingMutex);
    return length > 0 && std::string(path, static_cast<std::size_t>(length)) == failingFile;
}

} // namespace FailingReads

// Reads of the file at the path (as /proc names an open file: absolute, links resolved) fail from now on; an
// empty path ends that.
inline void FailReadsOf(const std::string& path)
{
    std::lock_guard<std::mutex> lock(FailingReads::failingMutex);
    FailingReads::failingFile = path;
    FailingReads::failingSet = !path.empty();
}

} // namespace Orvane::Test

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    if (Orvane::Test::FailingReads::Fails(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_read, fd, buffer, count);
}

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (Orvane::Test::FailingReads::Fails(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_pread64, fd, buffer, count, offset);
}

extern "C" ssize_t preadv2(int fd, const struct iovec* parts, int count, off_t offset, int flags)
{
    if (Orvane::Test::FailingReads::Fails(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_preadv2, fd, parts, count, static_cast<long>(offset), 0L, flags);
}
