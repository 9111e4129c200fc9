#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include "online/HttpClient.h"

#include <CppUtils/OrvaneException.h>
#include <StandIn.h>
#include <ThrownMessage.h>

#include <gtest/gtest.h>

using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::DralikClient;
using Orvane::Test::ThrownMessage;
using Orvane::Test::StandIn;

namespace {

class DralikClientSignInTest : public ::testing::Test {
protected:
    void SetUp() override { _standIn.ExportEnvironment(); }

    StandIn _standIn;
};

} // namespace

TEST_F(DralikClientSignInTest, BrowserSignInPollsUntilApprovedAndYieldsTheRefreshToken)
{
    DralikClient client("");
    EXPECT_EQ(client.GetToken(), "");
    EXPECT_TRUE(_standIn.ReceivedRequests("POST", "/oauth/token").empty()) << "an empty refresh token sends nothing";

    const std::string browserUrl = client.GetLoginUrl();
    EXPECT_EQ(browserUrl.rfind(_standIn.AccountUrl() + "/", 0), 0u) << browserUrl;
    // Two polls before approval and one after it make the three polls counted below: the first is
    // answered 202, the last 200.
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_FALSE(client.IsAuthenticated());
    EXPECT_EQ(client.GetToken(), "");

    _standIn.ApproveSignIn();
    EXPECT_TRUE(client.IsAuthenticated());
    const std::string refreshToken = client.GetToken();
    EXPECT_FALSE(refreshToken.empty());
    // Only a token with form-special characters proves the encoding on its way back.
    EXPECT_NE(refreshToken.find_first_of("+/&="), std::string::npos) << refreshToken;

    // The poll is no call on a user's behalf: it never carries an Authorization header.
    const auto polls = _standIn.ReceivedRequests("POST", "/dialog/polling/poll");
    ASSERT_EQ(polls.size(), 3u);
    for (const auto& poll : polls) {
        EXPECT_EQ(poll.authorization, "");
        EXPECT_EQ(poll.contentType, "application/x-www-form-urlencoded");
    }
    EXPECT_EQ(polls[0].status, 202);
    EXPECT_EQ(polls[2].status, 200);

    // The token survives form encoding both ways: a new client renews with it.
    DralikClient restarted(refreshToken);
    EXPECT_EQ(restarted.GetToken(), refreshToken);
    std::string email, company;
    restarted.GetUserInfo(email, company);
    EXPECT_FALSE(email.empty());
    EXPECT_FALSE(company.empty());
}

TEST_F(DralikClientSignInTest, PollingAddressOfAnotherHostOrPortIsUsedOverVerifiedTls)
{
    struct Case {
        const char* address;
        bool signsIn;
    };
    // Another host or port is followed when its certificate verifies; an untrusted or misnamed one
    // ends the sign-in with a transport error.
    for (const Case& c : {Case{"other-host", true}, Case{"other-port", true}, Case{"untrusted", false},
                          Case{"wrong-name", false}}) {
        SCOPED_TRACE(c.address);
        _standIn.SetSignInPollingAddress(c.address);
        DralikClient client("");
        client.GetLoginUrl();
        _standIn.ApproveSignIn();
        const std::size_t pollsBefore = _standIn.ReceivedRequests("POST", "/dialog/polling/poll").size();
        if (c.signsIn) {
            EXPECT_TRUE(client.IsAuthenticated());
            EXPECT_FALSE(client.GetToken().empty());
            EXPECT_EQ(_standIn.ReceivedRequests("POST", "/dialog/polling/poll").size(), pollsBefore + 1);
        } else {
            // A poll that cannot verify its peer never leaves the client.
            EXPECT_THROW(client.IsAuthenticated(), Orvane::LibLocker::HttpTransportException);
            EXPECT_EQ(client.GetToken(), "");
            EXPECT_EQ(_standIn.ReceivedRequests("POST", "/dialog/polling/poll").size(), pollsBefore);
        }
    }
}

TEST_F(DralikClientSignInTest, DeniedAndExpiredSignInsGiveTheirTexts)
{
    DralikClient client("");
    client.GetLoginUrl();
    _standIn.DenySignIn();
    EXPECT_EQ(ThrownMessage([&] { client.IsAuthenticated(); }), "User denied access.");
    EXPECT_EQ(client.GetToken(), "");

    // The same client can start a new sign-in after a denied one, and each ending leaves the token
    // empty.
    client.GetLoginUrl();
    _standIn.ExpireSignIn();
    EXPECT_EQ(ThrownMessage([&] { client.IsAuthenticated(); }), "Session timed out.");
    EXPECT_EQ(client.GetToken(), "");
}

TEST_F(DralikClientSignInTest, UnusableServiceAddressIsRefused)
{
    setenv("ORVANE_API_URL", "not an address", 1);
    EXPECT_EQ(ThrownMessage([] { DralikClient client(""); }),
              "ORVANE_API_URL is not an https address: \"not an address\". Unset it or give an https address.");
    _standIn.ExportEnvironment();
}

TEST_F(DralikClientSignInTest, PollWithoutSignInIsRefused)
{
    DralikClient client("");
    // Polling before GetLoginUrl has started a sign-in is refused with this text.
    EXPECT_EQ(ThrownMessage([&] { client.IsAuthenticated(); }), "No sign-in is in progress");
}

TEST_F(DralikClientSignInTest, RefusedStoredTokenStartsSignedOut)
{
    // The service refuses this token, so after its one renewal request the client starts signed
    // out instead of throwing.
    DralikClient client("not-a-token+/&=");
    EXPECT_EQ(client.GetToken(), "");
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/oauth/token").size(), 1u);
}

TEST_F(DralikClientSignInTest, SignOutRevokesAndClearsTheTokens)
{
    DralikClient client("");
    const std::string refreshToken = Orvane::Test::SignIn(_standIn, client);
    // Fetching the chain here fills the cache, so the count of two companies requests at the end
    // proves sign-out emptied it.
    client.GetCertificateChain();
    client.ResetToken();
    EXPECT_EQ(client.GetToken(), "");

    // Sign-out sends exactly one DELETE to the token path; it is answered 200 and, like the polls,
    // carries no Authorization header.
    const auto revocations = _standIn.ReceivedRequests("DELETE", "/oauth/token");
    ASSERT_EQ(revocations.size(), 1u);
    EXPECT_EQ(revocations[0].status, 200);
    EXPECT_EQ(revocations[0].authorization, "");
    // The revoked client is signed out, and its grant is gone at the service too.
    EXPECT_THROW(client.GetCertificateChain(), OrvaneException);
    // A fresh client with the revoked refresh token starts signed out, as with any refused token.
    EXPECT_EQ(DralikClient(refreshToken).GetToken(), "");

    // A new sign-in fetches the company's chain again instead of serving the old user's.
    Orvane::Test::SignIn(_standIn, client);
    client.GetCertificateChain();
    EXPECT_EQ(_standIn.ReceivedRequests("GET", "/v1/users/me/companies/").size(), 2u);
}

TEST_F(DralikClientSignInTest, EveryAuthHeaderRenewsTheAccessToken)
{
    DralikClient client("");
    Orvane::Test::SignIn(_standIn, client);
    // Counted after sign-in, so the two token requests expected below are the two headers' own
    // renewals, each giving a different access token.
    const std::size_t before = _standIn.ReceivedRequests("POST", "/oauth/token").size();
    const std::string first = client.GetAuthHeader();
    const std::string second = client.GetAuthHeader();
    EXPECT_EQ(_standIn.ReceivedRequests("POST", "/oauth/token").size(), before + 2);
    EXPECT_EQ(first.rfind("Bearer ", 0), 0u);
    EXPECT_NE(first, second);
}

TEST_F(DralikClientSignInTest, SignOutClearsTheTokensWhenRevocationFails)
{
    DralikClient client("");
    Orvane::Test::SignIn(_standIn, client);
    StandIn::FaultOptions options;
    options.service = "account";
    options.pathPrefix = "/oauth/token";
    options.status = 500;
    options.message = "Token store unavailable";
    // The single fault on the token path is met by sign-out; its JSON message becomes the thrown
    // text, and the tokens are cleared anyway.
    _standIn.Fault("server_error", 1, options);
    EXPECT_EQ(ThrownMessage([&] { client.ResetToken(); }), "Token store unavailable");
    EXPECT_EQ(client.GetToken(), "");
}

TEST_F(DralikClientSignInTest, SignOutClearsTheTokensWhenTheNetworkIsDown)
{
    DralikClient client("");
    Orvane::Test::SignIn(_standIn, client);
    _standIn.Stop();
    EXPECT_THROW(client.ResetToken(), Orvane::LibLocker::HttpTransportException);
    EXPECT_EQ(client.GetToken(), "");
}
