#pragma once

#include <cstddef>
#include <cstdint>

// What a test may want to know of, or impose on, its own process.
namespace Orvane::Test {

// The threads this process has now (Linux: the entries of /proc/self/task).
std::size_t ThreadCount();

// Limits the size of files this process writes (RLIMIT_FSIZE) while it lives, so that a write beyond it
// fails with EFBIG instead of raising SIGXFSZ; restores both when it goes.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t _previousSoft = 0;
    void (*_previousHandler)(int) = nullptr;
};

} // namespace Orvane::Test
