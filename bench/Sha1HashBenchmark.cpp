// SHA-1 of a generated file through Utils::GetSha1HashString, beside `openssl dgst -sha1` on the same file
// in the same run. Usage: bench_Sha1Hash [size in MiB, default 1024] [folder, default /tmp]
// Prints both throughputs and our share of the tool's throughput (target: at least 0.95).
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
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string path = folder + "/sha1-bench-" + std::to_string(::getpid()) + ".bin";
    _Generate(path, mebibytes);

    _TimeOpenssl(path); // warm the page cache so both read from memory
    double ours = 1e300;
    double tool = 1e300;
    for (int round = 0; round < 3; ++round) {
        ours = std::min(ours, _TimeOurs(path));
        tool = std::min(tool, _TimeOpenssl(path));
    }
    std::remove(path.c_str());

    const double megabytes = static_cast<double>(mebibytes);
    std::printf("GetSha1HashString : %8.1f MiB/s (%.3f s)\n", megabytes / ours, ours);
    std::printf("openssl dgst -sha1: %8.1f MiB/s (%.3f s)\n", megabytes / tool, tool);
    std::printf("ratio (ours / openssl): %.3f (target >= 0.95)\n", tool / ours);
    return 0;
}
