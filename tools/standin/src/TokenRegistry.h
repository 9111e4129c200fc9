#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Orvane::StandIn {

// Refresh tokens (one per completed sign-in) and the access tokens issued for them.
class TokenRegistry {
public:
    static constexpr const char* TOKEN_TYPE = "Bearer";

    std::string IssueRefreshToken();
    // A new access token for a known refresh token; empty when the refresh token is unknown or revoked.
    std::string IssueAccessToken(const std::string& refreshToken);
    bool IsAccessTokenValid(const std::string& accessToken) const;
    // Checks an "Authorization" header value: the token type, one blank, a valid access token.
    bool IsAuthorizationValid(const std::string& authorization) const;
    // Revokes the sign-in an access token belongs to (its refresh token and every access token of it).
    bool Revoke(const std::string& accessToken);
    // Every access token issued so far stops working (refresh tokens stay usable).
    void ExpireAccessTokens();

private:
    mutable std::mutex _mutex;
    std::set<std::string> _refreshTokens;
    std::map<std::string, std::string> _accessTokens; // access token -> its refresh token
};

} // namespace Orvane::StandIn
