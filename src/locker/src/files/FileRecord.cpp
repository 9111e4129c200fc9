/*
 * Turns a file of a folder into the two texts that record it: its contents as "size:hash", both
 * taken from one opened descriptor so they describe the same file, and its stamp as size and
 * modification time. Either text is empty when the entry cannot be opened or has no status.
 */
#include "files/FileRecord.h"

#include <LibLocker/Utils.h>

#include <CppUtils/Uuid.h>

#include <unistd.h>

namespace Orvane::LibLocker {

std::string FileRecord::Contents(const EntryFolder& folder, const std::string& relativePath)
{
    int fd = -1;
    try {
        fd = folder.OpenForReading(relativePath);
    } catch (const EntryFolder::Exception&) {
        return std::string(); // gone, or no longer a file
    }
    // Closes the descriptor on every way out, including an exception thrown while hashing.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The descriptor's own path (Linux and macOS alike) reaches the file opened, whatever is put under its name
    // meanwhile.
    const std::string hash = Utils::GetSha1HashString("/dev/fd/" + std::to_string(fd), CppUtils::Uuid::NIL,
                                                      [](const CppUtils::Uuid&, float) {});
    // The size comes from the descriptor that was hashed, not from a second look by name.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return std::string();
    return Contents(static_cast<std::uint64_t>(opened.st_size), hash);
}

std::string FileRecord::Contents(std::uint64_t size, const std::string& hash)
{
    return std::to_string(size) + ":" + hash;
}

std::string FileRecord::Stamp(const EntryFolder& folder, const std::string& relativePath)
{
    const auto status = folder.FileStatus(relativePath);
    if (!status)
        return std::string();
#ifdef __APPLE__
    const timespec& changed = status->st_mtimespec;
#else
    const timespec& changed = status->st_mtim;
#endif
    // For 10 bytes changed at 12 s and 5 ns this gives "10:12.5"; the nanoseconds are not
    // zero-padded.
    return std::to_string(status->st_size) + ":" + std::to_string(changed.tv_sec) + "." +
           std::to_string(changed.tv_nsec);
}

} // namespace Orvane::LibLocker
