#include "AccountService.h"

#include "FormData.h"
#include "JsonText.h"
#include "RandomToken.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace Orvane::StandIn {

namespace http = boost::beast::http;

namespace {

// A still-pending sign-in older than this turns Expired at its next poll, matching the expires_in
// of 600 seconds sent at start.
constexpr auto SIGN_IN_LIFETIME = std::chrono::minutes(10);
// Another product of the same account: its entry comes first so that clients must pick theirs.
constexpr const char* OTHER_PRODUCT_ID = "9e2f7c41-0b3d-4c6a-8f15-2d7e6a9b0c34";

// This is a prefix match, so a content type with parameters such as "; charset=utf-8" still
// counts.
bool _IsFormRequest(const Request& request) {
    return std::string(request[http::field::content_type]).rfind("application/x-www-form-urlencoded", 0) == 0;
}

} // namespace

AccountService::AccountService(TokenRegistry& tokens) : _tokens(tokens) {}

// The delay applies to sign-ins checked after this call: _Initialize prints their address and
// _Poll approves them.
void AccountService::ApproveAfter(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(_mutex);
    _approveAfter = delay;
}

// A known path with another method falls through to nullopt like any unknown path.
std::optional<Response> AccountService::Handle(const Request& request, const RequestContext& context) {
    std::string path = PathOf(request);
    auto method = request.method();
    if (path == "/dialog/polling/initialize" && method == http::verb::post) return _Initialize(request, context);
    if (path == "/dialog/polling/poll" && method == http::verb::post) return _Poll(request);
    if (path == "/dialog/authorize" && method == http::verb::get) return _AuthorizePage(request);
    if (path == "/dialog/authorize" && method == http::verb::post) return _AuthorizeDecision(request);
    if (path == "/oauth/token" && method == http::verb::post) return _Token(request);
    if (path == "/oauth/token" && method == http::verb::delete_) return _Revoke(request);
    return std::nullopt;
}

Response AccountService::_Initialize(const Request& request, const RequestContext& context) {
    boost::property_tree::ptree body;
    try {
        std::istringstream stream(request.body());
        boost::property_tree::read_json(stream, body);
    } catch (const std::exception&) {
        return MakeJsonMessage(request, Status::bad_request, "Request body is not JSON");
    }
    // A missing client_id compares as "" and is refused.
    if (body.get<std::string>("client_id", "") != CLIENT_ID) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid client");
    }
    bool productAsked = false;
    // One element of "services" equal to PRODUCT_ID is enough. A missing array counts as empty and
    // leads to "Unknown service".
    for (const auto& service : body.get_child("services", {})) {
        productAsked = productAsked || service.second.data() == PRODUCT_ID;
    }
    if (!productAsked) {
        return MakeJsonMessage(request, Status::bad_request, "Unknown service");
    }
    std::string code = RandomToken(24, true);
    const std::string authorizationUrl = context.baseUrl + "/dialog/authorize?code=" + FormEncode(code);
    std::string pollingBase;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        SignIn signIn;
        signIn.started = std::chrono::steady_clock::now();
        // The sequence gives Decide and PendingCodes a start order, which the map's ordering by
        // random code does not.
        signIn.sequence = ++_sequence;
        _signIns[code] = signIn;
        // Uses the base from SetPollingBase, or the listener's own base when none was set.
        pollingBase = _pollingBase.empty() ? context.baseUrl : _pollingBase;
        if (_approveAfter) {
            std::cout << "orvane-standin: sign-in page " << authorizationUrl << " (approved in "
                      << _approveAfter->count() << " ms)" << std::endl;
        }
    }
    return MakeJson(request, Status::ok,
                    "{\"code\": " + JsonQuote(code) +
                    ", \"polling_url\": " + JsonQuote(pollingBase + "/dialog/polling/poll") +
                    ", \"authorization_url\": " + JsonQuote(authorizationUrl) +
                    ", \"expires_in\": 600, \"interval\": 2}");
}

void AccountService::SetPollingBase(const std::string& base) {
    std::lock_guard<std::mutex> lock(_mutex);
    _pollingBase = base;
}

Response AccountService::_Poll(const Request& request) {
    if (!_IsFormRequest(request)) {
        return MakeJsonMessage(request, Status::unsupported_media_type, "Content-Type must be application/x-www-form-urlencoded");
    }
    auto form = ParseForm(request.body());
    if (form["client_id"] != CLIENT_ID) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid client");
    }
    if (form["grant_type"] != "authorization_code") {
        return MakeJsonMessage(request, Status::bad_request, "Unsupported grant type");
    }
    // The lock is held to the end, so the state checks, updates and erase cannot interleave with
    // Decide.
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _signIns.find(form["code"]);
    if (found == _signIns.end()) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid code");
    }
    SignIn& signIn = found->second;
    // Auto-approval is tested before expiry. With a 2000 ms delay, a poll 3 s after start returns
    // Approved. A poll 15 minutes in, with a 20 minute delay, finds the sign-in Expired.
    if (signIn.state == SignInState::Pending && _approveAfter &&
        std::chrono::steady_clock::now() - signIn.started >= *_approveAfter) {
        signIn.state = SignInState::Approved;
    }
    if (signIn.state == SignInState::Pending && std::chrono::steady_clock::now() - signIn.started > SIGN_IN_LIFETIME) {
        signIn.state = SignInState::Expired;
    }
    switch (signIn.state) {
    case SignInState::Pending:
        // 202 tells the client to keep polling.
        return MakeJson(request, Status::accepted, "{\"message\": \"Authorization pending\"}");
    case SignInState::Denied:
        // Denied and expired sign-ins are erased once reported, so a later poll with the same code
        // gets "Invalid code".
        _signIns.erase(found);
        return MakeJsonMessage(request, Status::bad_request, "User denied access.");
    case SignInState::Expired:
        _signIns.erase(found);
        return MakeJsonMessage(request, Status::bad_request, "Auth code expired");
    case SignInState::Approved:
    case SignInState::ApprovedForOtherProducts:
    case SignInState::ApprovedWithoutToken:
        break;
    }
    SignInState state = signIn.state;
    // A completed sign-in is handed out once.
    _signIns.erase(found);
    // The other product's token is random and never registered, so it cannot be exchanged at
    // /oauth/token.
    std::string entries = "[{\"product_id\": " + JsonQuote(OTHER_PRODUCT_ID) + ", \"refresh_token\": " +
                          JsonQuote(RandomToken(48, true)) + "}";
    // Only Approved registers a usable refresh token with the registry. ApprovedWithoutToken still
    // lists this product, with "".
    if (state != SignInState::ApprovedForOtherProducts) {
        std::string refreshToken = state == SignInState::Approved ? _tokens.IssueRefreshToken() : std::string();
        entries += ", {\"product_id\": " + JsonQuote(PRODUCT_ID) + ", \"refresh_token\": " + JsonQuote(refreshToken) + "}";
    }
    return MakeJson(request, Status::ok, entries + "]");
}

Response AccountService::_AuthorizePage(const Request& request) {
    // Nothing checks here that the code names a sign-in; that happens only when the decision is
    // posted.
    std::string code = ParseForm(QueryOf(request))["code"];
    std::string html =
        "<!DOCTYPE html><html><head><title>Orvane Account (stand-in)</title></head><body>"
        "<h1>Sign in to Orvane Vantel</h1><form method=\"post\" action=\"/dialog/authorize\">"
        "<input type=\"hidden\" name=\"code\" value=\"" + FormEncode(code) + "\">"
        "<button name=\"decision\" value=\"allow\">Allow</button> "
        "<button name=\"decision\" value=\"deny\">Deny</button></form></body></html>";
    return MakeResponse(request, Status::ok, html, "text/html; charset=utf-8");
}

Response AccountService::_AuthorizeDecision(const Request& request) {
    auto form = ParseForm(request.body());
    // The hidden field carries the code encoded once more.
    std::string code = FormDecode(form["code"]);
    // Any decision other than "allow", including a missing one, is taken as Deny.
    bool allow = form["decision"] == "allow";
    if (!Decide(code, allow ? SignInState::Approved : SignInState::Denied)) {
        return MakeResponse(request, Status::bad_request, "<p>This sign-in is no longer pending.</p>", "text/html");
    }
    return MakeResponse(request, Status::ok,
                        allow ? "<p>Signed in. You may close this window.</p>" : "<p>Access denied.</p>", "text/html");
}

Response AccountService::_Token(const Request& request) {
    if (!_IsFormRequest(request)) {
        return MakeJsonMessage(request, Status::unsupported_media_type, "Content-Type must be application/x-www-form-urlencoded");
    }
    auto form = ParseForm(request.body());
    if (form["client_id"] != CLIENT_ID) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid client");
    }
    if (form["grant_type"] != "refresh_token") {
        return MakeJsonMessage(request, Status::bad_request, "Unsupported grant type");
    }
    if (form["product_id"] != PRODUCT_ID) {
        return MakeJsonMessage(request, Status::bad_request, "Unknown product");
    }
    // An empty result from the registry is taken as a refused refresh token.
    std::string accessToken = _tokens.IssueAccessToken(form["refresh_token"]);
    if (accessToken.empty()) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid refresh token");
    }
    return MakeJson(request, Status::ok,
                    "{\"token_type\": " + JsonQuote(TokenRegistry::TOKEN_TYPE) + ", \"access_token\": " +
                    JsonQuote(accessToken) + ", \"expires_in\": 3600}");
}

Response AccountService::_Revoke(const Request& request) {
    // The token to revoke comes from the query string, not the body.
    auto query = ParseForm(QueryOf(request));
    if (!_tokens.Revoke(query["token"])) {
        return MakeJsonMessage(request, Status::bad_request, "Invalid token");
    }
    return MakeJsonMessage(request, Status::ok, "Token revoked");
}

// Only a Pending sign-in can be decided, so a second decision on the same code returns false. With
// an empty code, the pending sign-in with the highest sequence, the one started last, is chosen.
bool AccountService::Decide(const std::string& code, SignInState decision) {
    std::lock_guard<std::mutex> lock(_mutex);
    SignIn* chosen = nullptr;
    if (!code.empty()) {
        auto found = _signIns.find(code);
        if (found != _signIns.end() && found->second.state == SignInState::Pending) {
            chosen = &found->second;
        }
    } else {
        for (auto& entry : _signIns) {
            if (entry.second.state == SignInState::Pending && (!chosen || entry.second.sequence > chosen->sequence)) {
                chosen = &entry.second;
            }
        }
    }
    if (!chosen) {
        return false;
    }
    // The client learns the decision at its next poll.
    chosen->state = decision;
    return true;
}

std::vector<std::string> AccountService::PendingCodes() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::pair<unsigned long, std::string>> pending;
    for (const auto& entry : _signIns) {
        if (entry.second.state == SignInState::Pending) {
            pending.emplace_back(entry.second.sequence, entry.first);
        }
    }
    // Pairs sort by sequence first, and sequences are unique, so codes come back in start order
    // and the code string never decides a tie.
    std::sort(pending.begin(), pending.end());
    std::vector<std::string> codes;
    for (auto& item : pending) {
        codes.push_back(item.second);
    }
    return codes;
}

} // namespace Orvane::StandIn
