// Faults of the online services seen through the engine: the checks a run makes before it takes jobs (the
// company certificate, the store's UDT server) against faults that pass and faults that last, and the words a
// job's failure gives for a service reply that is not the service's answer.
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;
using Orvane::Test::StandIn;

namespace {

const char* const COMPANIES = "/v1/users/me/companies/";
const char* const UDT_ENDPOINT = "/api/v1/udt-endpoint";
const char* const PAGE = "<html><body><h1>502 Bad Gateway</h1></body></html>";
const char* const PLAIN_CPL_FILE = "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";

// One fault of the stand-in on one call: its name, its status (0: the fault's default) and how often it fires.
struct Fault {
    const char* name;
    int status;
    const char* message;
    int count;
};

class LockerServiceFaultTest : public LockerFixture {
protected:
    void Arm(const std::string& path, const Fault& fault)
    {
        StandIn::FaultOptions options;
        options.service = path == UDT_ENDPOINT ? "store" : "api";
        options.pathPrefix = path;
        options.status = fault.status;
        options.message = fault.message;
        standIn.Fault(fault.name, fault.count, options);
    }

    // The statuses the call was answered with, oldest first (0: no reply).
    std::vector<int> Answers(const std::string& path)
    {
        std::vector<int> statuses;
        for (const auto& request : standIn.ReceivedRequests("GET", path))
            statuses.push_back(request.status);
        return statuses;
    }

    // Whether the run ended with a report that names no job.
    bool RunEndedWith(Locker::JobStatus status)
    {
        for (const auto& report : ReportsOf(Uuid::NIL))
            if (report.status == status)
                return true;
        return false;
    }
};

// A fault that passes (an overloaded service, a page of something in between, a connection lost before the
// reply of a GET) at the start of a run is asked again: the run goes on and the job completes.
TEST_F(LockerServiceFaultTest, PassingFaultAtTheStartOfARunIsAskedAgain)
{
    const std::vector<Fault> faults = {{"server_error", 500, "Internal error", 1},
                                       {"server_error", 503, "Service temporarily unavailable", 1},
                                       {"server_error", 429, "Too many requests", 1},
                                       {"bad_reply", 0, "", 1},
                                       {"drop", 0, "", 1}};
    int packages = 0;
    for (const char* path : {COMPANIES, UDT_ENDPOINT}) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(path) + " " + fault.name + " " + std::to_string(fault.status));
            standIn.ClearFaults();
            progress.Clear();
            const std::size_t before = Answers(path).size();
            // UDT upload chosen, so that the run asks the store for its UDT server too.
            auto locker = MakeLocker(false);
            const std::string name = "package-" + std::to_string(++packages);
            const auto job = MakeJob(Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", name), 0x11);
            locker->AddJob(job);
            Arm(path, fault);
            RunQueue(*locker);
            EXPECT_FALSE(RunEndedWith(Locker::ServiceError));
            EXPECT_FALSE(RunEndedWith(Locker::UdpBlocked));
            EXPECT_TRUE(RunEndedWith(Locker::QueueFinished));
            EXPECT_EQ(locker->GetJobs().front().flags, 0x22u);
            // The fault's answer, then the service's own.
            std::vector<int> answers = Answers(path);
            answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(before));
            answers.resize(2, -1);
            const int faultAnswer = fault.status ? fault.status : fault.name == std::string("drop") ? 0 : 200;
            EXPECT_EQ(answers, std::vector<int>({faultAnswer, 200}));
        }
    }
}

// A fault that lasts ends the run with the report of what failed: the service's failure is no company without
// a certificate and no blocked UDP; those two keep their own reports. The job is left as it was.
TEST_F(LockerServiceFaultTest, LastingFaultAtTheStartOfARunEndsItWithWhatFailed)
{
    const char* const UNREACHABLE = "Unable to connect with Orvane Vantel";
    const char* const NO_CERTIFICATE = "Certificate not available for company";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Locker::JobStatus status;
        const char* text;
        const char* path;
        std::size_t requests; // how often the run made the call
    } cases[] = {
        {"companies failing", [&] { Arm(COMPANIES, {"server_error", 503, "Service temporarily unavailable", 100}); },
         Locker::ServiceError, UNREACHABLE, COMPANIES, 4},
        {"companies behind a page", [&] { Arm(COMPANIES, {"bad_reply", 0, "", 100}); }, Locker::ServiceError,
         UNREACHABLE, COMPANIES, 4},
        {"companies dropping", [&] { Arm(COMPANIES, {"drop", 0, "", 100}); }, Locker::ServiceError, UNREACHABLE,
         COMPANIES, 4},
        {"companies refusing", [&] { Arm(COMPANIES, {"server_error", 404, "The company has no certificate", 100}); },
         Locker::ServiceError, NO_CERTIFICATE, COMPANIES, 1},
        {"company without certificate", [&] { standIn.SetCertificateGenerated(false); }, Locker::ServiceError,
         NO_CERTIFICATE, COMPANIES, 1},
        {"endpoint failing", [&] { Arm(UDT_ENDPOINT, {"server_error", 503, "Service temporarily unavailable", 100}); },
         Locker::ServiceError, UNREACHABLE, UDT_ENDPOINT, 4},
        {"endpoint behind a page", [&] { Arm(UDT_ENDPOINT, {"bad_reply", 0, "", 100}); }, Locker::ServiceError,
         UNREACHABLE, UDT_ENDPOINT, 4},
        {"endpoint dropping", [&] { Arm(UDT_ENDPOINT, {"drop", 0, "", 100}); }, Locker::ServiceError, UNREACHABLE,
         UDT_ENDPOINT, 4},
        {"endpoint refusing", [&] { Arm(UDT_ENDPOINT, {"server_error", 403, "Forbidden", 100}); },
         Locker::ServiceError, UNREACHABLE, UDT_ENDPOINT, 1},
        {"UDP blocked", [&] { standIn.BlockUdt(true); }, Locker::UdpBlocked, "Unable to connect to UDP server",
         UDT_ENDPOINT, 1},
    };
    const auto job = MakeJob(Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", "package"), 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        standIn.SetCertificateGenerated(true);
        standIn.BlockUdt(false);
        progress.Clear();
        auto locker = MakeLocker(false);
        locker->AddJob(job);
        const std::size_t before = Answers(c.path).size();
        c.arrange();
        RunQueue(*locker);
        const auto reports = progress.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, c.status);
        EXPECT_EQ(reports[0].text, c.text);
        EXPECT_EQ(reports[0].jobId, Uuid::NIL);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x11u);
        EXPECT_EQ(Answers(c.path).size() - before, c.requests);
    }
    standIn.BlockUdt(false);
}

// A signing or KDM request answered with something that is not the service's answer fails the job with words
// that name the call and what came back, never a bare reason phrase ("OK"); the service's own message stays.
TEST_F(LockerServiceFaultTest, SigningFailureTextNamesTheCallAndTheReply)
{
    const std::string page = std::string(": ") + PAGE;
    const std::string kdm = std::string("Failed to upload KDM for ") + PLAIN_CPL_FILE + " CPL: ";
    struct Case {
        const char* path;
        Fault fault;
        std::string text;
    } cases[] = {
        {"/v1/signer/jobs", {"bad_reply", 0, "", 100}, "Signing failed POST /v1/signer/jobs answered 200" + page},
        {"/v1/signer/jobs", {"bad_reply", 502, "", 100},
         "Signing failed POST /v1/signer/jobs answered 502 Bad Gateway" + page},
        {"/v1/signer/jobs", {"server_error", 400, "", 100},
         "Signing failed POST /v1/signer/jobs answered 400 Bad Request: {\"message\": \"\"}"},
        {"/v1/signer/jobs/", {"bad_reply", 0, "", 100}, "Signing failed GET /v1/signer/jobs/"},
        {"/v1/dkdms", {"bad_reply", 0, "", 100}, kdm + "POST /v1/dkdms answered 200" + page},
        {"/v1/dkdms", {"server_error", 503, "KDM store unavailable", 100}, kdm + "KDM store unavailable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.fault.name + " " + std::to_string(c.fault.status));
        standIn.ClearFaults();
        progress.Clear();
        auto locker = MakeLocker();
        const std::string name = "package-" + std::to_string(&c - cases);
        const auto job = MakeJob(Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", name), 0x05, temp / ("out/" + name));
        locker->AddJob(job);
        // An empty message is sent as one: the helper leaves an empty message to the stand-in's default.
        if (c.fault.status == 400)
            standIn.Control("POST", "/fault?name=server_error&count=100&service=api&status=400&message=&path=" +
                                        std::string(c.path));
        else
            Arm(c.path, c.fault);
        RunQueue(*locker);
        std::string failure;
        for (const auto& report : ReportsOf(job.id))
            if (report.status == Locker::Failed)
                failure = report.text;
        EXPECT_NE(failure.find(c.text), std::string::npos) << failure;
        if (std::string(c.path) == "/v1/signer/jobs/") {
            // The signed document is asked for by its id; the page follows.
            EXPECT_NE(failure.find(" answered 200" + page), std::string::npos) << failure;
        }
        EXPECT_EQ(failure.find(" OK"), std::string::npos) << failure;
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
    }
}

} // namespace
