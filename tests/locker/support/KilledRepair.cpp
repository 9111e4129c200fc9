#include "support/KilledRepair.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Set in the child only: the prefix of the name whose removal ends it.
char killAfterRemovingPrefix[64] = {};

} // namespace

// The program's removals reach this definition before the C library's; it does nothing more than the system's
// unless a child armed it.
extern "C" int unlinkat(int fd, const char* path, int flags) noexcept
{
    const int removed = static_cast<int>(::syscall(SYS_unlinkat, fd, path, flags));
    if (removed == 0 && killAfterRemovingPrefix[0] != '\0') {
        const char* name = std::strrchr(path, '/');
        name = name == nullptr ? path : name + 1;
        if (std::strncmp(name, killAfterRemovingPrefix, std::strlen(killAfterRemovingPrefix)) == 0)
            raise(SIGKILL);
    }
    return removed;
}

namespace Orvane::Test {

void KillRightAfterRemoving(const std::string& namePrefix)
{
    std::strncpy(killAfterRemovingPrefix, namePrefix.c_str(), sizeof(killAfterRemovingPrefix) - 1);
}

bool KillRepairRightAfterRemoving(const std::string& namePrefix, const std::function<void()>& repair)
{
    const pid_t child = ::fork();
    EXPECT_NE(child, -1);
    if (child == 0) {
        KillRightAfterRemoving(namePrefix);
        try {
            repair();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace Orvane::Test
