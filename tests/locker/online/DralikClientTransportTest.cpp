#include "support/LogCapture.h"
#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include "online/HttpClient.h"
#include "online/PemCertificateBlocks.h"

#include <CppUtils/OrvaneException.h>
#include <StandIn.h>
#include <ThrownMessage.h>

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <algorithm>
#include <atomic>
#include <thread>

using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::DralikClient;
using Orvane::LibLocker::HttpTransportException;
using Orvane::LibLocker::PemCertificateBlocks;
using Orvane::Test::ThrownMessage;
using Orvane::Test::LogCapture;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::StandIn;
using Orvane::Test::SHORT_TIMEOUT_MS;
using Orvane::Test::STALL_MS;

namespace {

class DralikClientTransportTest : public ::testing::Test {
protected:
    StandIn _standIn;
};

} // namespace

TEST_F(DralikClientTransportTest, UserInfoAndCertificateChain)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    // Starting from "old" proves both outputs are written.
    std::string email = "old", company = "old";
    client->GetUserInfo(email, company);
    EXPECT_NE(email, "old");
    EXPECT_NE(company, "old");
    for (const auto& record : _standIn.ReceivedRequests())
        if (record.path == "/v1/users/me")
            EXPECT_EQ(record.authorization.rfind("Bearer ", 0), 0u) << record.authorization;

    // The company's chain, leaf first: the leaf is the recipient of the KDMs.
    const std::string chain = client->GetCertificateChain();
    // The fixture keeps the leaf last, so the served chain's first block must equal the fixture's
    // last; sorted, the two must hold the same three blocks in any order.
    auto served = PemCertificateBlocks::Split(chain);
    auto fixture = PemCertificateBlocks::Split(ReadFileBytes(Orvane::Test::SharedPath("fixtures/certs/chain.pem")));
    ASSERT_EQ(fixture.size(), 3u);
    ASSERT_FALSE(served.empty());
    EXPECT_EQ(served.front(), fixture.back());
    std::sort(served.begin(), served.end());
    std::sort(fixture.begin(), fixture.end());
    EXPECT_EQ(served, fixture);
    // Served from the cache afterwards: one more renewal, no second companies request.
    EXPECT_EQ(client->GetCertificateChain(), chain);
    EXPECT_EQ(_standIn.ReceivedRequests("GET", "/v1/users/me/companies/").size(), 1u);
}

TEST_F(DralikClientTransportTest, CompanyWithoutCertificate)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    _standIn.SetCertificateGenerated(false);
    EXPECT_EQ(ThrownMessage([&] { client->GetCertificateChain(); }),
              "Unable to get certificate chain since Orvane Vantel user has not generated any certificate: "
              "User doesn't have any certificates. Certificates need to be added");
}

TEST_F(DralikClientTransportTest, ExpiredAccessTokenIsRenewedAndTheRequestRepeated)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    const std::size_t renewalsBefore = _standIn.ReceivedRequests("POST", "/oauth/token").size();
    // The first user-info request meets the expired token; one renewal and a repeat make two
    // requests and one token request more.
    _standIn.ExpireAccessTokens();
    std::string email, company;
    client->GetUserInfo(email, company);
    EXPECT_FALSE(email.empty());
    EXPECT_EQ(_standIn.ReceivedRequests("GET", "/v1/users/me").size(), 2u);
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/oauth/token").size(), renewalsBefore + 1);
}

TEST_F(DralikClientTransportTest, AtMostFourAttemptsOn401)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    const std::size_t renewalsBefore = _standIn.ReceivedRequests("POST", "/oauth/token").size();
    StandIn::FaultOptions options;
    options.service = "api";
    // Ten faults outlast the client's attempts, so each of its four tries, each after its own
    // renewal, is refused, and the last refusal's text reaches the caller.
    _standIn.Fault("unauthorized", 10, options);
    std::string email, company;
    EXPECT_EQ(ThrownMessage([&] { client->GetUserInfo(email, company); }), "Unauthorized");
    EXPECT_EQ(_standIn.ReceivedRequests("GET", "/v1/users/me").size(), 4u);
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/oauth/token").size(), renewalsBefore + 4);
}

TEST_F(DralikClientTransportTest, RenewalRefusalIsNotRenewedAgain)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    const std::size_t renewalsBefore = _standIn.ReceivedRequests("POST", "/oauth/token").size();
    StandIn::FaultOptions options;
    options.service = "account";
    options.pathPrefix = "/oauth/token";
    // A 401 from the account service on the renewal itself ends the call after that one token
    // request.
    _standIn.Fault("unauthorized", 10, options);
    EXPECT_EQ(ThrownMessage([&] { client->GetAuthHeader(); }), "Unauthorized");
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/oauth/token").size(), renewalsBefore + 1);
}

TEST_F(DralikClientTransportTest, TimeOutsAreRetried)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn, SHORT_TIMEOUT_MS);
    LogCapture log("OrvaneVantelClient");
    StandIn::FaultOptions options;
    options.service = "api";
    options.pathPrefix = "/v1/users/me";
    options.delayMs = STALL_MS;
    // Three stalls beyond the short time-out give three logged warnings and a fourth attempt that
    // answers.
    _standIn.Fault("delay", 3, options);
    std::string email, company;
    client->GetUserInfo(email, company);
    EXPECT_FALSE(email.empty());
    EXPECT_EQ(log.Messages(log4cplus::WARN_LOG_LEVEL), std::vector<std::string>(3, "Request timed out, retrying..."));
}

TEST_F(DralikClientTransportTest, FourTimeOutsReachTheCaller)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn, SHORT_TIMEOUT_MS);
    StandIn::FaultOptions options;
    options.service = "api";
    options.delayMs = STALL_MS;
    // Four stalls exhaust the attempts, so the last time-out reaches the caller flagged as such.
    _standIn.Fault("delay", 4, options);
    std::string email, company;
    try {
        client->GetUserInfo(email, company);
        FAIL() << "no time-out";
    } catch (const HttpTransportException& e) {
        EXPECT_TRUE(e.IsTimeout()) << e.what();
    }
}

TEST_F(DralikClientTransportTest, FailedReplyTextIsItsJsonMessage)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    StandIn::FaultOptions options;
    options.service = "api";
    options.status = 503;
    // The ampersand checks that the message comes back exactly as written.
    options.message = "Signer & KDM service down";
    _standIn.Fault("server_error", 1, options);
    EXPECT_EQ(ThrownMessage([&] { client->Sign("<x/>"); }), "Signer & KDM service down");
    // A 5xx is not retried.
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/v1/signer/jobs").size(), 1u);
}

TEST_F(DralikClientTransportTest, DroppedConnectionFailsAtOnce)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    StandIn::FaultOptions options;
    options.service = "api";
    // One dropped connection is enough for the call to throw, unlike a time-out.
    _standIn.Fault("drop", 1, options);
    std::string email, company;
    EXPECT_THROW(client->GetUserInfo(email, company), HttpTransportException);
}

TEST_F(DralikClientTransportTest, UntrustedOrMisnamedServiceIsRefused)
{
    for (const std::string& url : {_standIn.UntrustedUrl(), _standIn.WrongNameUrl()}) {
        _standIn.ExportEnvironment();
        // Each iteration restores all addresses, then points only the account service at a host
        // whose certificate is untrusted or names another host.
        setenv("ORVANE_ACCOUNT_URL", url.c_str(), 1);
        DralikClient client("");
        try {
            client.GetLoginUrl();
            ADD_FAILURE() << url;
        } catch (const HttpTransportException& e) {
            EXPECT_FALSE(e.IsTimeout()) << e.what();
        }
    }
    _standIn.ExportEnvironment();
    // The same service behind the trusted certificate answers.
    DralikClient client("");
    EXPECT_FALSE(client.GetLoginUrl().empty());
}

TEST_F(DralikClientTransportTest, TestRootIsTrustedOnlyThroughTheVariable)
{
    _standIn.ExportEnvironment();
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
    DralikClient client("");
    EXPECT_THROW(client.GetLoginUrl(), HttpTransportException);
    _standIn.ExportEnvironment();
}

TEST_F(DralikClientTransportTest, ConcurrentCallersShareOneTokenState)
{
    auto client = Orvane::Test::MakeSignedInClient(_standIn);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads each make three rounds of user info, header and chain on one client; any
    // exception counts as a failure and none is expected.
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            try {
                for (int j = 0; j < 3; ++j) {
                    std::string email, company;
                    client->GetUserInfo(email, company);
                    client->GetAuthHeader();
                    client->GetCertificateChain();
                }
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
}
