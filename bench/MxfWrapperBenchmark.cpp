// Encrypted re-wrap of a generated JPEG 2000 track file through MxfWrapper, beside `openssl enc
// -aes-128-cbc` over the same file in the same run, with the peak resident memory of this process.
// Usage: bench_MxfWrapper [size in MiB, default 1024] [folder, default /tmp]
// Targets: at least 0.7 of openssl's throughput; peak RSS under 100 MB.
#include <LibLocker/MxfWrapper.h>

#include <CppUtils/Uuid.h>

#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

using Orvane::LibLocker::MxfWrapper;

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t FRAME_SIZE = 1000000;
const char* const KEY_HEX = "00112233445566778899aabbccddeeff";

double _Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A picture track file of `mebibytes` MiB: the fixture codestream, padded with noise to about 1 MB per frame
// (the re-wrap never looks into the essence). Returns the frames written.
std::size_t _Generate(const std::string& path, std::size_t mebibytes)
{
    const std::string shared = ORVANE_SHARED_DIR;
    std::ifstream in(shared + "/fixtures/mxf/frame.j2c", std::ios::binary);
    const Orvane::Mxf::Bytes codestream{std::istreambuf_iterator<char>(in), {}};
    const Orvane::Mxf::HeaderMetadata metadata =
        Orvane::Mxf::TrackFileReader(shared + "/fixtures/dcp/smpte-plain/video.mxf").Metadata();

    Orvane::Mxf::WriterInfo info;
    info.companyName = "Benchmark";
    info.productName = "bench_MxfWrapper";
    info.productVersion = "1.0";
    info.assetUuid = Orvane::Mxf::Uid::Random();
    info.labelSet = Orvane::Mxf::LabelSet::Smpte;
    Orvane::Mxf::TrackFileWriter writer(path, Orvane::Mxf::EssenceKind::Jpeg2000, metadata, info);

    std::mt19937 random(7);
    Orvane::Mxf::Bytes frame(FRAME_SIZE);
    const std::size_t frames = (mebibytes << 20) / FRAME_SIZE + 1;
    for (std::size_t i = 0; i < frames; ++i) {
        std::copy(codestream.begin(), codestream.end(), frame.begin());
        for (std::size_t at = codestream.size(); at + 4 <= frame.size(); at += 4) {
            const std::uint32_t word = random();
            std::copy(reinterpret_cast<const std::uint8_t*>(&word), reinterpret_cast<const std::uint8_t*>(&word) + 4,
                      frame.begin() + static_cast<std::ptrdiff_t>(at));
        }
        writer.WriteFrame(frame);
    }
    writer.Finalize();
    return frames;
}

double _TimeOpenssl(const std::string& source, const std::string& dest)
{
    const std::string command = std::string("openssl enc -aes-128-cbc -K ") + KEY_HEX +
                                " -iv 000102030405060708090a0b0c0d0e0f -in '" + source + "' -out '" + dest + "'";
    const Clock::time_point start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "openssl enc failed\n");
        std::exit(1);
    }
    return _Seconds(start);
}

double _TimeWrap(const std::string& source, const std::string& dest)
{
    MxfWrapper::AesKey key;
    key.id = Orvane::CppUtils::Uuid::Generate();
    for (std::size_t i = 0; i < key.key.size(); ++i)
        key.key[i] = static_cast<std::uint8_t>(i * 17);
    const Clock::time_point start = Clock::now();
    MxfWrapper wrapper(source, MxfWrapper::AesKey::NIL);
    wrapper.SetProgressCallback([](std::uint32_t, std::uint32_t, bool&) {});
    wrapper.Wrap(dest, Orvane::CppUtils::Uuid::Generate(), key);
    return _Seconds(start);
}

long _PeakRssKib()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
    const std::string folder = argc > 2 ? argv[2] : "/tmp";
    const std::string stem = folder + "/mxfwrapper-bench-" + std::to_string(::getpid());
    const std::string source = stem + "-source.mxf";
    const std::string wrapped = stem + "-wrapped.mxf";
    const std::string enc = stem + "-openssl.bin";

    const std::size_t frames = _Generate(source, mebibytes);
    const long generationRss = _PeakRssKib();
    try {
        _TimeOpenssl(source, enc);  // warm the page cache so both read from memory
        double ours = 1e300;
        double tool = 1e300;
        for (int round = 0; round < 3; ++round) {
            ours = std::min(ours, _TimeWrap(source, wrapped));
            tool = std::min(tool, _TimeOpenssl(source, enc));
        }
        const double megabytes = static_cast<double>(frames * FRAME_SIZE) / (1 << 20);
        std::printf("source: %zu frames of %zu bytes (%.0f MiB)\n", frames, FRAME_SIZE, megabytes);
        std::printf("MxfWrapper encrypted re-wrap: %8.1f MiB/s (%.3f s)\n", megabytes / ours, ours);
        std::printf("openssl enc -aes-128-cbc    : %8.1f MiB/s (%.3f s)\n", megabytes / tool, tool);
        std::printf("ratio (ours / openssl): %.3f (target >= 0.7)\n", tool / ours);
        std::printf("peak RSS: %.1f MB (target < 100 MB; %.1f MB after generating the source)\n",
                    _PeakRssKib() * 1024.0 / 1e6, generationRss * 1024.0 / 1e6);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
    }
    std::remove(source.c_str());
    std::remove(wrapped.c_str());
    std::remove(enc.c_str());
    return 0;
}
