#pragma once
// Timing, memory and disk helpers the benchmark programs share.

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace Orvane::Bench {

using Clock = std::chrono::steady_clock;

inline double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The middle value; with an even count, the mean of the two middle ones.
inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// The peak resident memory of this process so far, in KiB.
inline long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The load averages over 1, 5 and 15 minutes, or "unknown": other work on the machine moves both sides.
inline std::string LoadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return in ? one + " " + five + " " + fifteen : std::string("unknown");
}

// Waits until `path` is on the disk: a file, or a folder with everything below it.
// Throws std::runtime_error naming what could not be flushed.
inline void Flush(const std::string& path)
{
    std::vector<std::string> paths{path};
    if (std::filesystem::is_directory(path))
        for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
            paths.push_back(entry.path().string());
    for (const auto& each : paths) {
        const int descriptor = ::open(each.c_str(), O_RDONLY);
        const bool flushed = descriptor >= 0 && ::fsync(descriptor) == 0;
        if (descriptor >= 0)
            ::close(descriptor);
        if (!flushed)
            throw std::runtime_error("cannot flush " + each);
    }
}

} // namespace Orvane::Bench
