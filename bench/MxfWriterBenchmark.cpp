// Writes a JPEG 2000 track file larger than 4 GiB through TrackFileWriter (in the clear and encrypted, the
// two alternating which goes first, pair by pair), reads its last frame back through TrackFileReader, and
// reports minimum, median and maximum of both throughputs and the peak memory.
// Usage: bench_MxfWriter [size in MiB, default 4608] [folder, default /tmp] [pairs, at least 5, default 5]
// Targets: the last frame reads back intact beyond 4 GiB; peak resident memory stays below 64 MiB whatever
// the file size (frames are streamed, only the index is kept).
#include "BenchSupport.h"

#include <Mxf/TrackFileReader.h>
#include <Mxf/Ul.h>
#include <Mxf/Writer.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace Bench = Orvane::Bench;
namespace Mxf = Orvane::Mxf;

constexpr std::size_t FRAME_SIZE = 4 << 20;

Mxf::HeaderMetadata _PictureMetadata()
{
    Mxf::EssenceDescriptor descriptor;
    descriptor.type = Mxf::EssenceDescriptor::Type::Rgba;
    descriptor.setKey = Mxf::Uls::RGBA_DESCRIPTOR;
    descriptor.instanceUid = Mxf::Uid::Random();
    descriptor.linkedTrackId = 2;
    descriptor.sampleRate = {24, 1};
    descriptor.essenceContainer = Mxf::Uls::JPEG2000_CONTAINER;
    descriptor.storedWidth = 1998;
    descriptor.storedHeight = 1080;
    descriptor.aspectRatio = {1998, 1080};
    descriptor.pictureEssenceCoding = Mxf::Uls::JPEG2000_CODING;
    Mxf::HeaderMetadata metadata;
    metadata.descriptor = descriptor;
    return metadata;
}

Mxf::WriterInfo _Info(bool encrypted)
{
    Mxf::WriterInfo info;
    info.companyName = "OrvaneCinema, Inc.";
    info.productName = "Orvane Vantel";
    info.productVersion = "3.2.1.0";
    info.assetUuid = Mxf::Uid::Random();
    info.labelSet = Mxf::LabelSet::Smpte;
    if (encrypted)
        info.cryptographicKeyId = Mxf::Uid::Random();
    return info;
}

// Returns the throughput in MiB/s; `intact` becomes false when the last frame does not read back as written.
double _Run(const std::string& path, std::size_t frames, bool encrypted, bool& intact)
{
    std::mt19937 random(7);
    Mxf::Bytes frame(FRAME_SIZE);
    for (auto& byte : frame)
        byte = static_cast<std::uint8_t>(random());
    std::optional<Mxf::WriterEncryption> encryption;
    if (encrypted) {
        encryption.emplace();
        encryption->key = Mxf::ContentKeyFromHex("00112233445566778899aabbccddeeff");
    }

    const Bench::Clock::time_point start = Bench::Clock::now();
    {
        Mxf::TrackFileWriter writer(path, Mxf::EssenceKind::Jpeg2000, _PictureMetadata(), _Info(encrypted), encryption);
        for (std::size_t i = 0; i < frames; ++i) {
            frame[0] = static_cast<std::uint8_t>(i); // every frame differs a little
            writer.WriteFrame(frame);
        }
        writer.Finalize();
    }
    const double seconds = Bench::SecondsSince(start);

    Mxf::TrackFileReader reader(path);
    if (encrypted)
        reader.SetDecryptionKey(encryption->key, true);
    frame[0] = static_cast<std::uint8_t>(frames - 1);
    const bool readBack = reader.FrameCount() == frames && reader.ReadFrame(frames - 1) == frame;
    intact = intact && readBack;
    const double mebibytes = static_cast<double>(frames) * FRAME_SIZE / (1 << 20);
    std::printf("  %-9s: %zu frames, %.0f MiB, last frame at offset %llu: %s; %.1f MiB/s (%.2f s)\n",
                encrypted ? "encrypted" : "clear", frames, mebibytes,
                static_cast<unsigned long long>(reader.FrameOffset(frames - 1)), readBack ? "intact" : "DIFFERENT",
                mebibytes / seconds, seconds);
    std::remove(path.c_str());
    return mebibytes / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_MxfWriter", 4608, arguments))
        return 2;
    const std::size_t mebibytes = arguments.mebibytes;
    const std::string folder = arguments.folder;
    const int pairs = arguments.pairs;
    const std::size_t frames = std::max<std::size_t>(1, (mebibytes << 20) / FRAME_SIZE);
    const std::string path = folder + "/mxf-writer-bench-" + std::to_string(::getpid()) + ".mxf";

    bool intact = true;
    std::vector<double> clear, encrypted;
    std::printf("load average before: %s\n", Bench::LoadAverage().c_str());
    try {
        for (int pair = 0; pair < pairs; ++pair) {
            std::printf("pair %d:\n", pair + 1);
            Bench::RunPair(pair, [&] { clear.push_back(_Run(path, frames, false, intact)); },
                           [&] { encrypted.push_back(_Run(path, frames, true, intact)); });
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        std::remove(path.c_str());
        return 1;
    }
    std::printf("load average after: %s\n", Bench::LoadAverage().c_str());
    std::printf("clear     MiB/s over %d pairs: %s\n", pairs, Bench::Spread(clear, "%.1f").c_str());
    std::printf("encrypted MiB/s over %d pairs: %s\n", pairs, Bench::Spread(encrypted, "%.1f").c_str());
    const long peak = Bench::PeakRssKib() / 1024;
    std::printf("peak resident memory: %ld MiB (target < 64 MiB)\n", peak);
    return intact && peak < 64 ? 0 : 1;
}
