/*
 * Tests the ClientUtils helpers used by the locker's HTTP clients: reading one property from a
 * JSON response body, choosing an error message for a failed response, reading service URLs from
 * the environment and loading an extra root certificate file. The environment tests set and unset
 * process-wide variables, so each clears what it set before it ends.
 */
#include <LibLocker/ClientUtils.h>
#include <LibLocker/HttpClient.h>

#include <CppUtils/OrvaneException.h>
#include <TestPaths.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

using Orvane::LibLocker::ClientUtils;
using Orvane::LibLocker::HttpResponse;
using Orvane::LibLocker::HttpTransportException;

namespace {

// Turns the outcome of one parse into text; OrvaneException gets a prefix so a test can tell it
// from a plain runtime_error, and a parse that succeeds gives no error.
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
    // An empty object and an empty array both count as an empty body, and a missing key is named
    // in the text.
    EXPECT_EQ(_ErrorText("{}", "message"), "Response body is empty");
    EXPECT_EQ(_ErrorText("[]", "message"), "Response body is empty");
    EXPECT_EQ(_ErrorText(R"({"a": 1})", "message"), "Parsing message failed.");
    // A dot always separates path steps, so the literal key a.b is not found; the next case shows
    // that the elements of a top-level array are not searched either.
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
    // Whenever the body lacks the key or is not JSON, the reason phrase is returned instead.
    for (const char* body : {"", "<html>Unauthorized</html>", R"({"error": "x"})", "{}"})
        EXPECT_EQ(ClientUtils::GetErrorMessage(HttpResponse(401, "Unauthorized", {}, body), "message"), "Unauthorized")
            << body;
    // A failed exchange has no status line either: its transport error reaches the caller.
    const HttpResponse failed(HttpTransportException(7, "Connection refused"));
    // A response built from a transport error has no reason phrase to fall back on, so the stored
    // error is thrown.
    EXPECT_THROW(ClientUtils::GetErrorMessage(failed, "message"), HttpTransportException);
}

TEST(ClientUtilsTest, EnvironmentPointsTheClientsElsewhere)
{
    unsetenv("ORVANE_API_URL");
    EXPECT_EQ(ClientUtils::GetApiUrl(), Orvane::LibLocker::ORVANEVANTEL_API_URL);
    setenv("ORVANE_API_URL", "https://localhost:4431/", 1);
    setenv("ORVANE_STORE_URL", "https://localhost:4432", 1);
    setenv("ORVANE_ACCOUNT_URL", "", 1);
    // The API URL comes back with its trailing slash removed, and the empty account variable
    // counts as unset, giving the built-in URL.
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

TEST(ClientUtilsTest, ExtraRootsFile)
{
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
    // Unset means no extra roots; a set variable is read as a file path whose contents come back
    // verbatim, and a path that doesn't exist throws.
    EXPECT_EQ(ClientUtils::GetExtraRootCertificates(), "");
    Orvane::Test::TempDir dir;
    std::ofstream(dir / "roots.pem") << "PEM TEXT\n";
    setenv("ORVANE_EXTRA_ROOT_CERTS", (dir / "roots.pem").c_str(), 1);
    EXPECT_EQ(ClientUtils::GetExtraRootCertificates(), "PEM TEXT\n");
    setenv("ORVANE_EXTRA_ROOT_CERTS", (dir / "missing.pem").c_str(), 1);
    EXPECT_THROW(ClientUtils::GetExtraRootCertificates(), Orvane::CppUtils::OrvaneException);
    unsetenv("ORVANE_EXTRA_ROOT_CERTS");
}
