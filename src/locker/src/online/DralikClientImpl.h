#pragma once

#include <LibLocker/DralikClient.h>

#include "online/HttpClient.h"

#include <boost/property_tree/ptree_fwd.hpp>
#include <log4cplus/logger.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace Orvane::LibLocker {

// What every DralikClient made from one client shares: the token state, the HTTP client and the turn of the
// one operation that runs. Its sources: DralikClient.cpp (the facade, the turn and the requests),
// DralikClientSignIn.cpp (sign-in, sign-out and token renewal), DralikClientWebService.cpp (the web service's
// operations).
class DralikClient::Impl {
public:
    Impl(const std::string& refreshToken, long requestTimeoutMs);

    // The caller's turn to run one operation, taken when the operation before it has ended; a caller whose stop
    // condition comes true while it waits gives up with CallStoppedException. The operation's requests, pauses
    // and further attempts end on the same condition.
    class Turn {
    public:
        Turn(Impl& impl, const StopCondition& stopped);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        Impl& _impl;
    };

    std::string GetLoginUrl();
    bool IsAuthenticated();
    std::string GetToken() const { return _refreshToken; }
    std::string GetAuthHeader();
    void ResetToken();
    void GetUserInfo(std::string& email, std::string& companyName);
    std::string GetCertificateChain();
    void UploadKdm(const std::string& kdmXml);
    void Sign(const std::string& xml);
    bool GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml);
    void SetRenewalRetryPause(std::chrono::milliseconds pause) { _renewalRetryPause = pause; }

private:
    static const int MAX_ATTEMPTS = 4;
    // How often a call that waits (for its turn, or to ask again) looks at its caller's stop condition.
    static constexpr std::chrono::milliseconds STOP_CHECK_INTERVAL{50};

    struct _Call {
        std::string method;
        std::string url;
        std::string body;
        std::string contentType;
        std::string accept;
        bool authorize = true;    // send the access token
        bool renewOn401 = true;   // renew the access token on 401 and try again
        int renewalAttempts = MAX_ATTEMPTS; // of that renewal, after faults that may pass
        std::size_t maxReplyBytes = MAX_REPLY_BYTES;
    };

    // Replies (DralikClient.cpp).
    // Like ClientUtils::ParseJsonProperty, with failures that say why the key was not found.
    static std::string _ParseJsonProperty(const std::string& json, const std::string& key);
    // The reply body's JSON object; an empty one is a failure.
    static boost::property_tree::ptree _ReadJsonObject(const std::string& json);
    // The failure of a key that the reply lacks, or holds in another form.
    static CppUtils::OrvaneException _ParsingFailure(const std::string& key, const std::exception& cause);
    static std::string _ToLowerAscii(std::string text);
    // The failure of a reply other than the success the call expects: the service's own "message"; when it gives
    // none (a page of something in between, an empty message), the call and what came back instead.
    static ServiceReplyException _ReplyFailure(const std::string& method, const std::string& url,
                                               const HttpResponse& response);
    // A success that is not the service's JSON is a page of something in between: told by the call and what came
    // back instead.
    static void _RequireJson(const std::string& method, const std::string& url, const HttpResponse& response);
    // The service's JSON success, or its failure: another status with the service's own words (the status text
    // where it gives none), or a success that is not its answer.
    static void _RequireJsonSuccess(const std::string& method, const std::string& url, const HttpResponse& response);

    // Requests (DralikClient.cpp).
    void _CreateHttpClient(long requestTimeoutMs);
    bool _IsStopped() const { return _stopped != nullptr && *_stopped && (*_stopped)(); }
    void _ThrowIfStopped() const;
    HttpResponse _Send(const _Call& call);
    HttpResponse _PostRequest(const std::string& url, const std::string& body, const std::string& contentType);
    HttpResponse _GetResponse(const std::string& url, const std::string& accept,
                              std::size_t maxReplyBytes = MAX_REPLY_BYTES);
    HttpResponse _DeleteRequest(const std::string& url);
    bool _IsTokenExpired(const HttpResponse& response, int renewalAttempts);
    bool _IsTimeoutError(const HttpTransportException& error);

    // Tokens (DralikClientSignIn.cpp).
    // Renews the access token, asking again after faults that may pass, at most `attempts` times in all. A refusal
    // of the refresh token throws its ServiceReplyException; every other failure AccountServiceException.
    std::string _RefreshAccessToken(const std::string& refreshToken, int attempts);
    // One token request: a reply other than the token throws ServiceReplyException with the service's text, no
    // reply the transport error.
    std::string _RequestAccessToken(const std::string& refreshToken);
    // Waits before a renewal is asked again; a stop of the operation ends the wait with CallStoppedException.
    void _PauseBeforeAskingAgain(std::chrono::milliseconds pause);
    std::string _ParseAuthorizationInfo(const std::string& body, const std::string& key);
    void _ClearTokens();

    // The web service (DralikClientWebService.cpp).
    std::string _FetchCertificateChain();

    std::unique_ptr<HttpClient> _client;
    std::string _pollingUrl;
    std::string _apiUrl;
    std::string _accountUrl;
    std::string _loginCode;
    std::string _accessToken;
    std::string _refreshToken;
    std::string _tokenType;
    std::string _certificateChain;
    std::chrono::milliseconds _renewalRetryPause = DEFAULT_RENEWAL_RETRY_PAUSE;
    // The turn: whether an operation runs, and the stop condition of the one that does (null: none).
    std::mutex _turnMutex;
    std::condition_variable _turnFree;
    bool _busy = false;
    const StopCondition* _stopped = nullptr;
    log4cplus::Logger _logger;
};

} // namespace Orvane::LibLocker
