// Encrypted re-wrap of a generated JPEG 2000 track file through MxfWrapper, beside `openssl enc
// -aes-128-cbc` over the same file in the same run, with the peak resident memory of this process.
// Each side's time includes flushing its output to disk (fsync before the clock stops), as a package far
// larger than the page cache would need; the sides alternate in order, and each figure is given as the
// minimum, median and maximum over the pairs.
// Usage: bench_MxfWrapper [size in MiB, default 2048] [folder, default /tmp] [pairs, at least 5, default 5]
// Targets: median at least 1.0 of openssl's throughput; peak RSS under 100 MB.
#include "BenchSupport.h"

#include <DemoPackage.h>
#include <LibLocker/MxfWrapper.h>

#include <CppUtils/Uuid.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace Bench = Orvane::Bench;
using Orvane::LibLocker::MxfWrapper;

namespace {

constexpr std::size_t FRAME_SIZE = 1000000;
const char* const KEY_HEX = "00112233445566778899aabbccddeeff";

[[noreturn]] void _Fail(const std::string& what)
{
    std::fprintf(stderr, "benchmark failed: %s\n", what.c_str());
    std::exit(1);
}

// A picture track file of `mebibytes` MiB: the fixture codestream, padded with noise to about 1 MB per frame
// (the re-wrap never looks into the essence). Returns the frames written.
std::size_t _Generate(const std::string& path, std::size_t mebibytes)
{
    const std::size_t frames = (mebibytes << 20) / FRAME_SIZE + 1;
    Orvane::DemoPackage::WritePicture(ORVANE_SHARED_DIR, path, Orvane::Mxf::Uid::Random(), frames, FRAME_SIZE);
    Bench::Flush(path);
    return frames;
}

double _TimeOpenssl(const std::string& source, const std::string& dest)
{
    std::remove(dest.c_str());
    ::sync();
    const std::string command = std::string("openssl enc -aes-128-cbc -K ") + KEY_HEX +
                                " -iv 000102030405060708090a0b0c0d0e0f -in '" + source + "' -out '" + dest + "'";
    const Bench::Clock::time_point start = Bench::Clock::now();
    if (std::system(command.c_str()) != 0)
        _Fail("openssl enc failed");
    Bench::Flush(dest);
    return Bench::SecondsSince(start);
}

double _TimeWrap(const std::string& source, const std::string& dest)
{
    std::remove(dest.c_str());
    ::sync();
    MxfWrapper::AesKey key;
    key.id = Orvane::CppUtils::Uuid::Generate();
    for (std::size_t i = 0; i < key.key.size(); ++i)
        key.key[i] = static_cast<std::uint8_t>(i * 17);
    const Bench::Clock::time_point start = Bench::Clock::now();
    {
        MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
        wrapper.SetProgressCallback([](std::uint32_t, std::uint32_t, bool&) {});
        wrapper.Wrap(dest, Orvane::CppUtils::Uuid::Generate(), key);
    }
    Bench::Flush(dest);  // the re-wrap flushes before it publishes; this only makes both sides end alike
    return Bench::SecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_MxfWrapper", 2048, arguments))
        return 2;
    const std::size_t mebibytes = arguments.mebibytes;
    const std::string folder = arguments.folder;
    const int pairs = arguments.pairs;
    const std::string stem = folder + "/mxfwrapper-bench-" + std::to_string(::getpid());
    const std::string source = stem + "-source.mxf";
    const std::string wrapped = stem + "-wrapped.mxf";
    const std::string enc = stem + "-openssl.bin";

    int status = 0;
    try {
        const std::size_t frames = _Generate(source, mebibytes);
        const long generationRss = Bench::PeakRssKib();
        const std::string loadBefore = Bench::LoadAverage();
        std::vector<double> ours;
        std::vector<double> tool;
        std::vector<double> ratios;
        for (int pair = 0; pair < pairs; ++pair) {
            Bench::RunPair(pair, [&] { ours.push_back(_TimeWrap(source, wrapped)); },
                           [&] { tool.push_back(_TimeOpenssl(source, enc)); });
            ratios.push_back(tool.back() / ours.back());
            std::printf("pair %d: re-wrap %.3f s, openssl %.3f s, ratio %.3f\n", pair + 1, ours.back(), tool.back(),
                        ratios.back());
            std::fflush(stdout);
        }
        const double megabytes = static_cast<double>(frames * FRAME_SIZE) / (1 << 20);
        const double oursMedian = Bench::Median(ours);
        const double toolMedian = Bench::Median(tool);
        std::printf("source: %zu frames of %zu bytes (%.0f MiB)\n", frames, FRAME_SIZE, megabytes);
        std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), Bench::LoadAverage().c_str());
        std::printf("MxfWrapper encrypted re-wrap, flushed: %8.1f MiB/s (median %.3f s; seconds %s)\n",
                    megabytes / oursMedian, oursMedian, Bench::Spread(ours).c_str());
        std::printf("openssl enc -aes-128-cbc, flushed    : %8.1f MiB/s (median %.3f s; seconds %s)\n",
                    megabytes / toolMedian, toolMedian, Bench::Spread(tool).c_str());
        std::printf("ratio (ours / openssl) over %d pairs: %s (target: median >= 1.0)\n", pairs,
                    Bench::Spread(ratios).c_str());
        std::printf("peak RSS: %.1f MB (target < 100 MB; %.1f MB after generating the source)\n",
                    Bench::PeakRssKib() * 1024.0 / 1e6, generationRss * 1024.0 / 1e6);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    std::remove(source.c_str());
    std::remove(wrapped.c_str());
    std::remove(enc.c_str());
    return status;
}
