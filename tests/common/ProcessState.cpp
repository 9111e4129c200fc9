/*
 * Counts this process's threads from /proc/self/task, and lowers the soft file-size limit for a
 * FileSizeLimit's lifetime while ignoring SIGXFSZ, putting back the old soft limit and handler in
 * the destructor.
 */
#include "ProcessState.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <stdexcept>

namespace Orvane::Test {

std::size_t ThreadCount()
{
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("getrlimit failed");
    _previousSoft = limit.rlim_cur;
    _previousHandler = signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        signal(SIGXFSZ, _previousHandler);
        throw std::runtime_error("setrlimit failed");
    }
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = _previousSoft;
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, _previousHandler);
}

} // namespace Orvane::Test
