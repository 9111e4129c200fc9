// A verify+encrypt job of the job engine (Locker) on a generated SMPTE package (JPEG 2000 picture of about
// 1 MB frames and 6-channel 24-bit sound), into a destination folder, signing against the stand-in services
// on loopback; beside it the same byte work by the standard tools: `openssl dgst -sha1` of every source
// file, `openssl enc -aes-128-cbc` of every track file into a folder and `openssl dgst -sha1` of every
// output. Each side's time includes flushing its outputs to the disk; the sides alternate, and each time and
// the pairs' ratios are given as minimum, median and maximum over the pairs. The stand-in answers signing jobs at
// once and the engine asks every 20 ms, so the service's own waits do not count. The machine's load average
// is printed before and after: other work on it moves both sides.
// Usage: bench_EncryptJob [size in MiB, default 2048] [folder, default /tmp] [pairs, at least 5, default 5]
// Targets: median ratio at least 1.0; peak RSS of this process (the engine) below 150 MB.
#include "BenchSupport.h"

#include <DemoPackage.h>
#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>

#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <StandIn.h>
#include <TestPaths.h>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace Bench = Orvane::Bench;
using Orvane::LibLocker::Locker;
using Orvane::Test::ShellQuote;

namespace {

constexpr std::size_t PICTURE_FRAME_SIZE = 1000000;
// 6 channels of 24-bit samples at 48 kHz, 24 frames per second.
constexpr std::size_t SOUND_FRAME_SIZE = 2000 * 6 * 3;
const char* const PACKAGE = "fixtures/dcp/smpte-plain";
const char* const KEY_HEX = "00112233445566778899aabbccddeeff";

std::string _Hash(const std::string& path)
{
    return Orvane::LibLocker::Utils::GetSha1HashString(path, Orvane::CppUtils::Uuid::NIL,
                                                       [](const Orvane::CppUtils::Uuid&, float) {});
}

// A sound track file of `frames` edit units of noise like the fixture's, under the fixture's asset id.
void _WriteSound(const std::string& fixtureTrack, const std::string& path, const std::string& assetId,
                 std::size_t frames)
{
    const Orvane::Mxf::HeaderMetadata metadata = Orvane::Mxf::TrackFileReader(fixtureTrack).Metadata();
    Orvane::Mxf::WriterInfo info;
    info.companyName = "Benchmark";
    info.productName = "bench_EncryptJob";
    info.productVersion = "1.0";
    info.assetUuid = Orvane::Mxf::Uid::FromString(assetId);
    info.labelSet = Orvane::Mxf::LabelSet::Smpte;
    Orvane::Mxf::TrackFileWriter writer(path, Orvane::Mxf::EssenceKind::Pcm24b48k, metadata, info);
    std::mt19937 random(7);
    Orvane::Mxf::Bytes frame(SOUND_FRAME_SIZE);
    for (std::size_t i = 0; i < frames; ++i) {
        for (auto& byte : frame)
            byte = static_cast<std::uint8_t>(random());
        writer.WriteFrame(frame);
    }
    writer.Finalize();
}

// The fixture package with picture and sound of `frames` frames; CPL, PKL and ASSETMAP describe them.
void _MakePackage(const std::string& folder, std::size_t frames)
{
    const std::string fixture = Orvane::Test::SharedPath(PACKAGE);
    Orvane::Test::CopyTree(fixture, folder);
    Orvane::LibDcp::Dcp dcp;
    dcp.Load(folder);
    auto& reel = dcp.cpls.front().reels.front();

    Orvane::DemoPackage::WritePicture(Orvane::Test::SharedDir(), folder + "/video.mxf",
                                      Orvane::Mxf::Uid::FromString(reel.mainPicture->id.ToString()), frames,
                                      PICTURE_FRAME_SIZE);
    _WriteSound(fixture + "/audio.mxf", folder + "/audio.mxf", reel.mainSound->id.ToString(), frames);

    for (Orvane::LibDcp::Reel::TrackFileAsset* asset :
         std::vector<Orvane::LibDcp::Reel::TrackFileAsset*>{&*reel.mainPicture, &*reel.mainSound}) {
        asset->intrinsicDuration = frames;
        asset->duration = frames;
    }
    std::vector<Orvane::LibDcp::AssetFileInfo> infos;
    for (auto info : dcp.GetAssetFileInfos()) {
        const std::string path = folder + "/" + Orvane::LibLocker::Utils::SkipUriFileScheme(*info.path);
        if (Orvane::LibLocker::Utils::GetFileExtension(path) != ".mxf")
            continue;
        info.hash = _Hash(path);
        info.size = fs::file_size(path);
        infos.push_back(info);
    }
    dcp.UpdateAssetFileInfos(infos);
    // The CPL's own hash and size in the PKL, and the documents' lengths in the ASSETMAP, follow the texts.
    for (int pass = 0; pass < 3; ++pass) {
        dcp.Save(folder);
        const std::string cplPath = folder + "/" + dcp.GetChunkPath(dcp.cpls.front().id);
        auto& entry = dcp.pkls.front().GetAsset(dcp.cpls.front().id);
        entry.hash = _Hash(cplPath);
        entry.size = fs::file_size(cplPath);
        for (auto& asset : dcp.assetMap.assets)
            if (asset.chunks.front().length)
                asset.chunks.front().length = fs::file_size(folder + "/" + asset.chunks.front().path);
    }
}

void _Run(const std::string& command)
{
    if (std::system((command + " > /dev/null").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

double _TimeTools(const std::string& package, const std::string& out)
{
    std::vector<std::string> sources;
    std::vector<std::string> tracks;
    for (const auto& entry : fs::directory_iterator(package)) {
        sources.push_back(entry.path().string());
        if (entry.path().extension() == ".mxf")
            tracks.push_back(entry.path().filename().string());
    }
    const Bench::Clock::time_point start = Bench::Clock::now();
    fs::create_directories(out);
    std::string hashSources = "openssl dgst -sha1";
    for (const auto& source : sources)
        hashSources += " " + ShellQuote(source);
    _Run(hashSources);
    std::string hashOutputs = "openssl dgst -sha1";
    for (const auto& track : tracks) {
        _Run(std::string("openssl enc -aes-128-cbc -K ") + KEY_HEX + " -iv 000102030405060708090a0b0c0d0e0f -in " +
             ShellQuote(package + "/" + track) + " -out " + ShellQuote(out + "/" + track));
        hashOutputs += " " + ShellQuote(out + "/" + track);
    }
    _Run(hashOutputs);
    Bench::Flush(out);
    return Bench::SecondsSince(start);
}

// Reports of the engine, waited on by the benchmark.
class Progress {
public:
    Locker::ProgressFunction Function()
    {
        return [this](Locker::ProgressInfo info) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (info.status == Locker::Failed || info.status == Locker::ServiceError)
                _failure = info.text;
            if (info.status == Locker::QueueFinished || !_failure.empty()) {
                _finished = true;
                _changed.notify_all();
            }
        };
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _finished = false;
    }
    void Wait()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _changed.wait(lock, [&] { return _finished; });
        if (!_failure.empty())
            throw std::runtime_error("the job failed: " + _failure);
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _finished = false;
    std::string _failure;
};

double _TimeEngine(Locker& locker, Progress& progress, const std::string& package, const std::string& out)
{
    Locker::Job job;
    job.sourcePath = package;
    job.destinationPath = out;
    job.flags = Locker::VerifyRequested | Locker::EncryptRequested;
    progress.Reset();
    const Bench::Clock::time_point start = Bench::Clock::now();
    locker.AddJob(job);
    locker.Start("Benchmark");
    progress.Wait();
    Bench::Flush(out);
    return Bench::SecondsSince(start);
}

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_EncryptJob", 2048, arguments))
        return 2;
    const std::size_t mebibytes = arguments.mebibytes;
    const std::string folder = arguments.folder;
    const int pairs = arguments.pairs;
    const std::string stem = folder + "/encryptjob-bench-" + std::to_string(::getpid());
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    int status = 0;
    try {
        const std::size_t frames = std::max<std::size_t>(
            24, (mebibytes << 20) / (PICTURE_FRAME_SIZE + SOUND_FRAME_SIZE));
        const std::string package = stem + "/package";
        _MakePackage(package, frames);
        std::uint64_t packageBytes = 0;
        for (const auto& entry : fs::directory_iterator(package))
            packageBytes += entry.file_size();
        const long generationRss = Bench::PeakRssKib();

        Orvane::Test::StandIn standIn;
        standIn.ExportEnvironment();
        standIn.SetSigningPendingPolls(0);
        Locker locker("");
        locker.GetDralikLoginUrl();
        standIn.ApproveSignIn();
        if (!locker.IsLoggedIntoDralik())
            throw std::runtime_error("sign-in at the stand-in failed");
        Orvane::LibLocker::DcpEncrypter::Timing timing;
        timing.signingPoll = std::chrono::milliseconds(20);
        timing.stopCheckInterval = std::chrono::milliseconds(20);
        locker.SetEncryptionTiming(timing);
        Progress progress;
        locker.SetProgressFunction(progress.Function());

        const std::string loadBefore = Bench::LoadAverage();
        std::vector<double> ours;
        std::vector<double> tools;
        for (int pair = 0; pair < pairs; ++pair) {
            const std::string engineOut = stem + "/engine-" + std::to_string(pair);
            const std::string toolsOut = stem + "/tools-" + std::to_string(pair);
            Bench::RunPair(pair, [&] { ours.push_back(_TimeEngine(locker, progress, package, engineOut)); },
                           [&] { tools.push_back(_TimeTools(package, toolsOut)); });
            fs::remove_all(engineOut);
            fs::remove_all(toolsOut);
        }
        const std::string loadAfter = Bench::LoadAverage();
        const double engine = Bench::Median(ours);
        const double chain = Bench::Median(tools);
        std::vector<double> ratios;
        for (int pair = 0; pair < pairs; ++pair)
            ratios.push_back(tools[pair] / ours[pair]);
        const double mebibytesTotal = static_cast<double>(packageBytes) / (1 << 20);
        std::printf("package: %zu frames of picture (%zu bytes) and 6-channel sound, %.0f MiB\n", frames,
                    PICTURE_FRAME_SIZE, mebibytesTotal);
        std::printf("load average before: %s, after: %s\n", loadBefore.c_str(), loadAfter.c_str());
        for (int pair = 0; pair < pairs; ++pair)
            std::printf("pair %d: engine %.3f s, openssl chain %.3f s, ratio %.3f\n", pair + 1, ours[pair], tools[pair],
                        ratios[pair]);
        std::printf("engine verify+encrypt job (median): %8.1f MiB/s (%.3f s; seconds %s)\n", mebibytesTotal / engine,
                    engine, Bench::Spread(ours).c_str());
        std::printf("openssl chain (median)            : %8.1f MiB/s (%.3f s; seconds %s)\n", mebibytesTotal / chain,
                    chain, Bench::Spread(tools).c_str());
        std::printf("ratio (ours / openssl chain) over %d pairs: %s (target: median >= 1.0)\n", pairs,
                    Bench::Spread(ratios).c_str());
        std::printf("peak RSS: %.1f MB (target < 150 MB; %.1f MB after generating the package)\n",
                    Bench::PeakRssKib() * 1024.0 / 1e6, generationRss * 1024.0 / 1e6);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(stem, ignored);
    return status;
}
