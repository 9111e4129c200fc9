#pragma once

#include <CppUtils/OrvaneException.h>

#include <openssl/types.h>

#include <string>

namespace Orvane::CppUtils::OpenSsl {

// An OpenSSL call failed. The message is followed by ": " and OpenSSL's reason text. Build it on the
// thread whose call failed: OpenSSL's error queue is per thread.
class OpenSslException : public OrvaneException {
public:
    // Takes the oldest error of the calling thread's error queue (removing it).
    explicit OpenSslException(const std::string& message);
    OpenSslException(int errorCode, const std::string& message);
    // Uses SSL_get_error(ssl, result).
    OpenSslException(const SSL* ssl, int result, const std::string& message);

    // ERR_reason_error_string of the code, or "error <code>" when OpenSSL has no text for it.
    static std::string GetReasonText(unsigned long errorCode);
};

} // namespace Orvane::CppUtils::OpenSsl
