// Sign-in at the account service (the browser flow polled from here), sign-out, and the renewal of the access
// token, which asks again after faults that may pass.
#include "online/DralikClientImpl.h"

#include <LibLocker/ClientUtils.h>

#include "online/SignInAddressCheck.h"
#include "online/UrlEncoding.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <sstream>
#include <thread>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

namespace {

const std::string CLIENT_ID = "c41e8b07d25f93a6e0b7c18d4f62a05e";
const std::string PRODUCT_ID = "4a5d3e13-a2c5-6d40-f3e6-1a4c80b8e113";

} // namespace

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
    for (const auto& entry : _ReadJsonObject(body)) {
        try {
            if (entry.second.get<std::string>("product_id") == PRODUCT_ID)
                return entry.second.get<std::string>(key);
        } catch (const std::exception& e) {
            throw _ParsingFailure(key, e);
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
        } catch (const CallStoppedException&) {
            // The caller stopped: the service has not failed.
            throw;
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
        if (!mayPass || attempt >= attempts)
            throw AccountServiceException("Orvane Account service did not renew the sign-in: " + failure);
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Account request failed, retrying: %s", failure.c_str()));
        _PauseBeforeAskingAgain(pause);
        pause *= 2;
    }
}

void DralikClient::Impl::_PauseBeforeAskingAgain(std::chrono::milliseconds pause)
{
    // In slices, so that a stop of the caller ends the pause at once.
    const auto resume = std::chrono::steady_clock::now() + pause;
    do {
        _ThrowIfStopped();
        std::this_thread::sleep_until(std::min(resume, std::chrono::steady_clock::now() + STOP_CHECK_INTERVAL));
    } while (std::chrono::steady_clock::now() < resume);
}

} // namespace Orvane::LibLocker
