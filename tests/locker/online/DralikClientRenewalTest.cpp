// The renewal of the access token against faults of the account service: a fault that passes is asked again, one
// that lasts is told with the service and the call, a refusal of the refresh token is believed at once; a stored
// sign-in outlives a fault at construction.
#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include <StandIn.h>
#include <ThrownMessage.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using Orvane::LibLocker::DralikClient;
using Orvane::Test::StandIn;
using Orvane::Test::ThrownMessage;

namespace {

const char* const TOKEN_PATH = "/oauth/token";

// One fault of the account service's token request: the stand-in's fault, its status (0: the fault's
// default), the status the request is answered with (0: no reply), and how many requests one such failure of
// the renewal takes: the HTTP library sends a request once more by itself when a kept connection dies without
// a reply, so a dropped connection takes two.
struct TokenFault {
    const char* name;
    int status;
    int answer;
    int requests = 1;
};

// Faults that pass: an overloaded or failing service, a page of something in between, a connection lost.
const std::vector<TokenFault> PASSING_FAULTS = {{"server_error", 503, 503}, {"server_error", 500, 500},
                                               {"server_error", 429, 429}, {"bad_reply", 0, 200},
                                               {"bad_reply", 502, 502},    {"drop", 0, 0, 2}};

class DralikClientRenewalTest : public ::testing::Test {
protected:
    void SetUp() override { _standIn.ExportEnvironment(); }

    void Arm(const TokenFault& fault, int count)
    {
        StandIn::FaultOptions options;
        options.service = "account";
        options.pathPrefix = TOKEN_PATH;
        options.status = fault.status;
        _standIn.Fault(fault.name, count, options);
    }

    // The statuses the token requests were answered with from the index on (0: no reply).
    std::vector<int> TokenAnswers(std::size_t from)
    {
        std::vector<int> statuses;
        const auto requests = _standIn.ReceivedRequests("POST", TOKEN_PATH);
        for (std::size_t i = from; i < requests.size(); ++i)
            statuses.push_back(requests[i].status);
        return statuses;
    }

    std::size_t TokenRequests() { return _standIn.ReceivedRequests("POST", TOKEN_PATH).size(); }

    // A signed-in client whose renewals pause only briefly before they ask again.
    std::unique_ptr<DralikClient> Client()
    {
        auto client = Orvane::Test::MakeSignedInClient(_standIn);
        client->SetRenewalRetryPause(std::chrono::milliseconds(20));
        return client;
    }

    StandIn _standIn;
};

// The calls that renew the access token before they go on.
const std::vector<std::pair<const char*, std::function<void(DralikClient&)>>> RENEWING_CALLS = {
    {"GetAuthHeader", [](DralikClient& client) { EXPECT_EQ(client.GetAuthHeader().rfind("Bearer ", 0), 0u); }},
    {"GetCertificateChain", [](DralikClient& client) { EXPECT_FALSE(client.GetCertificateChain().empty()); }},
};

} // namespace

// One fault that passes is asked again after a pause, and the call goes on with the renewed token.
TEST_F(DralikClientRenewalTest, PassingFaultIsAskedAgain)
{
    for (const auto& [callName, call] : RENEWING_CALLS) {
        for (const TokenFault& fault : PASSING_FAULTS) {
            SCOPED_TRACE(std::string(callName) + " " + fault.name + " " + std::to_string(fault.status));
            auto client = Client();
            const std::size_t before = TokenRequests();
            Arm(fault, fault.requests);
            call(*client);
            std::vector<int> answers(static_cast<std::size_t>(fault.requests), fault.answer);
            answers.push_back(200);
            EXPECT_EQ(TokenAnswers(before), answers);
        }
    }
}

// A renewal that fails is told by what failed, and the sign-in stands either way: the client keeps the refresh
// token and renews with it once the service answers. A fault that lasts gives up after four attempts with the
// account service and the call named; a page of something in between with a refusing status is not asked
// again; the account service's own refusal of the refresh token (a 4xx answer in its JSON) is believed at once,
// in the service's words.
TEST_F(DralikClientRenewalTest, FailedRenewalIsToldByWhatFailed)
{
    const char* const ACCOUNT_SERVICE = "Orvane Account service did not renew the sign-in: ";
    struct Case {
        TokenFault fault;
        const char* message;
        std::size_t attempts;
        std::string told;
    };
    const std::vector<Case> cases = {
        {{"server_error", 503, 503}, "", 4,
         ACCOUNT_SERVICE + std::string("POST /oauth/token answered 503: Service temporarily unavailable")},
        {{"server_error", 429, 429}, "", 4,
         ACCOUNT_SERVICE + std::string("POST /oauth/token answered 429: Service temporarily unavailable")},
        {{"bad_reply", 0, 200}, "", 4,
         ACCOUNT_SERVICE + std::string("POST /oauth/token answered 200: <html><body><h1>502 Bad Gateway")},
        {{"drop", 0, 0, 2}, "", 4, ACCOUNT_SERVICE + std::string("POST /oauth/token got no reply: ")},
        {{"bad_reply", 403, 403}, "", 1, ACCOUNT_SERVICE + std::string("POST /oauth/token answered 403: Forbidden")},
        {{"server_error", 400, 400}, "Invalid grant", 1, "Invalid grant"},
        {{"server_error", 401, 401}, "Invalid grant", 1, "Invalid grant"},
        {{"server_error", 403, 403}, "Invalid grant", 1, "Invalid grant"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault.name) + " " + std::to_string(c.fault.status));
        auto client = Client();
        const std::string refreshToken = client->GetToken();
        const std::size_t before = TokenRequests();
        StandIn::FaultOptions options;
        options.service = "account";
        options.pathPrefix = TOKEN_PATH;
        options.status = c.fault.status;
        options.message = c.message;
        _standIn.Fault(c.fault.name, 100, options);
        const std::string message = ThrownMessage([&] { client->GetAuthHeader(); });
        EXPECT_EQ(message.substr(0, c.told.size()), c.told) << message;
        // A dropped kept connection is sent once more by the HTTP library: at most one request more.
        const std::vector<int> answers = TokenAnswers(before);
        EXPECT_GE(answers.size(), c.attempts);
        EXPECT_LE(answers.size(), c.attempts + static_cast<std::size_t>(c.fault.requests - 1));
        EXPECT_EQ(answers, std::vector<int>(answers.size(), c.fault.answer));
        EXPECT_EQ(client->GetToken(), refreshToken);

        _standIn.ClearFaults();
        EXPECT_EQ(client->GetAuthHeader().rfind("Bearer ", 0), 0u);
    }
}

// A stored sign-in that meets a fault of the account service when the client is made stays: the client keeps
// the refresh token (without asking again there: its owner's caller does) and renews before its next call.
// Only a refusal starts it signed out.
TEST_F(DralikClientRenewalTest, StoredSignInOutlivesAFaultAtConstruction)
{
    DralikClient first("");
    const std::string refreshToken = Orvane::Test::SignIn(_standIn, first);
    struct Case {
        TokenFault fault;
        bool kept;
    };
    std::vector<Case> cases;
    for (const TokenFault& fault : PASSING_FAULTS)
        cases.push_back({fault, true});
    cases.push_back({{"unauthorized", 0, 401}, false});
    cases.push_back({{"server_error", 400, 400}, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault.name) + " " + std::to_string(c.fault.status));
        const std::size_t before = TokenRequests();
        Arm(c.fault, 1);
        DralikClient client(refreshToken);
        EXPECT_EQ(TokenAnswers(before), std::vector<int>({c.fault.answer}));
        if (!c.kept) {
            EXPECT_EQ(client.GetToken(), "");
            continue;
        }
        EXPECT_EQ(client.GetToken(), refreshToken);
        std::string email;
        std::string company;
        client.GetUserInfo(email, company);
        EXPECT_FALSE(email.empty());
        EXPECT_FALSE(company.empty());
        EXPECT_EQ(TokenAnswers(before), std::vector<int>({c.fault.answer, 200}));
    }
}
