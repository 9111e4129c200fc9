/*
 * Runs an InPlaceReplacement in a forked child that kills itself with SIGKILL at a chosen point,
 * and checks in the parent that the child died by that very signal.
 */
#include "KilledReplacement.h"

#include "files/InPlaceReplacement.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::Test {

void KillReplacement(const std::string& source, const CppUtils::Uuid& jobId, const std::string& token,
                     const std::function<void(const std::string& work)>& fill, const std::string& killPhase)
{
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        LibLocker::InPlaceReplacement replacement(source, jobId, token);
        replacement.Prepare();
        fill(replacement.WorkDir());
        if (killPhase.empty())
            raise(SIGKILL);
        // The child dies at the first move of killPhase. If the commit never reaches that phase,
        // Commit and Finish run to the end and _exit(0) fails the parent's check.
        replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
            if (phase == killPhase)
                raise(SIGKILL);
        });
        replacement.Commit();
        replacement.Finish();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

} // namespace Orvane::Test
