#include "support/CapturingHttpServer.h"
#include "support/LogCapture.h"

#include <LibLocker/ClientUtils.h>
#include <LibLocker/DralikClient.h>

#include "online/HttpClient.h"

#include <CppUtils/OrvaneException.h>
#include <TestPaths.h>

#include <gtest/gtest.h>
#include <log4cplus/loglevel.h>

#include <cstdlib>
#include <fstream>

using Orvane::LibLocker::ClientUtils;
using Orvane::LibLocker::HttpResponse;
using Orvane::LibLocker::HttpTransportException;

namespace {

std::string _ErrorText(const std::string& json, const std::string& key)
{
    try {
        ClientUtils::ParseJsonProperty(json, key);
    } catch (const Orvane::CppUtils::OrvaneException& e) {
        return std::string("OrvaneException: ") + e.what();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(ClientUtilsTest, ReadsPropertiesAsTheJsonReaderKeepsThem)
{
    struct Case {
        std::string json;
        std::string key;
        std::string value;
    };
    const Case cases[] = {
        {R"({"message": "Bad token"})", "message", "Bad token"},
        {R"({"message": 5})", "message", "5"},
        {R"({"ok": true})", "ok", "true"},
        {R"({"a": {"b": "x"}})", "a.b", "x"},
        {R"({"a": {"b": "x"}})", "a", ""},
        {R"({"list": [1, 2]})", "list", ""},
        {R"({"text": "a\"b\u00e9"})", "text", "a\"b\xC3\xA9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientUtils::ParseJsonProperty(c.json, c.key), c.value) << c.json;
}

TEST(ClientUtilsTest, FailureTexts)
{
    EXPECT_EQ(_ErrorText("{}", "message"), "Response body is empty");
    EXPECT_EQ(_ErrorText("[]", "message"), "Response body is empty");
    EXPECT_EQ(_ErrorText(R"({"a": 1})", "message"), "Parsing message failed.");
    EXPECT_EQ(_ErrorText(R"({"a.b": 1})", "a.b"), "Parsing a.b failed.");
    EXPECT_EQ(_ErrorText(R"([{"message": "x"}])", "message"), "Parsing message failed.");
    // Not JSON: the reader's own error, not the empty-body text.
    const std::string empty = _ErrorText("", "message");
    EXPECT_NE(empty, "Response body is empty");
    EXPECT_NE(empty, "no error");
    EXPECT_NE(_ErrorText("<html>", "message"), "no error");
}

TEST(ClientUtilsTest, ErrorMessageIsTheJsonMessageOrTheReasonPhrase)
{
    EXPECT_EQ(ClientUtils::GetErrorMessage(HttpResponse(400, "Bad Request", {}, R"({"message": "Invalid code"})"),
                                           "message"),
              "Invalid code");
    for (const char* body : {"", "<html>Unauthorized</html>", R"({"error": "x"})", "{}"})
        EXPECT_EQ(ClientUtils::GetErrorMessage(HttpResponse(401, "Unauthorized", {}, body), "message"), "Unauthorized")
            << body;
    // A failed exchange has no status line either: its transport error reaches the caller.
    const HttpResponse failed(HttpTransportException(7, "Connection refused"));
    EXPECT_THROW(ClientUtils::GetErrorMessage(failed, "message"), HttpTransportException);
}

// A reply that is not the service's answer is told by the call and what came back: never by a success's reason
// phrase alone, nor by the address's query or user part; the body on one line and at most 120 bytes of it.
TEST(ClientUtilsTest, ReplyDescriptionNamesTheCallAndWhatCameBack)
{
    struct Case {
        const char* method;
        const char* url;
        int status;
        const char* reason;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"POST", "https://api.example.com/v1/signer/jobs", 200, "OK", "<html>\r\n  <h1>502</h1>\t</html>\n",
         "POST /v1/signer/jobs answered 200: <html> <h1>502</h1> </html>"},
        {"POST", "https://api.example.com/v1/dkdms", 502, "Bad Gateway", "<html>gateway</html>",
         "POST /v1/dkdms answered 502 Bad Gateway: <html>gateway</html>"},
        {"GET", "https://user:secret@api.example.com/v1/users/me/companies/?token=secret#part", 503, "", " \n",
         "GET /v1/users/me/companies/ answered 503 with an empty body"},
        {"GET", "https://store.example.com", 400, "Bad Request", R"({"message": ""})",
         R"(GET / answered 400 Bad Request: {"message": ""})"},
        {"GET", "https://api.example.com/v1/x", 200, "OK", std::string(200, 'a'),
         "GET /v1/x answered 200: " + std::string(120, 'a') + "..."},
        // Cut before a character that does not fit whole.
        {"GET", "https://api.example.com/v1/x", 200, "OK", std::string(119, 'a') + "\xC3\xA9 and more",
         "GET /v1/x answered 200: " + std::string(119, 'a') + "..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClientUtils::DescribeReply(c.method, c.url, HttpResponse(c.status, c.reason, {}, c.body)), c.text)
            << c.url;
    const HttpResponse failed(HttpTransportException(7, "Connection refused"));
    EXPECT_THROW(ClientUtils::DescribeReply("GET", "https://api.example.com/v1/x", failed), HttpTransportException);
}

TEST(ClientUtilsTest, EnvironmentPointsTheClientsElsewhere)
{
    unsetenv("ORVANE_API_URL");
    EXPECT_EQ(ClientUtils::GetApiUrl(), Orvane::LibLocker::ORVANEVANTEL_API_URL);
    setenv("ORVANE_API_URL", "https://localhost:4431/", 1);
    setenv("ORVANE_STORE_URL", "https://localhost:4432", 1);
    setenv("ORVANE_ACCOUNT_URL", "", 1);
    EXPECT_EQ(ClientUtils::GetApiUrl(), "https://localhost:4431");
    EXPECT_EQ(ClientUtils::GetStoreUrl(), "https://localhost:4432");
    EXPECT_EQ(ClientUtils::GetAccountUrl(), Orvane::LibLocker::ORVANEACCOUNT_URL);
    unsetenv("ORVANE_API_URL");
    unsetenv("ORVANE_STORE_URL");
    unsetenv("ORVANE_ACCOUNT_URL");

    for (const std::string& url : {Orvane::LibLocker::ORVANEVANTEL_API_URL, Orvane::LibLocker::ORVANESTORE_URL,
                                   Orvane::LibLocker::ORVANEACCOUNT_URL}) {
        EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
        EXPECT_EQ(url.find('/', 8), std::string::npos) << url;
    }
}

// An override that is not https is refused, naming its variable, before any request (with a token) leaves.
TEST(ClientUtilsTest, AddressOverridesMustBeHttps)
{
    Orvane::Test::CapturingHttpServer listener("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    struct Override {
        const char* variable;
        std::string (*get)();
    };
    const Override overrides[] = {{"ORVANE_ACCOUNT_URL", &ClientUtils::GetAccountUrl},
                                  {"ORVANE_API_URL", &ClientUtils::GetApiUrl},
                                  {"ORVANE_STORE_URL", &ClientUtils::GetStoreUrl}};
    for (const Override& o : overrides) {
        for (const std::string& value : {listener.Url(), std::string("HTTP://127.0.0.1:1/"),
                                         std::string("ftp://127.0.0.1/x"), std::string("not an address"),
                                         std::string("https://")}) {
            setenv(o.variable, value.c_str(), 1);
            try {
                o.get();
                ADD_FAILURE() << o.variable << "=" << value << " accepted";
            } catch (const Orvane::CppUtils::InvalidParameterException& e) {
                EXPECT_EQ(std::string(e.what()).rfind(std::string(o.variable) + " is not an https address", 0), 0u)
                    << e.what();
            }
        }
        setenv(o.variable, "https://localhost:4433", 1);
        EXPECT_EQ(o.get(), "https://localhost:4433");
        unsetenv(o.variable);
    }

    // A stored token is renewed at once when a client is made: with a clear-text account address nothing
    // is sent.
    setenv("ORVANE_ACCOUNT_URL", listener.Url().c_str(), 1);
    EXPECT_THROW(Orvane::LibLocker::DralikClient client("stored-refresh-token"),
                 Orvane::CppUtils::InvalidParameterException);
    unsetenv("ORVANE_ACCOUNT_URL");
    EXPECT_TRUE(listener.Requests().empty());
}

TEST(ClientUtilsTest, ExtraRootsFile)
{
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
    EXPECT_EQ(ClientUtils::GetExtraRootCertificates(), "");
    Orvane::Test::TempDir dir;
    std::ofstream(dir / "roots.pem") << "PEM TEXT\n";
    setenv("ORVANE_EXTRA_ROOT_CERTS", (dir / "roots.pem").c_str(), 1);
    {
        // Trusting roots besides the built-in ones is said at WARN, once per file.
        Orvane::Test::LogCapture log;
        EXPECT_EQ(ClientUtils::GetExtraRootCertificates(), "PEM TEXT\n");
        EXPECT_EQ(ClientUtils::GetExtraRootCertificates(), "PEM TEXT\n");
        const std::vector<std::string> warnings = log.Messages(log4cplus::WARN_LOG_LEVEL);
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("ORVANE_EXTRA_ROOT_CERTS"), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(dir / "roots.pem"), std::string::npos) << warnings[0];
    }
    setenv("ORVANE_EXTRA_ROOT_CERTS", (dir / "missing.pem").c_str(), 1);
    EXPECT_THROW(ClientUtils::GetExtraRootCertificates(), Orvane::CppUtils::OrvaneException);
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
}
