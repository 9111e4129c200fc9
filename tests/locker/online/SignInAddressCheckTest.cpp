#include "online/SignInAddressCheck.h"

#include <CppUtils/OrvaneException.h>

#include <gtest/gtest.h>

using Orvane::LibLocker::SignInAddressCheck;

TEST(SignInAddressCheckTest, PollingAddressMustBeHttpsOnWhicheverHost)
{
    struct Case {
        std::string url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://account.example.com/dialog/polling/poll", true},
        {"https://ACCOUNT.example.com:443/dialog/polling/poll?x=1", true},
        // The account service may hand polling to another host or port of its own choice.
        {"https://polling.example.net/dialog/polling/poll", true},
        {"https://account.example.com:8443/poll", true},
        {"https://127.0.0.1:4443/poll", true},
        {"http://account.example.com/dialog/polling/poll", false},
        {"HTTP://account.example.com/poll", false},
        {"/dialog/polling/poll", false},
        {"", false},
        {"javascript:alert(1)", false},
        {"file:///tmp/poll", false},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_NO_THROW(SignInAddressCheck::CheckPollingUrl(c.url)) << c.url;
            continue;
        }
        try {
            SignInAddressCheck::CheckPollingUrl(c.url);
            ADD_FAILURE() << c.url;
        } catch (const Orvane::CppUtils::OrvaneException& e) {
            EXPECT_STREQ(e.what(), "Sign-in failed: the account service gave a polling_url that is not an https "
                                   "address");
        }
    }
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
