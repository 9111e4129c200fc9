// SHA-1 of a generated file through Utils::GetSha1HashString, beside `openssl dgst -sha1` on the same file
// in the same run; the sides alternate which goes first, pair by pair.
// Usage: bench_Sha1Hash [size in MiB, default 1024] [folder, default /tmp] [pairs, at least 5, default 5]
// Prints each pair, then minimum, median and maximum of both throughputs and of our share of the tool's
// throughput (target: median at least 0.95).
#include "BenchSupport.h"

#include <LibLocker/Utils.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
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

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_Sha1Hash", 1024, arguments))
        return 2;
    const std::size_t mebibytes = arguments.mebibytes;
    const std::string folder = arguments.folder;
    const int pairs = arguments.pairs;
    const std::string path = folder + "/sha1-bench-" + std::to_string(::getpid()) + ".bin";
    _Generate(path, mebibytes);

    _TimeOpenssl(path); // warm the page cache so both read from memory
    const double megabytes = static_cast<double>(mebibytes);
    std::printf("load average before: %s\n", Bench::LoadAverage().c_str());
    std::vector<double> ours, tool, ratios;
    for (int pair = 0; pair < pairs; ++pair) {
        Bench::RunPair(pair, [&] { ours.push_back(megabytes / _TimeOurs(path)); },
                       [&] { tool.push_back(megabytes / _TimeOpenssl(path)); });
        ratios.push_back(ours.back() / tool.back());
        std::printf("pair %d (%s first): ours %.1f MiB/s, openssl %.1f MiB/s, ratio %.3f\n", pair + 1,
                    pair % 2 == 0 ? "ours" : "openssl", ours.back(), tool.back(), ratios.back());
    }
    std::remove(path.c_str());

    std::printf("load average after: %s\n", Bench::LoadAverage().c_str());
    std::printf("GetSha1HashString  MiB/s: %s\n", Bench::Spread(ours, "%.1f").c_str());
    std::printf("openssl dgst -sha1 MiB/s: %s\n", Bench::Spread(tool, "%.1f").c_str());
    std::printf("ratio (ours / openssl) over %d pairs: %s (target: median >= 0.95)\n", pairs,
                Bench::Spread(ratios).c_str());
    return 0;
}
