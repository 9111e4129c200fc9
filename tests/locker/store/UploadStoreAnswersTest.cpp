// Answers a real store may give that the upload must take: chunk addresses that expire, refusals by the UDT
// server and by a busy chunk host, and the pace of the chunk lists.
#include "support/UploadFixture.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

using Orvane::Test::SharedPath;
using Orvane::Test::StandIn;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFixture;

namespace {

const char* const PLAIN_PACKAGE = "fixtures/dcp/smpte-plain";
const char* const AUDIO_ID = "97f0f352-5b77-48ee-a558-9df37717f4fa";

bool _IsChunkList(const StandIn::RequestRecord& request)
{
    return request.path.size() > 7 && request.path.compare(request.path.size() - 7, 7, "/chunks") == 0;
}

} // namespace

TEST_F(UploadFixture, ExpiredChunkAddressesAreSentAgainFromTheNextList)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    standIn.SetChunkAddressesExpire(true);
    auto uploader = MakeUploader();
    StatusRecorder recorder;
    uploader->SetStatusFunction(recorder.Function());
    uploader->Upload(path, false);
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());

    // Every chunk was refused once as expired and then taken from a later list.
    std::map<std::string, std::vector<int>> statuses;
    for (const auto& request : Requests("chunks"))
        statuses[request.path].push_back(request.status);
    ASSERT_EQ(statuses.size(), 15u) << "14 chunks of audio, 1 of video";
    for (const auto& chunk : statuses)
        EXPECT_EQ(chunk.second, (std::vector<int>{403, 200})) << chunk.first;
}

TEST_F(UploadFixture, ChunkListsAskForAtMostTheParallelSettingAndPauseWhileNothingFrees)
{
    // One chunk per asset, each PUT held back: the table has free slots the store has nothing for.
    const std::string path = SharedPath(PLAIN_PACKAGE);
    standIn.SetStoreChunkSizes(1024 * 1024);
    const auto held = std::chrono::milliseconds(2500);
    StandIn::FaultOptions options;
    options.service = "chunks";
    options.delayMs = static_cast<int>(held.count());
    standIn.Fault("delay", 2, options);
    auto uploader = MakeUploader(4);
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    const auto start = std::chrono::steady_clock::now();
    uploader->Upload(path, false);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());

    int lists = 0;
    for (const auto& request : Requests("store")) {
        if (!_IsChunkList(request))
            continue;
        ++lists;
        EXPECT_EQ(request.query, "status=uploading&limit=4");
    }
    // Per asset: the first list, one after each full pause while the PUT is held, one once it has ended
    // (asking every 100 ms would be about 50).
    const auto pauses = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    EXPECT_GE(elapsed, 2 * held);
    EXPECT_GE(lists, 2 * 2);
    EXPECT_LE(lists, 2 * 2 + pauses);
}

// A chunk host that answers a run of PUTs with 503, while other chunks are held in flight or not: a refused chunk
// is sent again only from a later pass, a second after its refusal at the earliest, and the upload completes once
// the host takes chunks again.
TEST_F(UploadFixture, ChunksRefusedByABusyHostAreSentAgainOnlyAfterThePause)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    // The pause of a pass; a chunk sent again sooner is the host being hammered.
    const long long passPauseMs = 1000;
    struct Case {
        const char* name;
        int held;    // the first chunk PUTs, held back while the next ones are refused
        int refused; // the run of 503s
    };
    for (const Case& c : {Case{"every chunk in flight refused", 0, 12}, Case{"refused while others are held", 2, 6}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        const std::size_t before = standIn.ReceivedRequests().size();
        auto uploader = MakeUploader(4);
        // Armed for the audio track's chunks (of many) once the upload exists: the documents are then reported done.
        bool armed = false;
        uploader->SetStatusFunction([&](const std::string&, float progress, std::uint32_t, std::uint32_t, bool&) {
            if (armed || progress != 100)
                return;
            StandIn::FaultOptions options;
            options.service = "chunks";
            options.pathPrefix = "/chunks/" + uploader->GetUploadId() + "/" + AUDIO_ID + "/";
            if (c.held > 0) {
                options.delayMs = 2000;
                standIn.Fault("delay", c.held, options);
            }
            options.status = 503;
            options.message = "Slow down";
            standIn.Fault("server_error", c.refused, options);
            armed = true;
        });
        EXPECT_EQ(Orvane::Test::UploadFailureText([&] { uploader->Upload(path, false); }), "no failure");
        ExpectStoreHoldsPackage(path, uploader->GetUploadId());

        const auto requests = standIn.ReceivedRequests();
        std::map<std::string, std::vector<long long>> sent;
        int refused = 0;
        for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(before); request != requests.end(); ++request) {
            if (request->service != "chunks")
                continue;
            sent[request->path].push_back(request->receivedMs);
            if (request->status == 503)
                ++refused;
        }
        EXPECT_EQ(refused, c.refused);
        for (auto& chunk : sent) {
            std::sort(chunk.second.begin(), chunk.second.end());
            for (std::size_t i = 1; i < chunk.second.size(); ++i)
                EXPECT_GE(chunk.second[i] - chunk.second[i - 1], passPauseMs)
                    << chunk.first << " sent again after " << chunk.second[i] - chunk.second[i - 1] << " ms";
        }
    }
}

TEST_F(UploadFixture, RefusedUdtRepliesAreRetriedAndRepliesThatAreNotJsonRefused)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    StandIn::FaultOptions options;
    options.service = "udt";
    options.status = 503;
    options.message = "Store busy";
    standIn.Fault("server_error", 2, options);
    auto uploader = MakeUploader();
    StatusRecorder recorder;
    uploader->SetStatusFunction(recorder.Function());
    uploader->Upload(path, true);
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());
    int refused = 0;
    for (const auto& request : Requests("udt"))
        if (request.status == 503)
            ++refused;
    EXPECT_EQ(refused, 2);
    int busy = 0;
    for (const auto& report : recorder.reports)
        if (report.progress == -1 && report.done > 0)
            ++busy;
    EXPECT_GE(busy, 2);

    // A page instead of the store's JSON is not the store's UDT server answering: refused like the others, so
    // retried (once: the upload completes, see the passing faults); pages that last end the upload when the
    // retries have run out, with a text that names the reply, never a parser's position.
    standIn.Fault("bad_reply", 100000, options);
    auto refusedUploader = MakeUploader();
    auto timing = Orvane::Test::FastTiming();
    timing.retryLimit = std::chrono::seconds(2);
    refusedUploader->SetTiming(timing);
    refusedUploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    const auto start = std::chrono::steady_clock::now();
    const std::string failure = Orvane::Test::UploadFailureText([&] { refusedUploader->Upload(path, true); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_EQ(failure.rfind("unexpected reply of the UDT server for asset ", 0), 0u) << failure;
    EXPECT_NE(failure.find(": <html><body><h1>502 Bad Gateway</h1></body></html>"), std::string::npos) << failure;
    int pages = 0;
    for (const auto& request : Requests("udt"))
        if (request.status == 502)
            ++pages;
    EXPECT_GE(pages, 2) << "the page was not retried";
    int uploading = 0;
    for (const auto& asset : StoredAssets(standIn, refusedUploader->GetUploadId()))
        if (asset.second.status == "uploading")
            ++uploading;
    EXPECT_GT(uploading, 0);
}
