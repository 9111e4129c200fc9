#pragma once

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <cstddef>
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

private:
    int _status;
    bool _unreadable;
};

// Client of the web service's REST API and of the account service's sign-in and token protocol.
// Every public operation holds the client's one mutex for its whole length, so it may be called
// from any thread.
class DralikClient {
public:
    static const long DEFAULT_REQUEST_TIMEOUT_MS;        // 30 s per request
    static const std::size_t MAX_REPLY_BYTES;            // 16 MiB
    static const std::size_t MAX_SIGNED_XML_REPLY_BYTES; // 64 MiB

    // Exchanges a non-empty refresh token for an access token at once; when that fails the
    // client starts signed out (GetToken() is empty). Base addresses and extra roots are taken
    // from ClientUtils when the client is made.
    explicit DralikClient(const std::string& refreshToken, long requestTimeoutMs = DEFAULT_REQUEST_TIMEOUT_MS);
    ~DralikClient();
    DralikClient(const DralikClient&) = delete;
    DralikClient& operator=(const DralikClient&) = delete;

    // Starts a browser sign-in; returns the address to open in the browser.
    std::string GetLoginUrl();
    // Polls the pending sign-in: false while pending, true once the refresh token has arrived.
    bool IsAuthenticated();
    // The refresh token (empty when signed out).
    std::string GetToken();
    // "Authorization" value with a freshly renewed access token.
    std::string GetAuthHeader() const;
    // Signs out: revokes the access token and clears the local tokens, whatever happens.
    void ResetToken();
    void GetUserInfo(std::string& email, std::string& companyName);

    // PEM chain of the user's company certificate (fetched once, then cached until ResetToken).
    std::string GetCertificateChain();
    // These three throw ServiceReplyException for a reply other than the success they expect.
    void UploadKdm(const std::string& kdmXml);
    void Sign(const std::string& xml);
    // True with the signed text once the document (CPL/PKL id or KDM message id) is signed.
    bool GetSignedAssetXml(const CppUtils::Uuid& documentId, std::string& xml);

private:
    class Impl;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
