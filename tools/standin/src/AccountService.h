#pragma once

#include "Http.h"
#include "TokenRegistry.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace Orvane::StandIn {

// The account service: polling sign-in, token renewal and revocation.
class AccountService {
public:
    static constexpr const char* CLIENT_ID = "c41e8b07d25f93a6e0b7c18d4f62a05e";
    static constexpr const char* PRODUCT_ID = "4a5d3e13-a2c5-6d40-f3e6-1a4c80b8e113";

    // ApprovedForOtherProducts and ApprovedWithoutToken complete the sign-in with a reply that lists no entry
    // for this product, or one whose "refresh_token" is empty.
    enum class SignInState { Pending, Approved, ApprovedForOtherProducts, ApprovedWithoutToken, Denied, Expired };

    explicit AccountService(TokenRegistry& tokens);

    // Answers the requests that belong to this service; nullopt for any other path.
    std::optional<Response> Handle(const Request& request, const RequestContext& context);

    // Decide a pending sign-in: by its code, or the newest pending one when the code is empty.
    // Returns false when there is no such pending sign-in.
    bool Decide(const std::string& code, SignInState decision);
    // Codes of the sign-ins still pending, oldest first.
    std::vector<std::string> PendingCodes() const;
    // Scheme, host and port of the "polling_url" that sign-in starts name; empty: the listener's own.
    void SetPollingBase(const std::string& base);
    // Demo runs: every sign-in is approved on its own once it has been pending this long, and its
    // authorization address is printed on standard output.
    void ApproveAfter(std::chrono::milliseconds delay);

private:
    struct SignIn {
        SignInState state = SignInState::Pending;
        std::chrono::steady_clock::time_point started;
        unsigned long sequence = 0;
    };

    Response _Initialize(const Request& request, const RequestContext& context);
    Response _Poll(const Request& request);
    Response _AuthorizePage(const Request& request);
    Response _AuthorizeDecision(const Request& request);
    Response _Token(const Request& request);
    Response _Revoke(const Request& request);

    TokenRegistry& _tokens;
    mutable std::mutex _mutex;
    std::map<std::string, SignIn> _signIns;
    unsigned long _sequence = 0;
    std::string _pollingBase;
    std::optional<std::chrono::milliseconds> _approveAfter;
};

} // namespace Orvane::StandIn
