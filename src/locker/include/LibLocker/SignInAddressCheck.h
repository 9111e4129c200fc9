#pragma once

#include <string>

namespace Orvane::LibLocker {

// The sign-in reply names two addresses the client then uses: the polling address receives the
// sign-in code and answers with the refresh token, the authorization address opens in the browser.
// Both must be https; the polling address must also be the account service's own origin.
class SignInAddressCheck {
public:
    // Throw CppUtils::OrvaneException with a message naming the member when the address is refused.
    static void CheckPollingUrl(const std::string& pollingUrl, const std::string& accountUrl);
    static void CheckAuthorizationUrl(const std::string& authorizationUrl);
};

} // namespace Orvane::LibLocker
