// A fault of the store or the web service that passes (a 5xx, a 429, a page of something in between instead
// of the service's reply, a connection dropped without a reply) costs an upload a retry, not the upload: on
// creating it, registering its CPL, announcing it, reading its asset and chunk lists, and in the UDT server's
// reply. A refusal still fails at once, retries end after a few attempts with a text that names the request
// and the reply, and a stop is seen during their pauses.
#include "support/UploadFixture.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

using Orvane::LibLocker::UploadStoppedException;
using Orvane::Test::IgnoreStatus;
using Orvane::Test::SharedPath;
using Orvane::Test::StandIn;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFailureText;
using Orvane::Test::UploadFixture;

namespace {

const char* const PLAIN_PACKAGE = "fixtures/dcp/smpte-plain";
const char* const AUDIO_ID = "97f0f352-5b77-48ee-a558-9df37717f4fa";

// Requests of that method whose path begins with the prefix, and how many of them got that status.
int _Answered(StandIn& standIn, const std::string& method, const std::string& pathPrefix, int status)
{
    int count = 0;
    for (const auto& request : standIn.ReceivedRequests())
        if (request.method == method && request.path.compare(0, pathPrefix.size(), pathPrefix) == 0 &&
            request.status == status)
            ++count;
    return count;
}

} // namespace

TEST_F(UploadFixture, PassingFaultsOfTheServicesAreRetriedAndTheUploadCompletes)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    struct Case {
        const char* name;
        const char* fault;
        int count;
        int status;  // server_error only
        const char* service;
        const char* method;
        // Below the upload's own path ("/api/v1/uploads/<id>") once the store has created it, else as is.
        std::string pathPrefix;
        bool belowUpload;
        bool useUdt = false;
    };
    const std::string chunks = std::string("/assets/") + AUDIO_ID + "/chunks";
    for (const Case& c : {
             Case{"500 on creating the upload", "server_error", 1, 500, "store", "POST", "/api/v2/uploads", false},
             Case{"a page instead of the created upload", "bad_reply", 1, 0, "store", "POST", "/api/v2/uploads", false},
             Case{"503 on registering the CPL", "server_error", 1, 503, "api", "POST", "/v1/compositions", false},
             Case{"429 on announcing the upload", "server_error", 1, 429, "api", "POST", "/v1/dcp/uploads", false},
             Case{"a page instead of the announcement's answer", "bad_reply", 1, 0, "api", "POST", "/v1/dcp/uploads", false},
             Case{"two pages instead of the asset list", "bad_reply", 2, 0, "store", "GET", "/assets", true},
             Case{"503 on the asset list", "server_error", 1, 503, "store", "GET", "/assets", true},
             Case{"a page instead of a chunk list", "bad_reply", 1, 0, "store", "GET", chunks, true},
             Case{"502 on a chunk list", "server_error", 1, 502, "store", "GET", chunks, true},
             Case{"a page with status 200 instead of the CPL's registration", "bad_reply", 1, 0, "api", "POST",
                  "/v1/compositions", false},
             Case{"a dropped connection at the CPL's registration", "drop", 1, 0, "api", "POST", "/v1/compositions",
                  false},
             Case{"a dropped connection at creating the upload", "drop", 1, 0, "store", "POST", "/api/v2/uploads",
                  false},
             Case{"a page instead of the UDT server's reply", "bad_reply", 1, 0, "udt", "", "", false, true},
         }) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        const std::set<std::string> uploadsBefore = Orvane::Test::StoreUploadIds(standIn);
        const std::size_t announcementsBefore = standIn.ReceivedAnnouncements().size();
        const std::size_t compositionsBefore = standIn.ReceivedCompositions().size();
        auto uploader = MakeUploader();
        StandIn::FaultOptions options;
        options.service = c.service;
        options.status = c.status;
        options.message = "Passing trouble";
        const auto arm = [&](const std::string& prefix) {
            options.pathPrefix = prefix;
            standIn.Fault(c.fault, c.count, options);
        };
        std::string armedPrefix = c.pathPrefix;
        if (!c.belowUpload)
            arm(c.pathPrefix);
        bool armed = !c.belowUpload;
        // The documents are reported done once the upload exists and is announced: the next store requests
        // are its asset list, then the chunk lists.
        uploader->SetStatusFunction([&](const std::string&, float progress, std::uint32_t, std::uint32_t, bool&) {
            if (!armed && progress == 100) {
                armedPrefix = "/api/v1/uploads/" + uploader->GetUploadId() + c.pathPrefix;
                arm(armedPrefix);
                armed = true;
            }
        });
        EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, c.useUdt); }), "no failure");
        EXPECT_TRUE(armed);
        ExpectStoreHoldsPackage(path, uploader->GetUploadId());
        if (c.status != 0)
            EXPECT_EQ(_Answered(standIn, c.method, armedPrefix, c.status), c.count);
        if (c.fault == std::string("drop"))
            EXPECT_EQ(_Answered(standIn, c.method, armedPrefix, 0), c.count);
        // The web service registered the CPL (again: earlier uploads of the package did so before); one upload
        // made, none left open, and the web service told of that one only.
        EXPECT_GT(standIn.ReceivedCompositions().size(), compositionsBefore) << "the CPL was not registered";
        std::set<std::string> made = Orvane::Test::StoreUploadIds(standIn);
        for (const auto& id : uploadsBefore)
            made.erase(id);
        EXPECT_EQ(made, std::set<std::string>{uploader->GetUploadId()});
        EXPECT_TRUE(Orvane::Test::StoreUploadIds(standIn, true).empty());
        const auto announcements = standIn.ReceivedAnnouncements();
        EXPECT_EQ(std::vector<std::string>(announcements.begin() + static_cast<std::ptrdiff_t>(announcementsBefore),
                                           announcements.end()),
                  std::vector<std::string>{uploader->GetUploadId()});
    }
}

TEST_F(UploadFixture, RefusalsFailAtOnceAndFaultsThatLastEndAfterFourAttempts)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    struct Case {
        const char* name;
        int status;  // as answered (and logged: 0 for a dropped connection)
        int count;
        const char* service;
        const char* pathPrefix;
        const char* expected;
        int attempts;
        const char* fault = "server_error";
    };
    const std::string page = "unexpected HTTP 200 reply of type text/html: <html><body><h1>502 Bad Gateway</h1></body></html>";
    const std::string cplPage = "failed to upload CPL: " + page;
    const std::string creationPage = "multipart upload post request failed: " + page;
    for (const Case& c : {
             Case{"CPL refused", 400, 100, "api", "/v1/compositions", "failed to upload CPL: Not today", 1},
             Case{"creation refused", 403, 100, "store", "/api/v2/uploads", "multipart upload post request failed: Not today\n", 1},
             Case{"creation failing", 503, 100, "store", "/api/v2/uploads", "multipart upload post request failed: Not today\n", 4},
             Case{"CPL registration failing", 500, 100, "api", "/v1/compositions", "failed to upload CPL: Not today", 4},
             Case{"CPL registration answered by pages", 200, 100, "api", "/v1/compositions", cplPage.c_str(), 4,
                  "bad_reply"},
             Case{"creation answered by pages", 200, 100, "store", "/api/v2/uploads", creationPage.c_str(), 4,
                  "bad_reply"},
             Case{"CPL registration dropped", 0, 100, "api", "/v1/compositions",
                  "failed to upload CPL: Empty reply from server", 4, "drop"},
             Case{"creation dropped", 0, 100, "store", "/api/v2/uploads",
                  "multipart upload post request failed: Empty reply from server", 4, "drop"},
         }) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        StandIn::FaultOptions options;
        options.service = c.service;
        options.pathPrefix = c.pathPrefix;
        if (c.fault == std::string("server_error"))
            options.status = c.status;
        options.message = "Not today";
        standIn.Fault(c.fault, c.count, options);
        const int before = _Answered(standIn, "POST", c.pathPrefix, c.status);
        auto uploader = MakeUploader();
        uploader->SetStatusFunction(IgnoreStatus());
        EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, false); }), c.expected);
        EXPECT_EQ(_Answered(standIn, "POST", c.pathPrefix, c.status) - before, c.attempts);
        EXPECT_EQ(uploader->GetUploadId(), "");
    }
}

TEST_F(UploadFixture, StopDuringTheRetryPauseOfTheSetUpIsSeenAtOnce)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    for (const char* pathPrefix : {"/api/v2/uploads", "/v1/dcp/uploads"}) {
        SCOPED_TRACE(pathPrefix);
        standIn.ClearFaults();
        StandIn::FaultOptions options;
        options.service = std::string(pathPrefix).rfind("/api", 0) == 0 ? "store" : "api";
        options.pathPrefix = pathPrefix;
        options.status = 503;
        standIn.Fault("server_error", 100, options);
        auto uploader = MakeUploader();
        auto timing = Orvane::Test::FastTiming();
        timing.retryPause = std::chrono::minutes(2);
        timing.maxRetryPause = std::chrono::minutes(2);
        timing.stopCheckInterval = std::chrono::milliseconds(50);
        uploader->SetTiming(timing);
        // Asks to stop once the faulty request has been answered, that is during the pause after it.
        uploader->SetStatusFunction([&](const std::string&, float progress, std::uint32_t, std::uint32_t, bool& stop) {
            stop = progress == -1 && _Answered(standIn, "POST", pathPrefix, 503) > 0;
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, false); }), "stopped: Upload stopped exception");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
        // A stop before the web service knew of the upload leaves nothing to resume.
        EXPECT_EQ(uploader->GetUploadId(), "");
    }
    EXPECT_TRUE(standIn.ReceivedAnnouncements().empty());
    // The upload created before the stop during the announcement's retries was given up at the store.
    int cancelled = 0;
    for (const auto& request : standIn.ReceivedRequests())
        if (request.service == "store" && request.path.find("/cancel") != std::string::npos && request.status == 200)
            ++cancelled;
    EXPECT_EQ(cancelled, 1);
}
