// SHA-1 of a generated file through Utils::GetSha1HashString, beside `openssl dgst -sha1` on the same file
// in the same run; the sides alternate which goes first, pair by pair. The pairs are taken twice: warm, with
// the file in the page cache, and cold, with the file evicted from the page cache (posix_fadvise DONTNEED)
// before each side, so that the disk's reading and the hashing must overlap to keep up.
// Usage: bench_Sha1Hash [size in MiB, default 1024] [folder, default /tmp] [pairs, at least 5, default 5]
// Prints each pair, then for warm and cold the minimum, median and maximum of both throughputs and of our
// share of the tool's throughput (target: median at least 1.0, warm and cold).
#include "BenchSupport.h"

#include <LibLocker/Utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace Bench = Orvane::Bench;

void _Generate(const std::string& path, std::size_t mebibytes)
{
    std::mt19937_64 random(42);
    std::vector<std::uint64_t> block(1 << 17); // 1 MiB
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < mebibytes; ++i) {
        for (auto& word : block) {
            word = random();
        }
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * sizeof(block[0])));
    }
}

// Drops the file's pages from the page cache, so that the next reading comes from the disk. The pages must
// be clean: the file is flushed once after it is generated.
void _Evict(const std::string& path)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 || ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED) != 0) {
        std::fprintf(stderr, "cannot evict %s from the page cache\n", path.c_str());
        std::exit(1);
    }
    ::close(descriptor);
}

double _TimeOpenssl(const std::string& path)
{
    const std::string command = "openssl dgst -sha1 '" + path + "' > /dev/null";
    const Bench::Clock::time_point start = Bench::Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl dgst failed\n");
        std::exit(1);
    }
    return Bench::SecondsSince(start);
}

double _TimeOurs(const std::string& path)
{
    const Orvane::CppUtils::Uuid id = Orvane::CppUtils::Uuid::Generate();
    const Bench::Clock::time_point start = Bench::Clock::now();
    Orvane::LibLocker::Utils::GetSha1HashString(path, id, [](const Orvane::CppUtils::Uuid&, float) {});
    return Bench::SecondsSince(start);
}

struct Series {
    std::vector<double> ours, tool, ratios;
};

// `pairs` alternating pairs in MiB/s; `cold`: the file is evicted before each side.
Series _Measure(const std::string& path, double megabytes, int pairs, bool cold)
{
    Series series;
    for (int pair = 0; pair < pairs; ++pair) {
        Bench::RunPair(
            pair,
            [&] {
                if (cold)
                    _Evict(path);
                series.ours.push_back(megabytes / _TimeOurs(path));
            },
            [&] {
                if (cold)
                    _Evict(path);
                series.tool.push_back(megabytes / _TimeOpenssl(path));
            });
        series.ratios.push_back(series.ours.back() / series.tool.back());
        std::printf("%s pair %d (%s first): ours %.1f MiB/s, openssl %.1f MiB/s, ratio %.3f\n", cold ? "cold" : "warm",
                    pair + 1, pair % 2 == 0 ? "ours" : "openssl", series.ours.back(), series.tool.back(),
                    series.ratios.back());
        std::fflush(stdout);
    }
    return series;
}

void _PrintSpread(const char* name, const Series& series)
{
    std::printf("%s: GetSha1HashString  MiB/s: %s\n", name, Bench::Spread(series.ours, "%.1f").c_str());
    std::printf("%s: openssl dgst -sha1 MiB/s: %s\n", name, Bench::Spread(series.tool, "%.1f").c_str());
    std::printf("%s: ratio (ours / openssl) over %zu pairs: %s (target: median >= 1.0)\n", name,
                series.ratios.size(), Bench::Spread(series.ratios).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_Sha1Hash", 1024, arguments))
        return 2;
    const std::string path = arguments.folder + "/sha1-bench-" + std::to_string(::getpid()) + ".bin";
    _Generate(path, arguments.mebibytes);
    Bench::Flush(path);

    _TimeOpenssl(path); // warm the page cache so both read from memory
    const double megabytes = static_cast<double>(arguments.mebibytes);
    std::printf("load average before: %s\n", Bench::LoadAverage().c_str());
    const Series warm = _Measure(path, megabytes, arguments.pairs, false);
    const Series cold = _Measure(path, megabytes, arguments.pairs, true);
    std::remove(path.c_str());

    std::printf("load average after: %s\n", Bench::LoadAverage().c_str());
    _PrintSpread("warm", warm);
    _PrintSpread("cold", cold);
    return 0;
}
