#include <LibLocker/DralikClient.h>

#include <LibLocker/ClientUtils.h>
#include <LibLocker/Url.h>

#include "online/HttpClient.h"
#include "online/RootCertificates.h"
#include "online/SignInAddressCheck.h"
#include "online/UrlEncoding.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

const long DralikClient::DEFAULT_REQUEST_TIMEOUT_MS = 30000;
const std::size_t DralikClient::MAX_REPLY_BYTES = 16u * 1024u * 1024u;
const std::size_t DralikClient::MAX_SIGNED_XML_REPLY_BYTES = 64u * 1024u * 1024u;
// As the engine's signing requests and the store's set-up requests pause before they ask again.
const std::chrono::milliseconds DralikClient::DEFAULT_RENEWAL_RETRY_PAUSE{5000};

namespace {

const std::string CLIENT_ID = "c41e8b07d25f93a6e0b7c18d4f62a05e";
const std::string PRODUCT_ID = "4a5d3e13-a2c5-6d40-f3e6-1a4c80b8e113";

const int MAX_ATTEMPTS = 4;

// Like ClientUtils::ParseJsonProperty, with failures that say why the key was not found.
std::string _ParseJsonProperty(const std::string& json, const std::string& key)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, tree);
    if (tree.empty())
        throw OrvaneException("Response body is empty");
    try {
        return tree.get_child(key).data();
    } catch (const std::exception& e) {
        throw OrvaneException(StringUtils::FormatString(
            "%s: %s", StringUtils::FormatString("Parsing %s failed.", key.c_str()).c_str(), e.what()));
    }
}

std::string _ToLowerAscii(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
    return text;
}

// The failure of a reply other than the success the call expects: the service's own "message"; when it gives
// none (a page of something in between, an empty message), the call and what came back instead.
ServiceReplyException _ReplyFailure(const std::string& method, const std::string& url, const HttpResponse& response)
{
    std::string message;
    try {
        message = ClientUtils::ParseJsonProperty(response.Body(), "message");
    } catch (const std::runtime_error&) {
        // not JSON, or no "message"
    }
    if (message.find_first_not_of(" \t\r\n") == std::string::npos)
        message = ClientUtils::DescribeReply(method, url, response);
    return ServiceReplyException(response.Status(), message, !ClientUtils::IsJson(response.Body()));
}

// A success that is not the service's JSON is a page of something in between: told by the call and what came
// back instead.
void _RequireJson(const std::string& method, const std::string& url, const HttpResponse& response)
{
    if (!ClientUtils::IsJson(response.Body()))
        throw ServiceReplyException(response.Status(), ClientUtils::DescribeReply(method, url, response), true);
}

// The service's JSON success, or its failure: another status with the service's own words (the status text
// where it gives none), or a success that is not its answer.
void _RequireJsonSuccess(const std::string& method, const std::string& url, const HttpResponse& response)
{
    if (response.Status() != 200)
        throw ServiceReplyException(response.Status(), ClientUtils::GetErrorMessage(response, "message"),
                                    !ClientUtils::IsJson(response.Body()));
    _RequireJson(method, url, response);
}

std::string _TrustedRoots()
{
    return std::string(RootCertificates::STARFIELD_CLASS_2_CA) + RootCertificates::DIGICERT_HIGH_ASSURANCE_EV_ROOT_CA +
           ClientUtils::GetExtraRootCertificates();
}

} // namespace

class DralikClient::Impl {
public:
    Impl(const std::string& refreshToken, long requestTimeoutMs);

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
    void SetRetryPausesAllowed(bool allowed);

    // Held by the public class for the whole of each operation.
    std::mutex mutex;

private:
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

    void _CreateHttpClient(long requestTimeoutMs);
    HttpResponse _Send(const _Call& call);
    HttpResponse _PostRequest(const std::string& url, const std::string& body, const std::string& contentType);
    HttpResponse _GetResponse(const std::string& url, const std::string& accept,
                              std::size_t maxReplyBytes = MAX_REPLY_BYTES);
    HttpResponse _DeleteRequest(const std::string& url);
    bool _IsTokenExpired(const HttpResponse& response, int renewalAttempts);
    bool _IsTimeoutError(const HttpTransportException& error);
    // Renews the access token, asking again after faults that may pass, at most `attempts` times in all. A refusal
    // of the refresh token throws its ServiceReplyException; every other failure AccountServiceException.
    std::string _RefreshAccessToken(const std::string& refreshToken, int attempts);
    // One token request: a reply other than the token throws ServiceReplyException with the service's text, no
    // reply the transport error.
    std::string _RequestAccessToken(const std::string& refreshToken);
    // Waits before a renewal is asked again; false when pauses are not allowed (now or during the wait).
    bool _PauseBeforeAskingAgain(std::chrono::milliseconds pause);
    std::string _ParseAuthorizationInfo(const std::string& body, const std::string& key);
    std::string _FetchCertificateChain();
    void _ClearTokens();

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
    // Apart from the operation mutex, which a pausing renewal holds.
    std::mutex _pauseMutex;
    std::condition_variable _pauseWake;
    bool _pausesAllowed = true;
    log4cplus::Logger _logger;
};

ServiceReplyException::ServiceReplyException(int status, const std::string& message, bool unreadable)
    : OrvaneException(message), _status(status), _unreadable(unreadable)
{
}

ServiceReplyException::ServiceReplyException(const ServiceReplyException& failure, const std::string& message)
    : OrvaneException(message), _status(failure._status), _unreadable(failure._unreadable)
{
}

bool ServiceReplyException::IsTransient() const
{
    return _status >= 500 || _status == 429 || (_unreadable && _status < 400);
}

bool ServiceReplyException::IsRefusal() const
{
    return _status >= 400 && _status < 500 && !_unreadable && !IsTransient();
}

AccountServiceException::AccountServiceException(const std::string& message) : OrvaneException(message) {}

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
    _CreateHttpClient(requestTimeoutMs);

    if (!_refreshToken.empty()) {
        try {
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
    _client = std::make_unique<HttpClient>(std::move(options));
}

HttpResponse DralikClient::Impl::_Send(const _Call& call)
{
    for (int attempt = 1;; ++attempt) {
        const bool lastAttempt = attempt >= MAX_ATTEMPTS;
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
        if (call.authorize && !_accessToken.empty())
            request.headers.emplace_back("Authorization", _tokenType + " " + _accessToken);
        if (!call.contentType.empty())
            request.headers.emplace_back("Content-Type", call.contentType);
        if (!call.accept.empty())
            request.headers.emplace_back("Accept", call.accept);

        HttpResponse response = _client->Send(request);
        if (const HttpTransportException* error = response.Error()) {
            if (_IsTimeoutError(*error) && !lastAttempt)
                continue;
            throw *error;
        }
        if (!call.renewOn401 || !_IsTokenExpired(response, call.renewalAttempts))
            return response;
        LOG4CPLUS_DEBUG(_logger, "Expired token refreshed");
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

std::string DralikClient::Impl::_RequestAccessToken(const std::string& refreshToken)
{
    // Cleared first: the token request carries no Authorization, and a failed renewal leaves none.
    _accessToken.clear();

    _Call call;
    call.method = "POST";
    call.url = _accountUrl + "/oauth/token";
    call.body = "client_id=" + UrlEncoding::Encode(CLIENT_ID) + "&client_secret=null&grant_type=refresh_token" +
                "&refresh_token=" + UrlEncoding::Encode(refreshToken) + "&product_id=" + UrlEncoding::Encode(PRODUCT_ID);
    call.contentType = "application/x-www-form-urlencoded";
    call.authorize = false;
    call.renewOn401 = false;
    const HttpResponse response = _Send(call);
    _RequireJsonSuccess(call.method, call.url, response);
    _tokenType = ClientUtils::ParseJsonProperty(response.Body(), "token_type");
    return ClientUtils::ParseJsonProperty(response.Body(), "access_token");
}

std::string DralikClient::Impl::_RefreshAccessToken(const std::string& refreshToken, int attempts)
{
    const std::string call = ClientUtils::DescribeCall("POST", _accountUrl + "/oauth/token");
    std::chrono::milliseconds pause = _renewalRetryPause;
    for (int attempt = 1;; ++attempt) {
        std::string failure;
        bool mayPass = false;
        try {
            return _RequestAccessToken(refreshToken);
        } catch (const ServiceReplyException& error) {
            if (error.IsRefusal())
                throw;
            mayPass = error.IsTransient();
            // A success that is not the service's answer is told with the call already.
            failure = error.Status() == 200
                          ? std::string(error.what())
                          : StringUtils::FormatString("%s answered %d: %s", call.c_str(), error.Status(), error.what());
        } catch (const HttpTransportException& error) {
            // A time-out has had its attempts in _Send already.
            mayPass = !error.IsTimeout();
            failure = call + " got no reply: " + error.what();
        } catch (const std::exception& error) {
            failure = call + ": " + error.what();
        }
        const auto giveUp = [&failure] {
            return AccountServiceException("Orvane Account service did not renew the sign-in: " + failure);
        };
        if (!mayPass || attempt >= attempts)
            throw giveUp();
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Account request failed, retrying: %s", failure.c_str()));
        if (!_PauseBeforeAskingAgain(pause))
            throw giveUp();
        pause *= 2;
    }
}

bool DralikClient::Impl::_PauseBeforeAskingAgain(std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock(_pauseMutex);
    return !_pauseWake.wait_for(lock, pause, [this] { return !_pausesAllowed; });
}

void DralikClient::Impl::SetRetryPausesAllowed(bool allowed)
{
    {
        std::lock_guard<std::mutex> lock(_pauseMutex);
        _pausesAllowed = allowed;
    }
    _pauseWake.notify_all();
}

std::string DralikClient::Impl::GetLoginUrl()
{
    boost::property_tree::ptree services;
    boost::property_tree::ptree product;
    product.put("", PRODUCT_ID);
    services.push_back(std::make_pair("", product));
    boost::property_tree::ptree request;
    request.add_child("services", services);
    request.put("client_id", CLIENT_ID);
    std::ostringstream body;
    boost::property_tree::write_json(body, request, true);

    const HttpResponse response = _PostRequest(_accountUrl + "/dialog/polling/initialize", body.str(), "application/json");
    if (response.Status() != 200)
        throw OrvaneException(ClientUtils::GetErrorMessage(response, "message"));

    _loginCode = ClientUtils::ParseJsonProperty(response.Body(), "code");

    // The poll carries the sign-in code and yields the refresh token: it goes only over verified TLS,
    // to whichever host the account service names.
    const std::string pollingUrl = _ParseJsonProperty(response.Body(), "polling_url");
    _pollingUrl.clear();
    SignInAddressCheck::CheckPollingUrl(pollingUrl);
    _pollingUrl = pollingUrl;

    const std::string authorizationUrl = _ParseJsonProperty(response.Body(), "authorization_url");
    SignInAddressCheck::CheckAuthorizationUrl(authorizationUrl);
    return authorizationUrl;
}

bool DralikClient::Impl::IsAuthenticated()
{
    if (_pollingUrl.empty())
        throw OrvaneException("No sign-in is in progress");

    // The poll goes without Authorization (and so without renewal): it is not a call on behalf
    // of a signed-in user.
    _Call call;
    call.method = "POST";
    call.url = _pollingUrl;
    call.body = "code=" + UrlEncoding::Encode(_loginCode) + "&client_id=" + UrlEncoding::Encode(CLIENT_ID) +
                "&client_secret=null&grant_type=authorization_code&access_type=offline";
    call.contentType = "application/x-www-form-urlencoded";
    call.authorize = false;
    call.renewOn401 = false;
    const HttpResponse response = _Send(call);

    const int status = response.Status();
    if (status == 202)
        return false;
    if (status == 200) {
        _refreshToken = _ParseAuthorizationInfo(response.Body(), "refresh_token");
        if (_refreshToken.empty())
            throw OrvaneException("Unable to get refresh token");
        _accessToken = _RefreshAccessToken(_refreshToken, MAX_ATTEMPTS);
        return true;
    }
    std::string message = _ToLowerAscii(ClientUtils::GetErrorMessage(response, "message"));
    if (message.find("user denied access") != std::string::npos)
        message = "User denied access.";
    else if (message.find("auth code expired") != std::string::npos)
        message = "Session timed out.";
    throw OrvaneException(message);
}

std::string DralikClient::Impl::_ParseAuthorizationInfo(const std::string& body, const std::string& key)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(body);
    boost::property_tree::read_json(stream, tree);
    if (tree.empty())
        throw OrvaneException("Response body is empty");
    for (const auto& entry : tree) {
        try {
            if (entry.second.get<std::string>("product_id") == PRODUCT_ID)
                return entry.second.get<std::string>(key);
        } catch (const std::exception& e) {
            throw OrvaneException(StringUtils::FormatString(
                "%s: %s", StringUtils::FormatString("Parsing %s failed.", key.c_str()).c_str(), e.what()));
        }
    }
    throw OrvaneException(StringUtils::FormatString("Authorization information not available for %s", key.c_str()));
}

std::string DralikClient::Impl::GetAuthHeader()
{
    _accessToken = _RefreshAccessToken(_refreshToken, MAX_ATTEMPTS);
    return _tokenType + " " + _accessToken;
}

void DralikClient::Impl::_ClearTokens()
{
    _refreshToken.clear();
    _accessToken.clear();
    _tokenType.clear();
    _certificateChain.clear();
}

void DralikClient::Impl::ResetToken()
{
    if (_refreshToken.empty()) {
        _ClearTokens();
        return;
    }
    // Signing out always forgets the tokens here, even when the service cannot be told: one attempt.
    int status = 0;
    std::string errorMessage;
    try {
        _accessToken = _RequestAccessToken(_refreshToken);
        const HttpResponse response = _DeleteRequest(_accountUrl + "/oauth/token?token=" + UrlEncoding::Encode(_accessToken));
        status = response.Status();
        if (status != 200)
            errorMessage = ClientUtils::GetErrorMessage(response, "message");
    } catch (...) {
        _ClearTokens();
        throw;
    }
    _ClearTokens();
    if (status != 200)
        throw OrvaneException(errorMessage);
}

void DralikClient::Impl::GetUserInfo(std::string& email, std::string& companyName)
{
    // The window asks again by itself while the services fail: no renewal here waits to ask again. A sign-in
    // kept through such a failure is renewed first.
    if (_accessToken.empty() && !_refreshToken.empty())
        _accessToken = _RefreshAccessToken(_refreshToken, 1);
    _Call call;
    call.method = "GET";
    call.url = _apiUrl + "/users/me";
    call.renewalAttempts = 1;
    const HttpResponse response = _Send(call);
    _RequireJsonSuccess(call.method, call.url, response);
    email = ClientUtils::ParseJsonProperty(response.Body(), "email");
    companyName = _ParseJsonProperty(response.Body(), "companyName");
}

std::string DralikClient::Impl::GetCertificateChain()
{
    _accessToken = _RefreshAccessToken(_refreshToken, MAX_ATTEMPTS);
    if (_certificateChain.empty()) {
        const auto message = [](const std::exception& e) {
            return StringUtils::FormatString(
                "Unable to get certificate chain since Orvane Vantel user has not generated any certificate: %s",
                e.what());
        };
        // A failure that may pass keeps its kind, so that the caller can tell it from a company without one.
        try {
            _certificateChain = _FetchCertificateChain();
        } catch (const ServiceReplyException& e) {
            throw ServiceReplyException(e, message(e));
        } catch (const HttpTransportException& e) {
            throw HttpTransportException(e.Code(), message(e));
        } catch (const std::exception& e) {
            throw OrvaneException(message(e));
        }
    }
    return _certificateChain;
}

std::string DralikClient::Impl::_FetchCertificateChain()
{
    const std::string url = _apiUrl + "/users/me/companies/";
    const HttpResponse response = [&] {
        try {
            return _GetResponse(url, std::string());
        } catch (const HttpTransportException& e) {
            throw HttpTransportException(e.Code(), ClientUtils::DescribeCall("GET", url) + " got no reply: " + e.what());
        }
    }();
    if (response.Status() != 200)
        throw _ReplyFailure("GET", url, response);
    // Not the service's answer about the company either.
    _RequireJson("GET", url, response);
    if (_ToLowerAscii(_ParseJsonProperty(response.Body(), "certificateGenerated")) == "true")
        return _ParseJsonProperty(response.Body(), "certificate");
    throw OrvaneException("User doesn't have any certificates. Certificates need to be added");
}

void DralikClient::Impl::UploadKdm(const std::string& kdmXml)
{
    const std::string url = _apiUrl + "/dkdms";
    const HttpResponse response = _PostRequest(url, kdmXml, "application/xml");
    if (response.Status() != 202)
        throw _ReplyFailure("POST", url, response);
}

void DralikClient::Impl::Sign(const std::string& xml)
{
    const std::string url = _apiUrl + "/signer/jobs";
    const HttpResponse response = _PostRequest(url, xml, "application/xml");
    if (response.Status() != 202)
        throw _ReplyFailure("POST", url, response);
}

bool DralikClient::Impl::GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml)
{
    const std::string url = _apiUrl + "/signer/jobs/" + UrlEncoding::Encode(documentId.ToString());
    const HttpResponse response = _GetResponse(url, "application/xml", MAX_SIGNED_XML_REPLY_BYTES);
    const int status = response.Status();
    // A web page in place of the signed document: something in between answered, not the service.
    const std::string contentType = _ToLowerAscii(response.Header("Content-Type"));
    if (status == 200 && contentType.compare(0, 9, "text/html") == 0)
        throw ServiceReplyException(status, ClientUtils::DescribeReply("GET", url, response), true);
    if (status == 200) {
        xml = response.Body();
        return true;
    }
    if (status == 202) {
        xml.clear();
        return false;
    }
    throw _ReplyFailure("GET", url, response);
}

DralikClient::DralikClient(const std::string& refreshToken, long requestTimeoutMs)
    : _impl(std::make_unique<Impl>(refreshToken, requestTimeoutMs))
{
}

DralikClient::~DralikClient() = default;

std::string DralikClient::GetLoginUrl()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->GetLoginUrl();
}

bool DralikClient::IsAuthenticated()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->IsAuthenticated();
}

std::string DralikClient::GetToken()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->GetToken();
}

void DralikClient::SetRenewalRetryPause(std::chrono::milliseconds pause)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->SetRenewalRetryPause(pause);
}

// Not under the operation mutex: it must reach a renewal that holds it while it pauses.
void DralikClient::SetRetryPausesAllowed(bool allowed)
{
    _impl->SetRetryPausesAllowed(allowed);
}

std::string DralikClient::GetAuthHeader() const
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->GetAuthHeader();
}

void DralikClient::ResetToken()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->ResetToken();
}

void DralikClient::GetUserInfo(std::string& email, std::string& companyName)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->GetUserInfo(email, companyName);
}

bool DralikClient::IsServiceFailure(const std::exception& error)
{
    if (const auto* reply = dynamic_cast<const ServiceReplyException*>(&error))
        return reply->IsTransient();
    return dynamic_cast<const AccountServiceException*>(&error) != nullptr ||
           dynamic_cast<const HttpTransportException*>(&error) != nullptr;
}

std::string DralikClient::GetCertificateChain()
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->GetCertificateChain();
}

void DralikClient::UploadKdm(const std::string& kdmXml)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->UploadKdm(kdmXml);
}

void DralikClient::Sign(const std::string& xml)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    _impl->Sign(xml);
}

bool DralikClient::GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml)
{
    std::lock_guard<std::mutex> lock(_impl->mutex);
    return _impl->GetSignedAssetXml(documentId, xml);
}

} // namespace Orvane::LibLocker
