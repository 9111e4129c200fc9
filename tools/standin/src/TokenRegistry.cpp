/*
 * Tracks sign-ins under one mutex. Each refresh token is kept in a set, and each access token maps
 * to the refresh token it was issued for. This lets Revoke drop a whole sign-in while
 * ExpireAccessTokens drops only access tokens.
 */
#include "TokenRegistry.h"

#include "RandomToken.h"

namespace Orvane::StandIn {

std::string TokenRegistry::IssueRefreshToken() {
    std::lock_guard<std::mutex> lock(_mutex);
    std::string token = RandomToken(48, true);
    _refreshTokens.insert(token);
    return token;
}

std::string TokenRegistry::IssueAccessToken(const std::string& refreshToken) {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_refreshTokens.count(refreshToken) == 0) {
        return {};
    }
    std::string token = RandomToken(32, true);
    _accessTokens[token] = refreshToken;
    return token;
}

bool TokenRegistry::IsAccessTokenValid(const std::string& accessToken) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _accessTokens.count(accessToken) != 0;
}

bool TokenRegistry::IsAuthorizationValid(const std::string& authorization) const {
    // The prefix match is case-sensitive and needs exactly "Bearer " followed by the token; a
    // shorter header compares unequal. For example, "Bearer abc" checks "abc".
    std::string prefix = std::string(TOKEN_TYPE) + " ";
    if (authorization.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // No lock is taken here; it is taken inside IsAccessTokenValid, since std::mutex is not
    // recursive.
    return IsAccessTokenValid(authorization.substr(prefix.size()));
}

bool TokenRegistry::Revoke(const std::string& accessToken) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _accessTokens.find(accessToken);
    if (found == _accessTokens.end()) {
        return false;
    }
    std::string refreshToken = found->second;
    _refreshTokens.erase(refreshToken);
    // Removes every access token of that sign-in, including the one passed in.
    for (auto it = _accessTokens.begin(); it != _accessTokens.end();) {
        it = it->second == refreshToken ? _accessTokens.erase(it) : std::next(it);
    }
    return true;
}

void TokenRegistry::ExpireAccessTokens() {
    std::lock_guard<std::mutex> lock(_mutex);
    _accessTokens.clear();
}

} // namespace Orvane::StandIn
