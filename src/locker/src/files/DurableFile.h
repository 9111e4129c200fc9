#pragma once

#include <cstddef>
#include <string>

namespace Orvane::LibLocker {

// A file written through its descriptor and flushed to the disk before it is closed, so that a rename that
// follows never puts fewer bytes in place than were written, whatever a power cut does to the cache.
// Failures throw EntryFolder::Exception with the system's error number.
class DurableFile {
public:
    // Takes over the open descriptor; `path` names the file in messages.
    DurableFile(int fd, std::string path);
    // Closes without flushing: a file that was not finished is abandoned by its caller.
    ~DurableFile();
    DurableFile(const DurableFile&) = delete;
    DurableFile& operator=(const DurableFile&) = delete;

    void Write(const char* data, std::size_t size);
    // Flushes the bytes to the disk and closes the file.
    void Finish();

    const std::string& Path() const { return _path; }

private:
    int _fd;
    std::string _path;
};

} // namespace Orvane::LibLocker
