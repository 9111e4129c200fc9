// The stand-in's start, its certificates, the account service and the fault switches, driven with curl.
#include "CurlCall.h"
#include "StandIn.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace Orvane::Test {
namespace {

// The client and product ids appear in the sign-in body, in every token form and in the refresh
// request. The product id is also how _ProductRefreshToken finds its entry in the reply.
const std::string CLIENT_ID = "c41e8b07d25f93a6e0b7c18d4f62a05e";
const std::string PRODUCT_ID = "4a5d3e13-a2c5-6d40-f3e6-1a4c80b8e113";
const std::string SIGN_IN_BODY =
    "{\"services\": [\"" + PRODUCT_ID + "\"], \"client_id\": \"" + CLIENT_ID + "\"}";

// Each test starts its own StandIn as a member and reaches it with curl, trusting the root CA that
// StandIn reports.
class StandInAccountTest : public ::testing::Test {
protected:
    StandIn standIn;

    CurlResult Call(const std::string& arguments) { return CurlCall(standIn.RootCaPath(), arguments); }

    CurlResult StartSignIn() {
        return Call("-X POST -H 'Content-Type: application/json' --data-binary " + ShellQuote(SIGN_IN_BODY) + " " +
                    ShellQuote(standIn.AccountUrl() + "/dialog/polling/initialize"));
    }

    // The code is sent with --data-urlencode because codes carry '+' and '/', which a plain form
    // body would alter.
    CurlResult Poll(const std::string& pollingUrl, const std::string& code) {
        return Call("--data-urlencode " + ShellQuote("code=" + code) + " --data " +
                    ShellQuote("client_id=" + CLIENT_ID +
                               "&client_secret=null&grant_type=authorization_code&access_type=offline") +
                    " " + ShellQuote(pollingUrl));
    }

    // Refresh likewise encodes the token, which also carries '+' and '/'; the unencoded variant is
    // shown failing in TokensSentWithoutFormEncodingAreRefused.
    CurlResult Refresh(const std::string& refreshToken) {
        return Call("--data " + ShellQuote("client_id=" + CLIENT_ID + "&client_secret=null&grant_type=refresh_token") +
                    " --data-urlencode " + ShellQuote("refresh_token=" + refreshToken) + " --data " +
                    ShellQuote("product_id=" + PRODUCT_ID) + " " + ShellQuote(standIn.AccountUrl() + "/oauth/token"));
    }

    // A whole sign-in; returns the refresh token.
    std::string SignIn() {
        auto started = StartSignIn();
        EXPECT_EQ(200, started.status) << started.body;
        // Approval comes before the poll, so this one poll answers 200 instead of the 202 of a
        // pending sign-in.
        standIn.ApproveSignIn();
        auto finished = Poll(JsonProperty(started.body, "polling_url"), JsonProperty(started.body, "code"));
        EXPECT_EQ(200, finished.status) << finished.body;
        return _ProductRefreshToken(finished.body);
    }

    static std::string _ProductRefreshToken(const std::string& json) {
        // The reply lists one entry per product: find ours.
        size_t product = json.find(PRODUCT_ID);
        // The search starts at the product id, so the token found is the first one after it and a
        // token of another product earlier in the reply is skipped.
        size_t key = json.find("\"refresh_token\": \"", product);
        size_t start = key + std::string("\"refresh_token\": \"").size();
        return json.substr(start, json.find('"', start) - start);
    }
};

TEST_F(StandInAccountTest, StateFileNamesEveryServiceOnLoopback) {
    for (const auto& url : {standIn.AccountUrl(), standIn.ApiUrl(), standIn.StoreUrl(), standIn.UntrustedUrl(),
                            standIn.WrongNameUrl()}) {
        // Each address must be https on localhost with a port and no path, so tests can append
        // paths directly.
        EXPECT_EQ(0u, url.rfind("https://localhost:", 0)) << url;
        EXPECT_EQ(std::string::npos, url.find("/", std::string("https://").size())) << url;
    }
    EXPECT_EQ(0u, standIn.ControlUrl().rfind("http://127.0.0.1:", 0));
    std::string pem;
    ASSERT_EQ(0, RunCommand("openssl x509 -noout -subject -in " + ShellQuote(standIn.RootCaPath()), &pem));
    EXPECT_NE(std::string::npos, pem.find("Orvane Stand-in Test Root CA")) << pem;
}

TEST_F(StandInAccountTest, TestRootVerifiesTheServerCertificateForLocalhostOnly) {
    std::string port = standIn.AccountUrl().substr(standIn.AccountUrl().rfind(':') + 1);
    std::string output;
    // The certificate is checked twice, once by host name and once by IP address, so it must
    // verify for both localhost and 127.0.0.1.
    RunCommand("openssl s_client -connect 127.0.0.1:" + port + " -servername localhost -verify_hostname localhost "
               "-verify_return_error -CAfile " + ShellQuote(standIn.RootCaPath()) + " </dev/null", &output);
    EXPECT_NE(std::string::npos, output.find("Verify return code: 0 (ok)")) << output;
    RunCommand("openssl s_client -connect 127.0.0.1:" + port + " -verify_ip 127.0.0.1 -verify_return_error -CAfile " +
               ShellQuote(standIn.RootCaPath()) + " </dev/null", &output);
    EXPECT_NE(std::string::npos, output.find("Verify return code: 0 (ok)")) << output;

    // Same services, bad certificates: curl refuses both with "peer certificate cannot be authenticated".
    EXPECT_EQ(60, Call(ShellQuote(standIn.UntrustedUrl() + "/v1/users/me")).exitCode);
    EXPECT_EQ(60, Call(ShellQuote(standIn.WrongNameUrl() + "/v1/users/me")).exitCode);
    // The untrusted listener is trusted through its own root and then answers like the real one.
    auto untrusted = CurlCall(standIn.UntrustedRootCaPath(), "-X POST --data-binary " + ShellQuote(SIGN_IN_BODY) +
                              " " + ShellQuote(standIn.UntrustedUrl() + "/dialog/polling/initialize"));
    EXPECT_EQ(200, untrusted.status) << untrusted.body;
    // The polling address is built from the listener that answered, not from the account URL.
    EXPECT_EQ(standIn.UntrustedUrl() + "/dialog/polling/poll", JsonProperty(untrusted.body, "polling_url"));
}

TEST_F(StandInAccountTest, SignInIsPendingUntilApprovedThenGivesARefreshTokenThatRenews) {
    auto started = StartSignIn();
    ASSERT_EQ(200, started.status) << started.body;
    std::string code = JsonProperty(started.body, "code");
    std::string pollingUrl = JsonProperty(started.body, "polling_url");
    EXPECT_EQ(standIn.AccountUrl() + "/dialog/polling/poll", pollingUrl);
    EXPECT_EQ(0u, JsonProperty(started.body, "authorization_url").rfind(standIn.AccountUrl() + "/dialog/authorize?code=", 0));
    // The code must hold '+' or '/' so that the encoding in Poll is really exercised.
    EXPECT_NE(std::string::npos, code.find_first_of("+/")) << code;
    // Exactly this code is pending, which lets ApproveSignIn(code) below name it.
    EXPECT_EQ(std::vector<std::string>{code}, standIn.PendingSignIns());

    // Two polls before approval both get 202, so polling does not consume a pending sign-in.
    EXPECT_EQ(202, Poll(pollingUrl, code).status);
    EXPECT_EQ(202, Poll(pollingUrl, code).status);
    standIn.ApproveSignIn(code);
    auto finished = Poll(pollingUrl, code);
    ASSERT_EQ(200, finished.status) << finished.body;
    std::string refreshToken = _ProductRefreshToken(finished.body);
    // Both characters are required in the token so that the refresh calls below exercise form
    // encoding.
    EXPECT_NE(std::string::npos, refreshToken.find('+')) << refreshToken;
    EXPECT_NE(std::string::npos, refreshToken.find('/')) << refreshToken;
    // A completed sign-in is handed out once.
    EXPECT_EQ(400, Poll(pollingUrl, code).status);

    auto renewed = Refresh(refreshToken);
    ASSERT_EQ(200, renewed.status) << renewed.body;
    EXPECT_EQ("Bearer", JsonProperty(renewed.body, "token_type"));
    // The refresh token stays usable.
    EXPECT_EQ(200, Refresh(refreshToken).status);
}

TEST_F(StandInAccountTest, RefusedAndExpiredSignInsAnswerWithTheirTexts) {
    struct Case {
        // Each case holds a pointer to a StandIn member function that chooses how the pending
        // sign-in ends.
        void (StandIn::*decide)(const std::string&);
        std::string message;
    };
    for (const auto& c : {Case{&StandIn::DenySignIn, "User denied access."}, Case{&StandIn::ExpireSignIn, "Auth code expired"}}) {
        auto started = StartSignIn();
        // The member pointer denies or expires the code before the first poll, so that poll sees
        // the decision and never 202.
        std::string code = JsonProperty(started.body, "code");
        (standIn.*c.decide)(code);
        auto refused = Poll(JsonProperty(started.body, "polling_url"), code);
        EXPECT_EQ(400, refused.status);
        EXPECT_EQ(c.message, JsonProperty(refused.body, "message"));
    }
    EXPECT_THROW(standIn.ApproveSignIn(), std::runtime_error) << "nothing is pending any more";
}

TEST_F(StandInAccountTest, ApprovalVariantsLeaveOutTheProductOrItsToken) {
    struct Case {
        std::string variant;
        bool productListed;
    };
    // "other-products" leaves this product out of the reply. "empty-token" lists it with an empty
    // refresh token, which _ProductRefreshToken returns as an empty string.
    for (const auto& c : {Case{"other-products", false}, Case{"empty-token", true}}) {
        auto started = StartSignIn();
        standIn.ApproveSignInWithVariant(c.variant);
        auto finished = Poll(JsonProperty(started.body, "polling_url"), JsonProperty(started.body, "code"));
        ASSERT_EQ(200, finished.status) << finished.body;
        EXPECT_EQ(c.productListed, finished.body.find(PRODUCT_ID) != std::string::npos) << finished.body;
        if (c.productListed) {
            EXPECT_EQ("", _ProductRefreshToken(finished.body));
        }
    }
    // An unknown variant name throws instead of approving normally.
    EXPECT_THROW(standIn.ApproveSignInWithVariant("something-else"), std::runtime_error);
}

TEST_F(StandInAccountTest, TokensSentWithoutFormEncodingAreRefused) {
    std::string refreshToken = SignIn();
    // "+" in a form body is a blank: a client that does not encode the token sends another token.
    auto raw = Call("--data-binary " +
                    ShellQuote("client_id=" + CLIENT_ID + "&client_secret=null&grant_type=refresh_token&refresh_token=" +
                               refreshToken + "&product_id=" + PRODUCT_ID) +
                    " " + ShellQuote(standIn.AccountUrl() + "/oauth/token"));
    EXPECT_EQ(400, raw.status);
    EXPECT_EQ("Invalid refresh token", JsonProperty(raw.body, "message"));
    // The refused raw request did not spoil the token: sent encoded, it still refreshes.
    EXPECT_EQ(200, Refresh(refreshToken).status);
}

TEST_F(StandInAccountTest, RevokingTheAccessTokenSignsOut) {
    std::string refreshToken = SignIn();
    std::string accessToken = JsonProperty(Refresh(refreshToken).body, "access_token");
    // The -G option moves the urlencoded token into the query string of the DELETE.
    auto revoked = Call("-X DELETE -G --data-urlencode " + ShellQuote("token=" + accessToken) + " " +
                        ShellQuote(standIn.AccountUrl() + "/oauth/token"));
    EXPECT_EQ(200, revoked.status) << revoked.body;
    // Revoking the access token also invalidates the refresh token it came from.
    auto refused = Refresh(refreshToken);
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ("Invalid refresh token", JsonProperty(refused.body, "message"));
    // Revoking the same token a second time gets 400.
    EXPECT_EQ(400, Call("-X DELETE -G --data-urlencode " + ShellQuote("token=" + accessToken) + " " +
                        ShellQuote(standIn.AccountUrl() + "/oauth/token")).status);
}

TEST_F(StandInAccountTest, RequestLogKeepsTheAuthorizationSeenButTheLogFileNoToken) {
    std::string refreshToken = SignIn();
    std::string accessToken = JsonProperty(Refresh(refreshToken).body, "access_token");
    Call("-H " + ShellQuote("Authorization: Bearer " + accessToken) + " " + ShellQuote(standIn.ApiUrl() + "/v1/users/me"));
    bool sawPoll = false;
    bool sawAuthorization = false;
    // ReceivedRequests keeps each request's Authorization header, while standin.log, checked
    // below, must contain neither token.
    for (const auto& record : standIn.ReceivedRequests()) {
        if (record.path == "/dialog/polling/poll") {
            sawPoll = true;
            EXPECT_EQ("", record.authorization);
            EXPECT_EQ("application/x-www-form-urlencoded", record.contentType);
        }
        // The API request sent above is the one expected to carry the bearer token.
        sawAuthorization = sawAuthorization || record.authorization == "Bearer " + accessToken;
    }
    EXPECT_TRUE(sawPoll);
    EXPECT_TRUE(sawAuthorization);
    const std::string log = ReadFileBytes(standIn.StateDir() + "/standin.log");
    EXPECT_NE(std::string::npos, log.find("account POST /oauth/token 200")) << log;
    EXPECT_EQ(std::string::npos, log.find(accessToken));
    EXPECT_EQ(std::string::npos, log.find(refreshToken));
}

TEST_F(StandInAccountTest, FaultsFireForTheirCountThenTheServiceAnswersNormally) {
    StandIn::FaultOptions options;
    options.status = 502;
    options.message = "Bad gateway (test)";
    // The fault is armed for two requests, so the third sign-in start gets a normal 200.
    standIn.Fault("server_error", 2, options);
    for (int i = 0; i < 2; ++i) {
        auto failed = StartSignIn();
        EXPECT_EQ(502, failed.status);
        EXPECT_EQ("Bad gateway (test)", JsonProperty(failed.body, "message"));
    }
    EXPECT_EQ(200, StartSignIn().status);

    // "drop" closes the connection without an answer, so only curl's exit code can be checked.
    standIn.Fault("drop");
    EXPECT_EQ(52, StartSignIn().exitCode) << "curl: empty reply from server";

    // "bad_reply" answers with a page instead of JSON, as a success unless a status is named.
    standIn.Fault("bad_reply");
    auto page = StartSignIn();
    EXPECT_EQ(200, page.status);
    EXPECT_EQ("<html><body><h1>502 Bad Gateway</h1></body></html>", page.body);
    StandIn::FaultOptions gateway;
    gateway.status = 502;
    // Naming a status with bad_reply changes only the status; the HTML body stays the same.
    standIn.Fault("bad_reply", 1, gateway);
    page = StartSignIn();
    EXPECT_EQ(502, page.status);
    EXPECT_EQ("<html><body><h1>502 Bad Gateway</h1></body></html>", page.body);

    StandIn::FaultOptions slow;
    slow.delayMs = 3000;
    standIn.Fault("delay", 1, slow);
    // The 3000 ms delay outlasts curl's one-second limit, so curl gives up with exit code 28.
    EXPECT_EQ(28, Call("--max-time 1 -X POST --data-binary " + ShellQuote(SIGN_IN_BODY) + " " +
                       ShellQuote(standIn.AccountUrl() + "/dialog/polling/initialize")).exitCode)
        << "curl: operation timed out";

    // "unauthorized" spares the account service unless it is named.
    standIn.Fault("unauthorized");
    EXPECT_EQ(200, StartSignIn().status);
    StandIn::FaultOptions account;
    account.service = "account";
    // ClearFaults drops the unnamed unauthorized fault, which the account request above did not
    // trigger, so only the account-scoped fault is armed.
    standIn.ClearFaults();
    standIn.Fault("unauthorized", 1, account);
    EXPECT_EQ(401, StartSignIn().status);
    // With a count of 1, the next start is answered normally again.
    EXPECT_EQ(200, StartSignIn().status);
}

TEST(StandInLifecycleTest, StopsCleanlyOnSigterm) {
    StandIn standIn;
    std::string stateFile = standIn.StateDir() + "/standin.json";
    // The test relies on the state file existing as soon as the StandIn is constructed.
    ASSERT_TRUE(std::ifstream(stateFile).good());
    // An unknown control endpoint makes Control throw, and the program must still stop with status
    // 0 afterwards.
    EXPECT_THROW(standIn.Control("POST", "/no-such-endpoint"), std::runtime_error);
    EXPECT_EQ(0, standIn.Stop());
    EXPECT_FALSE(std::ifstream(stateFile).good()) << "the state file goes with the program";
}

TEST(StandInLifecycleTest, BadCommandLinesAndCertificatesEndWithAMessage) {
    TempDir state;
    TempDir emptyCerts;
    std::string program = ShellQuote(BinaryDir() + "/tools/standin/orvane-standin");
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    // Usage errors exit with 2 and a missing key in the certificate folder exits with 1, each with
    // its message in the captured output.
    for (const auto& c : {Case{"", 2, "usage: orvane-standin --state-dir DIR [--certs DIR]"},
                          Case{"--state-dir", 2, "usage:"},
                          Case{"--state-dir " + ShellQuote(state.Path()) + " --bogus", 2, "usage:"},
                          Case{"--state-dir " + ShellQuote(state.Path()) + " --certs " + ShellQuote(emptyCerts.Path()), 1,
                               "orvane-standin: Cannot read " + emptyCerts.Path() + "/leaf.key"}}) {
        std::string output;
        // timeout 30 bounds a run that does not exit, and stdin from /dev/null matters because the
        // program also stops when its stdin closes.
        EXPECT_EQ(c.status, RunCommand("timeout 30 " + program + " " + c.arguments + " </dev/null", &output)) << c.arguments;
        EXPECT_NE(std::string::npos, output.find(c.message)) << output;
    }
    // No failed start may leave a state file behind.
    EXPECT_FALSE(std::ifstream(state / "standin.json").good());
}

TEST(StandInLifecycleTest, StopsCleanlyWhenItsStdinCloses) {
    TempDir state;
    std::string output;
    // The pipe closes when sleep ends; the program must notice and end by itself with status 0.
    int status = RunCommand("timeout 30 sh -c " +
                            ShellQuote("sleep 1 | " + ShellQuote(BinaryDir() + "/tools/standin/orvane-standin") +
                                       " --state-dir " + ShellQuote(state.Path())) , &output);
    // Status 0 must come from the program itself; timeout would give 124 if it hung.
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("stopped")) << output;
}

} // namespace
} // namespace Orvane::Test
