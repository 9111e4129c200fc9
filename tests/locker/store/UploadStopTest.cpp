// A stop ends every wait of an upload within seconds whatever the store does, and the cancellation that goes out
// after a stop is short: it renews an expired access token and gives a store that does not answer up.
#include "support/StoreUploadCheck.h"
#include "support/UploadFixture.h"

#include <LibLocker/DcpUploader.h>
#include <LibLocker/DralikClient.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using Orvane::LibLocker::DcpUploader;
using Orvane::LibLocker::DralikClient;
using Orvane::LibLocker::OrvaneStoreClient;
using Orvane::Test::FastTiming;
using Orvane::Test::IgnoreStatus;
using Orvane::Test::SharedPath;
using Orvane::Test::StandIn;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFailureText;
using Orvane::Test::UploadFixture;
using Clock = std::chrono::steady_clock;

namespace {

// Generous for a loaded machine running sanitized tests; the waits ended here last a minute and more.
constexpr auto PROMPT = std::chrono::seconds(10);

bool Eventually(const std::function<bool()>& condition)
{
    const auto until = Clock::now() + std::chrono::seconds(120);
    while (!condition() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

// The UDT server takes the transfer's connection and header, then holds its reply far longer than the UDT time-out:
// the caller's stop ends the transfer's wait within seconds.
TEST_F(UploadFixture, StopEndsAStalledUdtTransferPromptly)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    std::atomic<bool> stopped{false};
    const DralikClient caller(*client, [&stopped] { return stopped.load(); });
    DcpUploader uploader(caller, 4);
    auto timing = FastTiming();
    timing.udtTimeout = OrvaneStoreClient::Timing().udtTimeout;
    uploader.SetTiming(timing);
    uploader.SetStatusFunction(IgnoreStatus());
    StandIn::FaultOptions stalled;
    stalled.service = "udt";
    stalled.delayMs = 120000;
    standIn.Fault("delay", 1000, stalled);
    auto upload = std::async(std::launch::async, [&] { return UploadFailureText([&] { uploader.Upload(path, true); }); });
    ASSERT_TRUE(Eventually([&] { return !standIn.ReceivedRequests("GET", "/api/v1/udt-endpoint").empty(); }));
    // The header follows the endpoint's reply at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const auto start = Clock::now();
    stopped = true;
    EXPECT_EQ(upload.wait_for(PROMPT), std::future_status::ready);
    EXPECT_EQ(upload.get(), "stopped: Upload stopped exception");
    EXPECT_LT(Clock::now() - start, PROMPT);
}

// The chunk host refuses every PUT with 503: a stop while the refused chunks wait for their next pass ends the
// transfer within moments, and no chunk goes out after it.
TEST_F(UploadFixture, StopDuringARunOfRefusedChunksEndsTheUploadPromptly)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    std::atomic<bool> stopped{false};
    auto uploader = MakeUploader();
    uploader->SetStatusFunction(
        [&](const std::string&, float, std::uint32_t, std::uint32_t, bool& stop) { stop = stopped.load(); });
    StandIn::FaultOptions refused;
    refused.service = "chunks";
    refused.status = 503;
    standIn.Fault("server_error", 100000, refused);
    const auto refusals = [&] {
        const auto requests = standIn.ReceivedRequests();
        return std::count_if(requests.begin(), requests.end(),
                             [](const auto& request) { return request.service == "chunks" && request.status == 503; });
    };
    auto upload = std::async(std::launch::async, [&] { return UploadFailureText([&] { uploader->Upload(path, false); }); });
    ASSERT_TRUE(Eventually([&] { return refusals() >= 4; }));

    const auto start = Clock::now();
    stopped = true;
    EXPECT_EQ(upload.wait_for(PROMPT), std::future_status::ready);
    EXPECT_EQ(upload.get(), "stopped: Upload stopped exception");
    EXPECT_LT(Clock::now() - start, PROMPT);
    const auto afterStop = refusals();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(refusals(), afterStop) << "chunks were sent after the upload had stopped";
}

// The cancellation of an upload after its caller's stop renews an access token that expired meanwhile and reaches
// the store; a store that does not answer holds it only for its time limit, and the failure says so.
TEST_F(UploadFixture, CancellationAfterAStopRenewsTheTokenAndIsShort)
{
    struct Case {
        const char* name;
        bool tokenExpired;
        bool storeHangs;
        const char* outcome;
        const char* storeStatus; // of the track file at the store afterwards
    };
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    for (const Case& c : {Case{"the access token expired", true, false, "no failure", "cancelled"},
                          Case{"the store hangs", false, true, "failed to cancel upload: no answer within 3000 ms",
                               "uploading"}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        std::atomic<bool> stopped{false};
        const DralikClient caller(*client, [&stopped] { return stopped.load(); });
        DcpUploader uploader(caller, 4);
        uploader.SetTiming(FastTiming());
        StatusRecorder status;
        status.stopAbove = 0;
        uploader.SetStatusFunction(status.Function());
        ASSERT_EQ(UploadFailureText([&] { uploader.Upload(path, false); }), "stopped: Upload stopped exception");
        const std::string uploadId = uploader.GetUploadId();
        ASSERT_FALSE(uploadId.empty());

        stopped = true;
        if (c.tokenExpired)
            standIn.ExpireAccessTokens();
        if (c.storeHangs) {
            StandIn::FaultOptions hanging;
            hanging.service = "store";
            hanging.pathPrefix = "/api/v1/uploads/" + uploadId + "/cancel";
            hanging.delayMs = 120000;
            standIn.Fault("delay", 1000, hanging);
        }
        const auto start = Clock::now();
        EXPECT_EQ(UploadFailureText([&] { uploader.CancelUpload(); }), c.outcome);
        EXPECT_LT(Clock::now() - start, PROMPT);
        const auto stored = StoredAssets(standIn, uploadId);
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [&](const auto& asset) {
            return asset.second.kind == "track" && asset.second.status == c.storeStatus;
        }));
    }
}
