// Which addresses from the account service may be opened as the sign-in page.
#include "AppAddresses.h"
#include "UiTest.h"

#include <cstdlib>

using namespace Orvane::Test;

namespace {

class AppAddressesTest : public UiTest {};

TEST_F(AppAddressesTest, OnlyHttpsPagesOnTheAccountHostAreOpened)
{
    // The account host and port come from this variable. The final 1 overwrites any existing
    // value.
    setenv("ORVANE_ACCOUNT_URL", "https://accounts.example.com:8443", 1);
    struct Case {
        const char* address;
        bool accepted;
    };
    // Accepted addresses use https on that host, compared without case and with or without the
    // port. Rejected are http and other schemes, hosts that merely contain the account host, any
    // user part, and the empty address.
    const std::vector<Case> cases = {
        {"https://accounts.example.com:8443/dialog/authorize?code=a%2Bb", true},
        {"https://ACCOUNTS.example.com/dialog/authorize", true},
        {"http://accounts.example.com:8443/dialog/authorize", false},
        {"https://accounts.example.com.evil.test/dialog/authorize", false},
        {"https://evil.test/accounts.example.com", false},
        {"https://user@accounts.example.com/dialog/authorize", false},
        {"https://accounts.example.com@evil.test/dialog/authorize", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"ftp://accounts.example.com/", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AppAddresses::IsSignInPage(QUrl(QString::fromUtf8(c.address), QUrl::TolerantMode)), c.accepted)
            << c.address;
    // Unset so later tests see no account address from this one.
    unsetenv("ORVANE_ACCOUNT_URL");
}

} // namespace
