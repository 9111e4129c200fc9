#include <LibLocker/Url.h>
#include "online/UrlEncoding.h"

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

using Orvane::LibLocker::Url;
using Orvane::LibLocker::UrlEncoding;

TEST(UrlEncodingTest, EncodesEverythingButUnreservedCharacters)
{
    EXPECT_EQ(UrlEncoding::Encode("AZaz09-._~"), "AZaz09-._~");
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
    EXPECT_EQ(Url::Parse("https://account.example.com").Port(), 443);
    EXPECT_TRUE(Url::Parse("https://a.example:443/x").SameOrigin(Url::Parse("https://a.example")));
    EXPECT_FALSE(Url::Parse("https://a.example:444/x").SameOrigin(Url::Parse("https://a.example")));
    EXPECT_FALSE(Url::Parse("http://a.example/x").SameOrigin(Url::Parse("https://a.example")));
}

TEST(UrlEncodingTest, RefusesWhatIsNotAnHttpAddress)
{
    for (const char* text : {"", "not a url", "ftp://host/file", "file:///etc/passwd", "https://", "https://host/a b"}) {
        EXPECT_THROW(Url::Parse(text), Orvane::CppUtils::InvalidParameterException) << text;
    }
    try {
        Url::Parse("gopher://host/x?token=secret");
        FAIL();
    } catch (const Orvane::CppUtils::InvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "Invalid URL: gopher://host/x");
    }
}

TEST(UrlEncodingTest, LogFormsNeverCarryQueryValues)
{
    EXPECT_EQ(Url::WithoutQuery("https://h/oauth/token?token=abc#f"), "https://h/oauth/token");
    EXPECT_EQ(Url::Redacted("https://h/oauth/token?token=abc%2B&x=1"),
              "https://h/oauth/token?token=<redacted>&x=<redacted>");
    EXPECT_EQ(Url::Redacted("https://h/p?secret"), "https://h/p?<redacted>");
    EXPECT_EQ(Url::Redacted("https://h/p"), "https://h/p");
}

TEST(UrlEncodingTest, LogFormsNeverCarryUserInfo)
{
    struct Case {
        const char* address;
        const char* withoutUserInfo;
        const char* withoutQuery;
        const char* redacted;
    };
    const Case cases[] = {
        {"https://user:secret@h:8443/v1/x?token=t", "https://h:8443/v1/x?token=t", "https://h:8443/v1/x",
         "https://h:8443/v1/x?token=<redacted>"},
        {"https://secret@h", "https://h", "https://h", "https://h"},
        {"HTTP://u:secret@h/", "HTTP://h/", "HTTP://h/", "HTTP://h/"},
        {"https://u:p@ss:secret@h/", "https://h/", "https://h/", "https://h/"},
        {"https://h/path@x?next=u:p@h#a@b", "https://h/path@x?next=u:p@h#a@b", "https://h/path@x",
         "https://h/path@x?next=<redacted>"},
        {"https://h?u:p@x", "https://h?u:p@x", "https://h", "https://h?<redacted>"},
        {"not an address u:p@h", "not an address u:p@h", "not an address u:p@h", "not an address u:p@h"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Url::WithoutUserInfo(c.address), c.withoutUserInfo) << c.address;
        EXPECT_EQ(Url::WithoutQuery(c.address), c.withoutQuery) << c.address;
        EXPECT_EQ(Url::Redacted(c.address), c.redacted) << c.address;
    }
    EXPECT_EQ(Url::WithoutUserInfo("Error transferring https://u:secret@h/versions.json - server replied: Not Found "
                                   "(see http://a@b)"),
              "Error transferring https://h/versions.json - server replied: Not Found (see http://b)");
    try {
        Url::Parse("gopher://user:secret@host/x");
        FAIL();
    } catch (const Orvane::CppUtils::InvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "Invalid URL: gopher://host/x");
    }
}
