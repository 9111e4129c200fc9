#include "support/LogCapture.h"
#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include "online/UrlEncoding.h"

#include <StandIn.h>
#include <TestPaths.h>

#include <gtest/gtest.h>
#include <log4cplus/fileappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>

#include <cstdlib>
#include <set>

using Orvane::LibLocker::DralikClient;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::StandIn;

// Every record of a whole session goes to a file, as the application's configuration would send it;
// none of the secrets that crossed the wire may appear there.
TEST(DralikClientLogTest, NoSecretReachesTheLog)
{
    Orvane::Test::TempDir logDir;
    const std::string logPath = logDir / "session.log";
    log4cplus::SharedAppenderPtr appender(new log4cplus::FileAppender(logPath));
    appender->setLayout(std::make_unique<log4cplus::PatternLayout>("%-5p %c %l - %m%n"));
    log4cplus::Logger root = log4cplus::Logger::getRoot();
    root.addAppender(appender);
    root.setLogLevel(log4cplus::TRACE_LOG_LEVEL);

    std::string refreshToken;
    std::set<std::string> secrets;
    {
        StandIn standIn;
        auto client = Orvane::Test::MakeSignedInClient(standIn, Orvane::Test::SHORT_TIMEOUT_MS);
        refreshToken = client->GetToken();
        standIn.ExpireAccessTokens();
        std::string email, company;
        client->GetUserInfo(email, company);
        StandIn::FaultOptions delay;
        delay.service = "api";
        delay.delayMs = Orvane::Test::STALL_MS;
        standIn.Fault("delay", 1, delay);
        client->GetCertificateChain();
        client->GetAuthHeader();
        client->ResetToken();

        // Restart with the stored token, then sign out again.
        DralikClient restarted(refreshToken);
        restarted.ResetToken();

        for (const auto& record : standIn.ReceivedRequests()) {
            const std::size_t blank = record.authorization.find(' ');
            if (blank != std::string::npos)
                secrets.insert(record.authorization.substr(blank + 1));
        }
    }
    root.removeAppender(appender);
    appender->close();

    ASSERT_FALSE(refreshToken.empty());
    secrets.insert(refreshToken);
    ASSERT_GE(secrets.size(), 3u) << "the session used too few tokens to prove anything";

    const std::string log = ReadFileBytes(logPath);
    ASSERT_NE(log.find("Calling Vantel API: GET"), std::string::npos) << log;
    ASSERT_NE(log.find("Calling Vantel API: DELETE"), std::string::npos) << log;
    EXPECT_NE(log.find("/oauth/token?token=<redacted>..."), std::string::npos) << log;
    ASSERT_NE(log.find("Request timed out, retrying..."), std::string::npos) << log;
    for (const std::string& secret : secrets) {
        ASSERT_GE(secret.size(), 8u);
        EXPECT_EQ(log.find(secret), std::string::npos) << "secret in the log: " << secret;
        EXPECT_EQ(log.find(Orvane::LibLocker::UrlEncoding::Encode(secret)), std::string::npos) << secret;
        // Not even the first characters of a token.
        EXPECT_EQ(log.find(secret.substr(0, 8)), std::string::npos) << secret;
    }
    EXPECT_EQ(log.find("Authorization"), std::string::npos);
    EXPECT_EQ(log.find("Bearer"), std::string::npos);
}

// An address with a user part (from the environment) is logged without it.
TEST(DralikClientLogTest, AddressesAreLoggedWithoutTheirUserPart)
{
    Orvane::Test::LogCapture capture;
    {
        StandIn standIn;
        standIn.ExportEnvironment();
        const auto withUser = [](const std::string& url) { return "https://vantel-user:pass-in-url@" + url.substr(8); };
        setenv("ORVANE_ACCOUNT_URL", withUser(standIn.AccountUrl()).c_str(), 1);
        setenv("ORVANE_API_URL", withUser(standIn.ApiUrl()).c_str(), 1);
        DralikClient client("");
        EXPECT_FALSE(client.GetLoginUrl().empty());
        standIn.ExportEnvironment();
    }

    std::string log;
    for (const auto& record : capture.Records())
        log += record.message + "\n";
    EXPECT_NE(log.find("Calling Vantel API: POST https://"), std::string::npos) << log;
    EXPECT_EQ(log.find("pass-in-url"), std::string::npos) << log;
    EXPECT_EQ(log.find("vantel-user"), std::string::npos) << log;
}
