#pragma once
// Timing, memory and disk helpers the benchmark programs share.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Runs the two sides of pair number `pair`: `first` goes first in even pairs, `second` in odd ones, so that
// neither side always meets the other's leftovers (dirty pages, disk traffic, a busy store) alone.
template <typename First, typename Second>
void RunPair(int pair, const First& first, const Second& second)
{
    if (pair % 2 == 0) {
        first();
        second();
    } else {
        second();
        first();
    }
}

// Fewer alternating pairs than this flip their verdict with the machine's load.
constexpr int MIN_PAIRS = 5;

// The pairs to take from the command-line argument at `index`: MIN_PAIRS when it is absent, 0 (a usage
// error) when it is below MIN_PAIRS or no number.
inline int PairsArgument(int argc, char** argv, int index)
{
    if (argc <= index)
        return MIN_PAIRS;
    char* end = nullptr;
    const long pairs = std::strtol(argv[index], &end, 10);
    return end != argv[index] && *end == '\0' && pairs >= MIN_PAIRS && pairs <= 1000 ? static_cast<int>(pairs) : 0;
}

// The command line every benchmark takes: [size in MiB] [folder] [pairs].
struct Arguments {
    std::size_t mebibytes = 0;
    std::string folder;
    int pairs = 0;
};

// The arguments, or false after printing the usage line when they are not usable.
inline bool ParseArguments(int argc, char** argv, const char* program, std::size_t defaultMebibytes,
                           Arguments& arguments)
{
    arguments.mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : defaultMebibytes;
    arguments.folder = argc > 2 ? argv[2] : "/tmp";
    arguments.pairs = PairsArgument(argc, argv, 3);
    if (arguments.mebibytes != 0 && arguments.pairs != 0)
        return true;
    std::fprintf(stderr,
                 "usage: %s [size in MiB, default %zu] [folder, default /tmp] [pairs, at least %d, default %d]\n",
                 program, defaultMebibytes, MIN_PAIRS, MIN_PAIRS);
    return false;
}

// Minimum, median and maximum of the values, e.g. "min 0.912, median 1.034, max 1.101" with "%.3f".
inline std::string Spread(const std::vector<double>& values, const char* format = "%.3f")
{
    if (values.empty())
        return "no values";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const auto text = [format](double value) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, format, value);
        return std::string(buffer);
    };
    return "min " + text(*low) + ", median " + text(Median(values)) + ", max " + text(*high);
}

// The peak resident memory of this process so far, in KiB.
inline long PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Starts measuring the peak resident memory afresh (Linux: the VmHWM of /proc/self/status); false when
// the system does not allow it.
inline bool ResetPeakRss()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return static_cast<bool>(out);
}

// The peak resident memory since the last ResetPeakRss (or since the start), in KiB; -1 when unknown.
inline long PeakRssSinceResetKib()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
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
