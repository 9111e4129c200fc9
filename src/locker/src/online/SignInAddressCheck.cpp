/*
 * Refuses sign-in addresses that do not parse as https URLs, throwing an exception whose info
 * carries the address as cut by Url::WithoutQuery.
 */
#include "online/SignInAddressCheck.h"

#include <LibLocker/Url.h>

#include <CppUtils/OrvaneException.h>

namespace Orvane::LibLocker {

void SignInAddressCheck::CheckPollingUrl(const std::string& pollingUrl)
{
    // A parse error thrown as CppUtils::OrvaneException leaves accepted false, so a malformed
    // address and a non-https one fail with the same message.
    bool accepted = false;
    try {
        accepted = Url::Parse(pollingUrl).Scheme() == "https";
    } catch (const CppUtils::OrvaneException&) {
    }
    if (!accepted)
        throw CppUtils::OrvaneException(
            "Sign-in failed: the account service gave a polling_url that is not an https address")
            .WithInfo("Url", Url::WithoutQuery(pollingUrl));
}

void SignInAddressCheck::CheckAuthorizationUrl(const std::string& authorizationUrl)
{
    bool accepted = false;
    try {
        accepted = Url::Parse(authorizationUrl).Scheme() == "https";
    } catch (const CppUtils::OrvaneException&) {
    }
    if (!accepted)
        throw CppUtils::OrvaneException(
            "Sign-in failed: the account service gave an authorization_url that is not an https address")
            .WithInfo("Url", Url::WithoutQuery(authorizationUrl));
}

} // namespace Orvane::LibLocker
