/*
 * Builds exception messages of the form "<message>: <reason>", where the reason is OpenSSL's text
 * for an error code, or "error <n>" when OpenSSL has no text for it.
 */
#include <CppUtils/OpenSsl/OpenSslException.h>

#include <CppUtils/StringUtils.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace Orvane::CppUtils::OpenSsl {

// ERR_get_error takes the oldest entry off this thread's OpenSSL error queue and removes it, so a
// later exception sees the next entry.
OpenSslException::OpenSslException(const std::string& message)
    : OrvaneException(message + ": " + GetReasonText(ERR_get_error()))
{
}

OpenSslException::OpenSslException(int errorCode, const std::string& message)
    : OrvaneException(message + ": " + GetReasonText(static_cast<unsigned long>(errorCode)))
{
}

// Here the reason is looked up for the SSL_ERROR_* value that SSL_get_error returns for this
// call's result, not for a queue entry.
OpenSslException::OpenSslException(const SSL* ssl, int result, const std::string& message)
    : OrvaneException(message + ": " + GetReasonText(static_cast<unsigned long>(SSL_get_error(ssl, result))))
{
}

std::string OpenSslException::GetReasonText(unsigned long errorCode)
{
    if (const char* reason = ERR_reason_error_string(errorCode))
        return reason;
    return StringUtils::FormatString("error %lu", errorCode);
}

} // namespace Orvane::CppUtils::OpenSsl
