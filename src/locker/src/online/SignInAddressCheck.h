#pragma once

#include <string>

namespace Orvane::LibLocker {

// The sign-in reply names two addresses the client then uses: the polling address receives the
// sign-in code and answers with the refresh token, the authorization address opens in the browser.
// Both must be https. The polling address may be on any host: the account service names it over a
// verified connection, and the poll carries no token; its own connection is verified like any other.
class SignInAddressCheck {
public:
    // Throw CppUtils::OrvaneException with a message naming the member when the address is refused.
    static void CheckPollingUrl(const std::string& pollingUrl);
    static void CheckAuthorizationUrl(const std::string& authorizationUrl);
};

} // namespace Orvane::LibLocker
