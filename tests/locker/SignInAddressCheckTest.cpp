/*
 * Checks which sign-in addresses from the account service are accepted. CheckPollingUrl accepts
 * only an https address whose host and port match the account address; the host is compared
 * without regard to case, and an explicit :443 matches a missing port. Anything else throws
 * OrvaneException with one fixed message. CheckAuthorizationUrl asks only that the address be
 * https.
 */
#include <LibLocker/SignInAddressCheck.h>

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

using Orvane::LibLocker::SignInAddressCheck;

TEST(SignInAddressCheckTest, PollingAddressMustBeTheAccountServiceOverHttps)
{
    const std::string account = "https://account.example.com";
    struct Case {
        std::string url;
        bool accepted;
    };
    // The rejected rows cover plain http, another host, a host that only begins with the
    // account's, another port, a user part naming another host, a bare path, empty text and a
    // non-http scheme.
    const Case cases[] = {
        {"https://account.example.com/dialog/polling/poll", true},
        {"https://ACCOUNT.example.com:443/dialog/polling/poll?x=1", true},
        {"http://account.example.com/dialog/polling/poll", false},
        {"https://evil.example.com/dialog/polling/poll", false},
        {"https://account.example.com.evil.example/poll", false},
        {"https://account.example.com:8443/poll", false},
        {"https://user@evil.example/poll", false},
        {"/dialog/polling/poll", false},
        {"", false},
        {"javascript:alert(1)", false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(SignInAddressCheck::CheckPollingUrl(c.url, account)) << c.url;
            continue;
        }
        // ADD_FAILURE, unlike FAIL, keeps the loop going, so every wrongly accepted address is
        // reported. The exact-message check shows that no row fails for another reason.
        try {
            SignInAddressCheck::CheckPollingUrl(c.url, account);
            ADD_FAILURE() << c.url;
        } catch (const Orvane::CppUtils::OrvaneException& e) {
            EXPECT_STREQ(e.what(), "Sign-in failed: the account service gave a polling_url that is not an https "
                                   "address on its own host");
        }
    }
    // An account address with a port of its own matches a polling address on that same port.
    EXPECT_NO_THROW(SignInAddressCheck::CheckPollingUrl("https://localhost:4443/poll", "https://localhost:4443"));
}

TEST(SignInAddressCheckTest, AuthorizationAddressMustBeHttps)
{
    EXPECT_NO_THROW(SignInAddressCheck::CheckAuthorizationUrl("https://login.example.com/authorize?code=1"));
    for (const char* url : {"http://login.example.com/authorize", "file:///tmp/x.html", "", "javascript:alert(1)"}) {
        try {
            SignInAddressCheck::CheckAuthorizationUrl(url);
            ADD_FAILURE() << url;
        } catch (const Orvane::CppUtils::OrvaneException& e) {
            EXPECT_STREQ(e.what(),
                         "Sign-in failed: the account service gave an authorization_url that is not an https address");
        }
    }
}
