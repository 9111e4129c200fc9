#pragma once

#include <functional>
#include <string>

namespace Orvane::Test {

// Runs the repair in a child process killed (SIGKILL) right after it removed the first entry whose name begins
// with the prefix: a repair cut short at that very moment. True when it was killed there; false when it ended
// without removing such an entry.
bool KillRepairRightAfterRemoving(const std::string& namePrefix, const std::function<void()>& repair);

// This process (a child that runs the program, armed from LockerFixture::RunUntilKilled's prepare) is killed right
// after it removes the first entry whose name begins with the prefix.
void KillRightAfterRemoving(const std::string& namePrefix);

} // namespace Orvane::Test
