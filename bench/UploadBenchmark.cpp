// Upload of a generated SMPTE package to the local stand-in store on loopback through DcpUploader, over
// HTTPS chunks (64 in parallel) and over UDT, each beside `curl --parallel` PUTs of the same chunk bytes to
// the chunk addresses of a fresh upload of the same package, in the same run. The two sides alternate which
// goes first, pair by pair; every figure is given as minimum, median and maximum over the pairs. Then the
// peak resident memory of this process during an HTTPS upload: at the store's default chunk size, and at
// 16 MiB chunks from a slow store (each chunk PUT answered after 3 s), beside curl's.
// Usage: bench_Upload [size in MiB, default 1024] [folder, default /tmp] [pairs, at least 5, default 5]
// Targets: HTTPS median at least 0.8 of curl's throughput; UDT reported; peak RSS bounded whatever the
// store's chunk size.
#include "BenchSupport.h"

#include <DemoPackage.h>
#include <LibLocker/DcpUploader.h>
#include <LibLocker/DralikClient.h>

#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <StandIn.h>
#include <TestPaths.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace Bench = Orvane::Bench;
namespace Demo = Orvane::DemoPackage;
using Orvane::Test::ShellQuote;
using Orvane::Test::StandIn;

namespace {

constexpr int PARALLEL_CHUNKS = 64;
constexpr std::uint64_t SLOW_STORE_CHUNK_SIZE = 16ull << 20;
constexpr int SLOW_STORE_DELAY_MS = 3000;
const char* const NIL_UUID = "00000000-0000-0000-0000-000000000000";

[[noreturn]] void _Fail(const std::string& message) { throw std::runtime_error(message); }

void _WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        _Fail("cannot write " + path);
}

boost::property_tree::ptree _ParseJson(const std::string& text)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
    return tree;
}

std::string _Run(const std::string& command)
{
    std::string output;
    if (Orvane::Test::RunCommand(command, &output) != 0)
        _Fail("command failed: " + command + "\n" + output);
    return output;
}

// Waits until the store holds every track file of the upload (its SHA-1 check included).
void _WaitUntilStored(StandIn& standIn, const std::string& uploadId)
{
    for (;;) {
        bool done = false;
        const auto uploads = _ParseJson("{\"u\": " + standIn.StoreUploadsJson() + "}");
        for (const auto& upload : uploads.get_child("u")) {
            if (upload.second.get<std::string>("id") != uploadId)
                continue;
            done = true;
            for (const auto& asset : upload.second.get_child("assets")) {
                const std::string status = asset.second.get<std::string>("status");
                if (status == "corrupt" || status == "cancelled")
                    _Fail("the store lists asset " + asset.second.get<std::string>("id") + " as " + status);
                done = done && status == "uploaded";
            }
        }
        if (done)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Our side: DcpUploader with the package folder, from loading the package to the store holding it.
double _TimeOurs(StandIn& standIn, Orvane::LibLocker::DralikClient& client, const std::string& package, bool useUdt)
{
    Orvane::LibLocker::DcpUploader uploader(client, PARALLEL_CHUNKS);
    Orvane::LibLocker::OrvaneStoreClient::Timing timing;
    timing.finalWaitPoll = std::chrono::milliseconds(10);
    uploader.SetTiming(timing);
    uploader.SetStatusFunction([](const std::string&, float, std::uint32_t, std::uint32_t, bool&) {});
    const Bench::Clock::time_point start = Bench::Clock::now();
    uploader.Upload(package, useUdt);
    const double seconds = Bench::SecondsSince(start);
    _WaitUntilStored(standIn, uploader.GetUploadId());
    fs::remove_all(standIn.StoreDir() + "/" + uploader.GetUploadId());
    return seconds;
}

// curl's side: a fresh upload of the same package created with curl, its chunks cut into files beforehand,
// then timed: every chunk PUT by `curl --parallel` until the store holds the track files. With `peakKib`,
// curl runs under a small python3 that gives curl's peak resident memory (a child started from this
// process would count this process's memory as its own).
double _TimeCurl(StandIn& standIn, const Orvane::LibLocker::DralikClient& client, const std::string& package,
                 const std::string& chunkFolder, long* peakKib = nullptr)
{
    const std::string authorization = "Authorization: " + client.GetAuthHeader();
    const std::string common = "curl -sS -f --cacert " + ShellQuote(standIn.RootCaPath()) + " -H " +
                               ShellQuote(authorization) + " ";
    const std::string created = _Run(
        common + "-F " + ShellQuote(std::string(NIL_UUID) + "=@" + package + "/ASSETMAP.xml;type=text/xml") +
        " -F " + ShellQuote(std::string(Demo::PKL_ID) + "=@" + package + "/" + Demo::PKL_FILE + ";type=text/xml") +
        " -F " + ShellQuote(std::string(Demo::CPL_ID) + "=@" + package + "/" + Demo::CPL_FILE + ";type=text/xml") +
        " " + ShellQuote(standIn.StoreUrl() + "/api/v2/uploads"));
    const std::string uploadId = _ParseJson(created).get<std::string>("id");

    fs::create_directories(chunkFolder);
    std::ostringstream config;
    std::size_t count = 0;
    for (const auto& [assetId, file] : {std::pair<std::string, std::string>{Demo::PICTURE_ID, Demo::PICTURE_FILE},
                                        std::pair<std::string, std::string>{Demo::SOUND_ID, Demo::SOUND_FILE}}) {
        const std::string chunks = _Run(common + ShellQuote(standIn.StoreUrl() + "/api/v1/uploads/" + uploadId +
                                                             "/assets/" + assetId + "/chunks?status=uploading&limit=1000000"));
        std::ifstream in(package + "/" + file, std::ios::binary);
        std::vector<char> buffer;
        const auto list = _ParseJson("{\"c\": " + chunks + "}");
        for (const auto& chunk : list.get_child("c")) {
            buffer.resize(chunk.second.get<std::size_t>("size"));
            in.seekg(static_cast<std::streamoff>(chunk.second.get<std::uint64_t>("offset")));
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const std::string path = chunkFolder + "/" + std::to_string(count++);
            std::ofstream(path, std::ios::binary).write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            config << "url = \"" << chunk.second.get<std::string>("uploadUrl") << "\"\nupload-file = \"" << path
                   << "\"\noutput = \"/dev/null\"\n";
        }
    }
    _WriteText(chunkFolder + "/curl.config", config.str());

    const std::string upload = "curl -sS -f --parallel --parallel-immediate --parallel-max " +
                               std::to_string(PARALLEL_CHUNKS) + " --cacert " + ShellQuote(standIn.RootCaPath()) +
                               " -K " + ShellQuote(chunkFolder + "/curl.config");
    const std::string measured =
        "python3 -c " +
        ShellQuote("import resource, subprocess, sys; code = subprocess.call(sys.argv[1:]); "
                   "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss); sys.exit(code)") +
        " " + upload;
    const Bench::Clock::time_point start = Bench::Clock::now();
    const std::string output = _Run(peakKib ? measured : upload);
    _WaitUntilStored(standIn, uploadId);
    const double seconds = Bench::SecondsSince(start);
    fs::remove_all(chunkFolder);
    fs::remove_all(standIn.StoreDir() + "/" + uploadId);
    if (peakKib) {
        const std::size_t last = output.find_last_not_of('\n');
        const std::size_t lineStart = last == std::string::npos ? std::string::npos : output.find_last_of('\n', last);
        *peakKib = std::strtol(output.c_str() + (lineStart == std::string::npos ? 0 : lineStart + 1), nullptr, 10);
    }
    return seconds;
}

// Arms the stand-in to hold back the reply to each of the package's chunk PUTs at the slow store's size.
void _SlowDownChunks(StandIn& standIn, const std::string& package)
{
    std::uint64_t chunks = 0;
    for (const char* file : {Demo::PICTURE_FILE, Demo::SOUND_FILE}) {
        const std::uint64_t size = fs::file_size(package + "/" + file);
        chunks += (size + SLOW_STORE_CHUNK_SIZE - 1) / SLOW_STORE_CHUNK_SIZE;
    }
    StandIn::FaultOptions options;
    options.service = "chunks";
    options.delayMs = SLOW_STORE_DELAY_MS;
    standIn.Fault("delay", static_cast<int>(chunks), options);
}

double _Megabytes(long kib) { return kib * 1024.0 / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    Bench::Arguments arguments;
    if (!Bench::ParseArguments(argc, argv, "bench_Upload", 1024, arguments))
        return 2;
    const std::size_t mebibytes = arguments.mebibytes;
    const std::string folder = arguments.folder;
    const int pairs = arguments.pairs;
    const std::string work = folder + "/upload-bench-" + std::to_string(::getpid());
    // The library logs through log4cplus; the benchmark prints only its figures.
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    int status = 0;
    try {
        const std::string package = work + "/package";
        const std::uint64_t bytes = Demo::MakePackage(Orvane::Test::SharedDir(), package, mebibytes << 20);
        const double megabytes = static_cast<double>(bytes) / (1 << 20);

        StandIn standIn;
        standIn.ExportEnvironment();
        Orvane::LibLocker::DralikClient client("");
        client.GetLoginUrl();
        standIn.ApproveSignIn();
        if (!client.IsAuthenticated())
            _Fail("the stand-in sign-in did not complete");

        // One untimed round first so that the package and both programs come from memory.
        _TimeCurl(standIn, client, package, work + "/chunks");
        std::printf("package: track files of %.1f MiB, %d parallel chunks of the store's size, %d pairs\n",
                    megabytes, PARALLEL_CHUNKS, pairs);
        std::printf("load average before: %s\n", Bench::LoadAverage().c_str());
        long defaultPeak = -1;
        for (bool useUdt : {false, true}) {
            const char* name = useUdt ? "UDT  " : "HTTPS";
            std::vector<double> ours, tool, ratios;
            if (!useUdt)
                Bench::ResetPeakRss();
            for (int pair = 0; pair < pairs; ++pair) {
                Bench::RunPair(pair, [&] { ours.push_back(_TimeOurs(standIn, client, package, useUdt)); },
                               [&] { tool.push_back(_TimeCurl(standIn, client, package, work + "/chunks")); });
                ratios.push_back(tool.back() / ours.back());
                std::printf("  %s pair %d (%s first): ours %.3f s, curl %.3f s, ratio %.3f\n", name, pair + 1,
                            pair % 2 == 0 ? "ours" : "curl", ours.back(), tool.back(), ratios.back());
            }
            if (!useUdt)
                defaultPeak = Bench::PeakRssSinceResetKib();
            const double oursMedian = Bench::Median(ours);
            const double toolMedian = Bench::Median(tool);
            std::printf("DcpUploader %s       : %8.1f MiB/s (median %.3f s; seconds %s)\n", name,
                        megabytes / oursMedian, oursMedian, Bench::Spread(ours).c_str());
            std::printf("curl --parallel PUTs    : %8.1f MiB/s (median %.3f s; seconds %s)\n", megabytes / toolMedian,
                        toolMedian, Bench::Spread(tool).c_str());
            std::printf("ratio %s (ours / curl) over %d pairs: %s%s\n", name, pairs, Bench::Spread(ratios).c_str(),
                        useUdt ? " (reported)" : " (target: median >= 0.8)");
        }
        std::printf("load average after: %s\n", Bench::LoadAverage().c_str());

        // Memory: the same upload over HTTPS from a store that cuts 16 MiB chunks and answers each PUT late,
        // so that every slot holds its chunk for seconds.
        standIn.SetStoreChunkSizes(SLOW_STORE_CHUNK_SIZE);
        _SlowDownChunks(standIn, package);
        Bench::ResetPeakRss();
        const double slowSeconds = _TimeOurs(standIn, client, package, false);
        const long slowPeak = Bench::PeakRssSinceResetKib();
        _SlowDownChunks(standIn, package);
        long curlPeak = -1;
        const double slowCurlSeconds = _TimeCurl(standIn, client, package, work + "/chunks", &curlPeak);
        std::printf("peak RSS of DcpUploader, HTTPS, store's default chunk size (256 KiB): %.1f MB\n",
                    _Megabytes(defaultPeak));
        std::printf("peak RSS of DcpUploader, HTTPS, 16 MiB chunks, each PUT answered after %d ms: %.1f MB (%.3f s)\n",
                    SLOW_STORE_DELAY_MS, _Megabytes(slowPeak), slowSeconds);
        std::printf("peak RSS of curl --parallel, same slow store: %.1f MB (%.3f s)\n", _Megabytes(curlPeak),
                    slowCurlSeconds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        status = 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return status;
}
