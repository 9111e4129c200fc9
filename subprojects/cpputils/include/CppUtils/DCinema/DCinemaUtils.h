#pragma once

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace Orvane::CppUtils::DCinema {

// D-Cinema thumbprints: SHA-1 of a certificate's to-be-signed part, or of an RSA public key's
// PKCS #1 DER (the value a D-Cinema certificate carries as its subject's dnQualifier).
class DCinemaUtils {
public:
    static constexpr std::size_t THUMBPRINT_SIZE = 20;

    static std::vector<unsigned char> GetCertThumbprintBytes(X509* cert);
    // Base64 of the 20 bytes, no line breaks (28 characters).
    static std::string GetCertThumbprintStr(X509* cert);

    static std::vector<unsigned char> GetPubKeyThumbprintBytes(const RSA* pubKey);
    static std::vector<unsigned char> GetPubKeyThumbprintBytes(const EVP_PKEY* pubKey);
    static std::string GetPubKeyThumbprintStr(const RSA* pubKey);
    static std::string GetPubKeyThumbprintStr(const EVP_PKEY* pubKey);
};

} // namespace Orvane::CppUtils::DCinema
