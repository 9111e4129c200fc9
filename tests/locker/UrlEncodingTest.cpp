/*
 * Tests percent-encoding and the Url parser used for HTTP addresses. Encode escapes every byte
 * outside letters, digits and -._~ as upper-case %XX. FormBody joins its pairs in the given order
 * as key=value separated by &. Url::Parse lower-cases the host and fills in the scheme's default
 * port. The log forms drop or mask query values.
 */
#include <LibLocker/Url.h>
#include <LibLocker/UrlEncoding.h>

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

using Orvane::LibLocker::Url;
using Orvane::LibLocker::UrlEncoding;

TEST(UrlEncodingTest, EncodesEverythingButUnreservedCharacters)
{
    EXPECT_EQ(UrlEncoding::Encode("AZaz09-._~"), "AZaz09-._~");
    // A space becomes %20, not +, and % itself is escaped, so the text decodes back unchanged.
    EXPECT_EQ(UrlEncoding::Encode("a+b/c=d&e f%"), "a%2Bb%2Fc%3Dd%26e%20f%25");
    EXPECT_EQ(UrlEncoding::Encode("\xC3\xA9\n"), "%C3%A9%0A");
    EXPECT_EQ(UrlEncoding::Encode(""), "");
}

TEST(UrlEncodingTest, FormBodyKeepsOrderAndEncodesValues)
{
    EXPECT_EQ(UrlEncoding::FormBody({{"refresh_token", "ab+/=&c"}, {"grant_type", "refresh_token"}}),
              "refresh_token=ab%2B%2F%3D%26c&grant_type=refresh_token");
    EXPECT_EQ(UrlEncoding::FormBody({}), "");
}

TEST(UrlEncodingTest, ParsesSchemeHostAndPort)
{
    const Url url = Url::Parse("https://LocalHost:8443/dialog/polling?x=1");
    EXPECT_EQ(url.Scheme(), "https");
    EXPECT_EQ(url.Host(), "localhost");
    EXPECT_EQ(url.Port(), 8443);
    // With no port in the text, https gets 443; that is why the explicit :443 in the next line
    // counts as the same origin.
    EXPECT_EQ(Url::Parse("https://account.example.com").Port(), 443);
    EXPECT_TRUE(Url::Parse("https://a.example:443/x").SameOrigin(Url::Parse("https://a.example")));
    EXPECT_FALSE(Url::Parse("https://a.example:444/x").SameOrigin(Url::Parse("https://a.example")));
    EXPECT_FALSE(Url::Parse("http://a.example/x").SameOrigin(Url::Parse("https://a.example")));
}

TEST(UrlEncodingTest, RefusesWhatIsNotAnHttpAddress)
{
    // Besides wrong schemes, the parser refuses an https address with no host and a path holding a
    // raw space.
    for (const char* text : {"", "not a url", "ftp://host/file", "file:///etc/passwd", "https://", "https://host/a b"}) {
        EXPECT_THROW(Url::Parse(text), Orvane::CppUtils::InvalidParameterException) << text;
    }
    try {
        Url::Parse("gopher://host/x?token=secret");
        FAIL();
    } catch (const Orvane::CppUtils::InvalidParameterException& e) {
        // The message keeps the scheme, host and path but drops the query, so a token in the
        // address never reaches the exception text.
        EXPECT_STREQ(e.what(), "Invalid URL: gopher://host/x");
    }
}

TEST(UrlEncodingTest, LogFormsNeverCarryQueryValues)
{
    EXPECT_EQ(Url::WithoutQuery("https://h/oauth/token?token=abc#f"), "https://h/oauth/token");
    EXPECT_EQ(Url::Redacted("https://h/oauth/token?token=abc%2B&x=1"),
              "https://h/oauth/token?token=<redacted>&x=<redacted>");
    // A query part with no '=' is masked whole.
    EXPECT_EQ(Url::Redacted("https://h/p?secret"), "https://h/p?<redacted>");
    EXPECT_EQ(Url::Redacted("https://h/p"), "https://h/p");
}
