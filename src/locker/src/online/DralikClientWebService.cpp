// The web service's operations: the signed-in user, the company's certificate chain, and the documents sent for
// signing (CPLs, PKLs, KDMs) and fetched signed.
#include "online/DralikClientImpl.h"

#include <LibLocker/ClientUtils.h>

#include "online/UrlEncoding.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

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
        } catch (const CallStoppedException&) {
            throw;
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

} // namespace Orvane::LibLocker
