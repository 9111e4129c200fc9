// The client's facade, the turn of its one running operation, its HTTPS client and the routine that every request
// goes through (authorization, time-outs, renewal after a 401, the caller's stop).
#include "online/DralikClientImpl.h"

#include <LibLocker/ClientUtils.h>
#include <LibLocker/Url.h>

#include "online/RootCertificates.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

// 30000 ms is 30 seconds. _CreateHttpClient hands the timeout to the HTTP client as its
// per-request limit, and _Send retries a request that times out unless it was the last attempt.
const long DralikClient::DEFAULT_REQUEST_TIMEOUT_MS = 30000;
// 16 MiB is the reply cap set on the HTTP client. A request can carry a cap of its own through
// _Call::maxReplyBytes, and this second constant is four times larger.
const std::size_t DralikClient::MAX_REPLY_BYTES = 16u * 1024u * 1024u;
const std::size_t DralikClient::MAX_SIGNED_XML_REPLY_BYTES = 64u * 1024u * 1024u;
// As the engine's signing requests and the store's set-up requests pause before they ask again.
const std::chrono::milliseconds DralikClient::DEFAULT_RENEWAL_RETRY_PAUSE{5000};

namespace {

std::string _TrustedRoots()
{
    // The two built-in roots come first, then the PEM text named by the environment variable. That
    // text is empty when the variable is unset, and GetExtraRootCertificates throws
    // IoErrorException when the file cannot be read, which makes building the client fail.
    return std::string(RootCertificates::STARFIELD_CLASS_2_CA) + RootCertificates::DIGICERT_HIGH_ASSURANCE_EV_ROOT_CA +
           ClientUtils::GetExtraRootCertificates();
}

} // namespace

ServiceReplyException::ServiceReplyException(int status, const std::string& message, bool unreadable)
    : OrvaneException(message), _status(status), _unreadable(unreadable)
{
}

// Rewording a failure keeps its status and its unreadable flag, so IsTransient and IsRefusal
// classify the new exception as they did the old one.
ServiceReplyException::ServiceReplyException(const ServiceReplyException& failure, const std::string& message)
    : OrvaneException(message), _status(failure._status), _unreadable(failure._unreadable)
{
}

bool ServiceReplyException::IsTransient() const
{
    // Transient covers any 5xx, a 429, and a reply below 400 whose body was not JSON (for example
    // a 200 carrying a proxy's HTML page). A 404 with an HTML body is neither transient nor a
    // refusal, since IsRefusal also asks for a JSON body.
    return _status >= 500 || _status == 429 || (_unreadable && _status < 400);
}

bool ServiceReplyException::IsRefusal() const
{
    // A refusal is a 4xx reply the service wrote itself (a JSON body), other than 429. For
    // example, 403 with a JSON body is a refusal, while 403 with a proxy page is not.
    return _status >= 400 && _status < 500 && !_unreadable && !IsTransient();
}

AccountServiceException::AccountServiceException(const std::string& message) : OrvaneException(message) {}

CallStoppedException::CallStoppedException() : OrvaneException("The service call was stopped") {}

boost::property_tree::ptree DralikClient::Impl::_ReadJsonObject(const std::string& json)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(json);
    // A malformed body makes read_json throw its own parser error. A well-formed but empty object
    // such as "{}" gives an empty tree and is rejected just below.
    boost::property_tree::read_json(stream, tree);
    if (tree.empty())
        throw OrvaneException("Response body is empty");
    return tree;
}

OrvaneException DralikClient::Impl::_ParsingFailure(const std::string& key, const std::exception& cause)
{
    return OrvaneException(StringUtils::FormatString(
        "%s: %s", StringUtils::FormatString("Parsing %s failed.", key.c_str()).c_str(), cause.what()));
}

std::string DralikClient::Impl::_ParseJsonProperty(const std::string& json, const std::string& key)
{
    const boost::property_tree::ptree tree = _ReadJsonObject(json);
    try {
        // get_child reads the key as a property-tree path with '.' as separator, so "a.b" walks
        // into nested objects. A missing key throws, and the message then names the key and the
        // library's reason.
        return tree.get_child(key).data();
    } catch (const std::exception& e) {
        throw _ParsingFailure(key, e);
    }
}

std::string DralikClient::Impl::_ToLowerAscii(std::string text)
{
    // Only the bytes 'A' to 'Z' change, so UTF-8 sequences and locale-specific letters pass
    // through untouched.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

ServiceReplyException DralikClient::Impl::_ReplyFailure(const std::string& method, const std::string& url,
                                                        const HttpResponse& response)
{
    std::string message;
    try {
        // ParseJsonProperty throws std::runtime_error both for a missing key and for malformed
        // JSON, since the property tree's parser error derives from it.
        message = ClientUtils::ParseJsonProperty(response.Body(), "message");
    } catch (const std::runtime_error&) {
        // not JSON, or no "message"
    }
    // An absent, empty or whitespace-only "message" gives way to DescribeReply's method, path,
    // status and body excerpt. The unreadable flag is set whenever the body is not JSON.
    if (message.find_first_not_of(" \t\r\n") == std::string::npos)
        message = ClientUtils::DescribeReply(method, url, response);
    return ServiceReplyException(response.Status(), message, !ClientUtils::IsJson(response.Body()));
}

void DralikClient::Impl::_RequireJson(const std::string& method, const std::string& url, const HttpResponse& response)
{
    if (!ClientUtils::IsJson(response.Body()))
        throw ServiceReplyException(response.Status(), ClientUtils::DescribeReply(method, url, response), true);
}

void DralikClient::Impl::_RequireJsonSuccess(const std::string& method, const std::string& url,
                                             const HttpResponse& response)
{
    // The status is checked before the body, so an error reply is reported with its own message or
    // status text rather than as unreadable. Only a 200 goes on to the JSON check.
    if (response.Status() != 200)
        throw ServiceReplyException(response.Status(), ClientUtils::GetErrorMessage(response, "message"),
                                    !ClientUtils::IsJson(response.Body()));
    _RequireJson(method, url, response);
}

DralikClient::Impl::Impl(const std::string& refreshToken, long requestTimeoutMs)
{
    _apiUrl = ClientUtils::GetApiUrl() + "/v1";
    _accountUrl = ClientUtils::GetAccountUrl();
    try {
        Url::Parse(_apiUrl);
    } catch (const std::exception&) {
        throw std::runtime_error("Invalid OrvaneVantel URL!");
    }
    _logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("OrvaneVantelClient"));
    _refreshToken = refreshToken;
    // The HTTP client must exist before the token refresh below, which sends a request through it.
    _CreateHttpClient(requestTimeoutMs);

    if (!_refreshToken.empty()) {
        try {
            // One renewal attempt only: if it fails, the constructor decides the sign-in's fate at
            // once rather than retrying. Exceptions other than the two caught here leave the
            // constructor.
            _accessToken = _RefreshAccessToken(_refreshToken, 1);
        } catch (const ServiceReplyException&) {
            // A stored token the service no longer takes simply means nobody is signed in.
            _refreshToken.clear();
            _accessToken.clear();
            _tokenType.clear();
        } catch (const AccountServiceException& error) {
            // Nothing was refused: the sign-in stands, and the next call renews it.
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Sign-in kept without an access token: %s", error.what()));
        }
    }
}

void DralikClient::Impl::_CreateHttpClient(long requestTimeoutMs)
{
    HttpClientOptions options;
    options.trustedRootsPem = _TrustedRoots();
    options.verifyPeer = true;
    options.timeoutMs = requestTimeoutMs;
    options.maxReplyBytes = MAX_REPLY_BYTES;
    // Signing polls the service many times per document: a kept connection spares each request a new TLS
    // handshake (about 40 ms each, most of it loading the certificate authorities).
    options.reuseConnections = true;
    // Every request of this Impl, and of every facade copy sharing it, goes through this one
    // client.
    _client = std::make_unique<HttpClient>(std::move(options));
}

DralikClient::Impl::Turn::Turn(Impl& impl, const StopCondition& stopped) : _impl(impl)
{
    std::unique_lock<std::mutex> lock(_impl._turnMutex);
    // While another operation holds the turn, the caller's stop condition is checked at least once
    // every STOP_CHECK_INTERVAL, because wait_for also returns without a notify. A stopped caller
    // therefore leaves the queue with CallStoppedException.
    while (_impl._busy) {
        // The caller's condition may take locks of its own: asked without the turn's.
        if (stopped) {
            lock.unlock();
            const bool stop = stopped();
            lock.lock();
            if (stop)
                throw CallStoppedException();
        }
        _impl._turnFree.wait_for(lock, STOP_CHECK_INTERVAL);
    }
    _impl._busy = true;
    // A pointer to the caller's condition is kept, so the condition must outlive the turn. The
    // facade passes its own member, which it does.
    _impl._stopped = &stopped;
}

DralikClient::Impl::Turn::~Turn()
{
    {
        std::lock_guard<std::mutex> lock(_impl._turnMutex);
        // The destructor also runs when the operation throws, so a failed call still frees the
        // turn. notify_one after the lock is released wakes one waiter.
        _impl._busy = false;
        _impl._stopped = nullptr;
    }
    _impl._turnFree.notify_one();
}

void DralikClient::Impl::_ThrowIfStopped() const
{
    if (_IsStopped())
        throw CallStoppedException();
}

HttpResponse DralikClient::Impl::_Send(const _Call& call)
{
    for (int attempt = 1;; ++attempt) {
        // The attempt counter serves two retries: a transport timeout, and a 401 after which the
        // token was renewed. On the last attempt neither is retried.
        const bool lastAttempt = attempt >= MAX_ATTEMPTS;
        // No request, not even a further attempt, goes out once the caller has stopped.
        _ThrowIfStopped();
        // Query values may carry tokens: the log only ever sees them redacted.
        if (_logger.isEnabledFor(log4cplus::DEBUG_LOG_LEVEL)) {
            if (call.method == "DELETE")
                LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Calling Vantel API: DELETE %s...",
                                                                    Url::Redacted(call.url).c_str()));
            else
                LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Calling Vantel API: %s %s", call.method.c_str(),
                                                                    Url::Redacted(call.url).c_str()));
        }

        HttpRequest request;
        request.method = call.method;
        request.url = call.url;
        request.body = call.body;
        request.maxReplyBytes = call.maxReplyBytes;
        // The header is rebuilt on each attempt, so the attempt after a renewal carries the new
        // access token. With no access token, no header is sent at all.
        if (call.authorize && !_accessToken.empty())
            request.headers.emplace_back("Authorization", _tokenType + " " + _accessToken);
        if (!call.contentType.empty())
            request.headers.emplace_back("Content-Type", call.contentType);
        if (!call.accept.empty())
            request.headers.emplace_back("Accept", call.accept);
        if (_stopped != nullptr && *_stopped)
            request.abandonWhen = *_stopped;

        HttpResponse response = _client->Send(request);
        if (const HttpTransportException* error = response.Error()) {
            // An exchange abandoned for the caller's stop is no failure of the service.
            _ThrowIfStopped();
            // Order matters here: a stop is checked before the timeout, so an exchange abandoned
            // by the caller ends as CallStoppedException rather than being retried or reported as
            // a transport failure.
            if (_IsTimeoutError(*error) && !lastAttempt)
                continue;
            throw *error;
        }
        // Any status other than 401, errors included, is returned for the caller to check. A 401
        // on a call that does not renew is returned as it is.
        if (!call.renewOn401 || !_IsTokenExpired(response, call.renewalAttempts))
            return response;
        LOG4CPLUS_DEBUG(_logger, "Expired token refreshed");
        // After a renewal on the last attempt, the 401 itself is returned rather than a further
        // request being made.
        if (lastAttempt)
            return response;
    }
}

HttpResponse DralikClient::Impl::_PostRequest(const std::string& url, const std::string& body,
                                              const std::string& contentType)
{
    _Call call;
    call.method = "POST";
    call.url = url;
    call.body = body;
    call.contentType = contentType;
    return _Send(call);
}

HttpResponse DralikClient::Impl::_GetResponse(const std::string& url, const std::string& accept,
                                              std::size_t maxReplyBytes)
{
    _Call call;
    call.method = "GET";
    call.url = url;
    call.accept = accept;
    call.maxReplyBytes = maxReplyBytes;
    return _Send(call);
}

// Only the revocation deletes, and its address carries the token: no Authorization, no renewal.
HttpResponse DralikClient::Impl::_DeleteRequest(const std::string& url)
{
    // The remaining _Call fields keep their defaults.
    _Call call;
    call.method = "DELETE";
    call.url = url;
    call.authorize = false;
    call.renewOn401 = false;
    return _Send(call);
}

bool DralikClient::Impl::_IsTokenExpired(const HttpResponse& response, int renewalAttempts)
{
    if (response.Status() != 401)
        return false;
    // Renewal happens as a side effect of this check. Should _RefreshAccessToken throw, that
    // exception leaves _Send in place of the 401 response.
    _accessToken = _RefreshAccessToken(_refreshToken, renewalAttempts);
    return true;
}

bool DralikClient::Impl::_IsTimeoutError(const HttpTransportException& error)
{
    if (!error.IsTimeout())
        return false;
    LOG4CPLUS_WARN(_logger, "Request timed out, retrying...");
    return true;
}

// The facade: each operation takes the turn with the caller's stop condition.

DralikClient::DralikClient(const std::string& refreshToken, long requestTimeoutMs)
    : _impl(std::make_shared<Impl>(refreshToken, requestTimeoutMs))
{
}

// The copy shares the Impl, and so its tokens and its single turn, but has its own stop condition.
// Operations from different copies therefore run one at a time, each stoppable by its own caller.
DralikClient::DralikClient(const DralikClient& shared, StopCondition stopped)
    : _impl(shared._impl), _stopped(std::move(stopped))
{
}

DralikClient::~DralikClient() = default;

// Without a condition, the client is never stopped.
bool DralikClient::IsStopped() const { return _stopped && _stopped(); }

std::string DralikClient::GetLoginUrl()
{
    // The turn is held for the whole operation, including every retry and renewal, and is released
    // when the function returns or throws.
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->GetLoginUrl();
}

bool DralikClient::IsAuthenticated()
{
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->IsAuthenticated();
}

std::string DralikClient::GetToken()
{
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->GetToken();
}

void DralikClient::SetRenewalRetryPause(std::chrono::milliseconds pause)
{
    const Impl::Turn turn(*_impl, _stopped);
    _impl->SetRenewalRetryPause(pause);
}

std::string DralikClient::GetAuthHeader() const
{
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->GetAuthHeader();
}

void DralikClient::ResetToken()
{
    const Impl::Turn turn(*_impl, _stopped);
    _impl->ResetToken();
}

void DralikClient::GetUserInfo(std::string& email, std::string& companyName)
{
    const Impl::Turn turn(*_impl, _stopped);
    _impl->GetUserInfo(email, companyName);
}

bool DralikClient::IsServiceFailure(const std::exception& error)
{
    // A reply failure counts only when it is transient. Every account-service or transport failure
    // counts. CallStoppedException and any other exception do not.
    if (const auto* reply = dynamic_cast<const ServiceReplyException*>(&error))
        return reply->IsTransient();
    return dynamic_cast<const AccountServiceException*>(&error) != nullptr ||
           dynamic_cast<const HttpTransportException*>(&error) != nullptr;
}

std::string DralikClient::GetCertificateChain()
{
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->GetCertificateChain();
}

void DralikClient::UploadKdm(const std::string& kdmXml)
{
    const Impl::Turn turn(*_impl, _stopped);
    _impl->UploadKdm(kdmXml);
}

void DralikClient::Sign(const std::string& xml)
{
    const Impl::Turn turn(*_impl, _stopped);
    _impl->Sign(xml);
}

bool DralikClient::GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml)
{
    const Impl::Turn turn(*_impl, _stopped);
    return _impl->GetSignedAssetXml(documentId, xml);
}

} // namespace Orvane::LibLocker
