#pragma once

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace Orvane::LibLocker {

// The web service refused or failed an operation, or answered with something that is not its own reply (a
// page of something in between, say); the message is the reply's failure text.
class ServiceReplyException : public CppUtils::OrvaneException {
public:
    ServiceReplyException(int status, const std::string& message, bool unreadable);
    // The same failure told with another message (a caller's words around it).
    ServiceReplyException(const ServiceReplyException& failure, const std::string& message);
    int Status() const { return _status; }
    // A failure that may pass with time: 5xx, 429, or a reply that is not the service's own whose status is
    // no refusal (4xx).
    bool IsTransient() const;
    // The service's own answer that it will not do what was asked (a 4xx reply in its JSON).
    bool IsRefusal() const;

private:
    int _status;
    bool _unreadable;
};

// The account service did not renew the access token, and did not refuse the refresh token either: it failed or
// was overloaded for a while, something in between answered in its place, or no reply came. The sign-in stands;
// the message names the service and the call.
class AccountServiceException : public CppUtils::OrvaneException {
public:
    explicit AccountServiceException(const std::string& message);
};

// A call given up because its caller's stop condition came true (see DralikClient's constructor with one):
// nothing failed and nothing was refused.
class CallStoppedException : public CppUtils::OrvaneException {
public:
    CallStoppedException();
};

// Client of the web service's REST API and of the account service's sign-in and token protocol.
// Its public operations run one at a time, whoever calls them, so it may be called from any thread.
class DralikClient {
public:
    static const long DEFAULT_REQUEST_TIMEOUT_MS;        // 30 s per request
    static const std::size_t MAX_REPLY_BYTES;            // 16 MiB
    static const std::size_t MAX_SIGNED_XML_REPLY_BYTES; // 64 MiB
    // First pause before a token renewal is asked again after a fault that may pass; it doubles each time.
    static const std::chrono::milliseconds DEFAULT_RENEWAL_RETRY_PAUSE; // 5 s

    // Exchanges a non-empty refresh token for an access token at once (one attempt). When the account service
    // refuses it the client starts signed out (GetToken() is empty); when the service cannot be asked for now
    // the refresh token is kept and renewed before the next call. Base addresses and extra roots are taken
    // from ClientUtils when the client is made.
    explicit DralikClient(const std::string& refreshToken, long requestTimeoutMs = DEFAULT_REQUEST_TIMEOUT_MS);
    // True once the calls of one caller are to end.
    using StopCondition = std::function<bool()>;
    // The same client (sign-in, tokens, connections, one operation at a time) for one caller whose calls end as
    // soon as `stopped` answers true: the wait for the turn, a request in flight (abandoned within about a
    // second), the pauses and the further attempts of a call all end, no request goes out after that, and the
    // call throws CallStoppedException. Calls through `shared` and through other such clients go on unaffected.
    // The condition is asked on the calling threads, also inside a transfer: it must be quick, and once true it
    // must stay true for the rest of the call. Made from a client with a stop condition of its own, the new client
    // does not share that condition: a clean-up after a caller's stop goes on under its own.
    DralikClient(const DralikClient& shared, StopCondition stopped);
    // Whether this client's caller has stopped (never, for a client made without a stop condition): the store's
    // requests made on its behalf end with it too.
    bool IsStopped() const;
    ~DralikClient();
    DralikClient(const DralikClient&) = delete;
    DralikClient& operator=(const DralikClient&) = delete;

    // Starts a browser sign-in; returns the address to open in the browser.
    std::string GetLoginUrl();
    // Polls the pending sign-in: false while pending, true once the refresh token has arrived.
    bool IsAuthenticated();
    // The refresh token (empty when signed out).
    std::string GetToken();
    // The access token is renewed for GetAuthHeader, GetCertificateChain, a completed sign-in and a 401 reply
    // of a later call; such a renewal is asked again after a fault that may pass (5xx, 429, a reply that is not
    // the service's JSON, a dropped connection), at most four attempts, pausing this long before the second and
    // twice as long before each further one. The account service's refusal of the refresh token throws its
    // ServiceReplyException (IsRefusal()) at once; a failure that lasts, AccountServiceException.
    void SetRenewalRetryPause(std::chrono::milliseconds pause);

    // "Authorization" value with a freshly renewed access token.
    std::string GetAuthHeader() const;
    // Signs out: revokes the access token and clears the local tokens, whatever happens (one renewal attempt).
    void ResetToken();
    // The window asks again by itself while the services fail, so the renewals of this call are made once.
    // Throws ServiceReplyException for a reply other than the user's (IsTransient() when it may pass).
    void GetUserInfo(std::string& email, std::string& companyName);
    // Whether a failure of these calls is the services' for the moment (failing or overloaded, something in
    // between answering, no reply, the access token not renewed for such a reason) rather than their answer.
    static bool IsServiceFailure(const std::exception& error);

    // PEM chain of the user's company certificate (fetched once, then cached until ResetToken).
    std::string GetCertificateChain();
    // These three throw ServiceReplyException for a reply other than the success they expect.
    void UploadKdm(const std::string& kdmXml);
    void Sign(const std::string& xml);
    // True with the signed text once the document (CPL/PKL id or KDM message id) is signed.
    bool GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml);

private:
    class Impl;
    std::shared_ptr<Impl> _impl;
    StopCondition _stopped; // empty: the calls never stop
};

} // namespace Orvane::LibLocker
