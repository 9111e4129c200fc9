/*
 * Tests the remote log appender by installing it towards a local LogCollector and comparing what
 * arrives. Before any user fields are set, records are a plain level and message. Once
 * UpdateLayout gives fields, each record is a JSON object. The tests also check that debug and
 * trace records are dropped and that malformed text still yields parsable JSON. Install takes the
 * collector's port, so the collector must exist first, and TearDown removes the appender after
 * each test.
 */
#include "CloudLogger.h"
#include "LogCollector.h"
#include "UiTest.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

using namespace Orvane::Test;

namespace {

class CloudLoggerTest : public UiTest {
protected:
    void TearDown() override
    {
        // The appender is removed before the base TearDown, so it does not outlive the collector
        // this test destroyed.
        CloudLogger::Remove();
        UiTest::TearDown();
    }

    // This logger's name appears in each datagram's header, as checked below.
    log4cplus::Logger logger = log4cplus::Logger::getInstance("MainWindow");
};

// Before sign-in the library's simple layout; with the user known one JSON object with
// "companyName", "userEmail" and "message" in that order; after sign-out "message" alone.
TEST_F(CloudLoggerTest, RecordsFollowTheSignInState)
{
    LogCollector collector;
    CloudLogger::Install("127.0.0.1", collector.Port());
    LOG4CPLUS_INFO(logger, "Max parallel upload configured: 64");
    CloudLogger::UpdateLayout({{"userEmail", "ann@example.com"}, {"companyName", "Post \"House\" Ltd."}});
    LOG4CPLUS_WARN(logger, "Signed in as ann@example.com");
    CloudLogger::UpdateLayout({});
    LOG4CPLUS_ERROR(logger, "Signed out successfully!");

    // Messages(3) gathers three records, and the size check catches fewer arriving.
    const std::vector<QByteArray> messages = collector.Messages(3);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], "INFO - Max parallel upload configured: 64\n");
    EXPECT_EQ(messages[1], R"({"companyName":"Post \u0022House\u0022 Ltd.", "userEmail":"ann@example.com", )"
                           R"("message":"Signed in as ann@example.com"})");
    EXPECT_EQ(messages[2], R"({"message":"Signed out successfully!"})");

    const QByteArray& first = collector.Datagrams()[0];
    // The raw datagram carries a header before the record: it starts with "<" and names the
    // logger.
    EXPECT_TRUE(first.startsWith("<")) << first.toStdString();
    EXPECT_TRUE(first.contains(" ovd-app ")) << first.toStdString();
    EXPECT_TRUE(first.contains(" MainWindow - ")) << first.toStdString();

    QJsonParseError error;
    const QJsonObject record = QJsonDocument::fromJson(messages[1], &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(record.value("companyName").toString(), "Post \"House\" Ltd.");
    // keys() of a QJsonObject is sorted, so this checks which keys exist. The raw text above
    // checks their order.
    EXPECT_EQ(record.keys(), QStringList({"companyName", "message", "userEmail"}));
}

// Debug and trace records carry local paths and store addresses: they never leave the machine.
TEST_F(CloudLoggerTest, OnlyInfoAndAboveLeave)
{
    LogCollector collector;
    CloudLogger::Install("127.0.0.1", collector.Port());
    // TRACE lets log4cplus create the trace and debug records, so only the appender can drop them.
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    LOG4CPLUS_TRACE(logger, "Calling Vantel API: GET /v1/secret-path");
    LOG4CPLUS_DEBUG(logger, "Saved Job Status: {\"jobs\":[]}");
    // A record from another logger shows the appender passes records of any logger.
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance("Locker"), "from another logger");
    const std::vector<QByteArray> messages = collector.Messages(1);
    // The level is reset before the assertions, so a failing ASSERT cannot leave TRACE set for
    // later tests.
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "INFO - from another logger\n");
}

TEST_F(CloudLoggerTest, EveryJsonRecordParsesWhateverTheMessageHolds)
{
    // Each case pairs the bytes logged with the text the record's "message" must parse back to.
    const std::vector<std::pair<std::string, QString>> cases = {
        {"quote \" backslash \\ tab \t line\nend", "quote \" backslash \\ tab \t line\nend"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac", QString::fromUtf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xac")},
        {"latin-1 caf\xe9", QString::fromUtf8("latin-1 caf\xef\xbf\xbd")},
        {"cut \xe2\x82", QString::fromUtf8("cut \xef\xbf\xbd\xef\xbf\xbd")},
        {"overlong \xc0\xaf surrogate \xed\xa0\x80", QString::fromUtf8("overlong \xef\xbf\xbd\xef\xbf\xbd surrogate "
                                                                      "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd")},
        {std::string("nul \0 del \x7f", 11), QString::fromUtf8("nul \0 del \x7f", 11)},
    };
    LogCollector collector;
    CloudLogger::Install("127.0.0.1", collector.Port());
    // An invalid byte in userEmail must also leave every record parsable, as checked in the loop.
    CloudLogger::UpdateLayout({{"userEmail", "bad\xff@example.com"}, {"companyName", "ok"}});
    for (const auto& [message, expected] : cases)
        LOG4CPLUS_INFO(logger, message);

    const std::vector<QByteArray> messages = collector.Messages(cases.size());
    ASSERT_EQ(messages.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(messages[i], &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << messages[i].toStdString() << ": " << error.errorString().toStdString();
        EXPECT_EQ(document.object().value("message").toString(), cases[i].second) << i;
        EXPECT_EQ(document.object().value("userEmail").toString(), QString::fromUtf8("bad\xef\xbf\xbd@example.com"));
    }
}

} // namespace
