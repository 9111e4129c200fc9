#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// Runs a program with arguments (no shell), capturing standard output and error, and waits for it.
struct ChildProcessResult {
    bool started = false;
    bool finished = false; // false: still running at the time-out, then killed
    int exitCode = -1;     // exit status when it finished normally, else -1
    std::string output;
    std::string errorOutput;
};

ChildProcessResult RunChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                                   std::chrono::milliseconds timeout);

} // namespace Orvane::LibLocker
