#pragma once

#include <CppUtils/OpenSsl/RsaPtr.h>
#include <CppUtils/OpenSsl/X509Ptr.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string>
#include <vector>

namespace Orvane::CppUtils::OpenSsl {

// Exception-raising wrappers over libcrypto: Base64, random bytes, RSA keys and certificates from
// PEM, PEM and DER output, certificate fields as text.
class OpenSslUtils {
public:
    // Standard Base64 with "=" padding; with line breaks 64-character lines each ending in "\n",
    // without them one line and no line feed. A failing encoder throws OpenSslException
    // "Base64 encoding failed".
    static std::string Base64Encode(const unsigned char* data, std::size_t length, bool withLineBreaks);
    // The same text into the caller's buffer, cut to base64DataSize - 1 characters and NUL-terminated;
    // returns the number of characters copied.
    static std::size_t Base64Encode(const unsigned char* data, std::size_t length, char* base64Data,
                                    std::size_t base64DataSize, bool withLineBreaks);

    // Decodes Base64. With line breaks, whitespace (line feeds, carriage returns, blanks, tabs) may
    // stand anywhere, as in XML values; without them the text is one line, optionally ending in a line
    // break. Text that is not well-formed Base64 (characters outside the alphabet, missing or misplaced
    // padding, a cut-off last group) throws InvalidParameterException "Invalid Base64 text", so a
    // malformed value never passes as an empty or short one. An empty text gives an empty vector.
    static std::vector<unsigned char> Base64Decode(const char* base64Data, std::size_t length, bool withLineBreaks);
    static std::vector<unsigned char> Base64Decode(const std::string& base64Data, bool withLineBreaks);
    // Decodes into the caller's buffer, at most dataSize bytes (the rest is cut off); returns the
    // number of bytes written. Malformed text throws as above.
    [[nodiscard]] static std::size_t Base64Decode(const char* base64Data, std::size_t length, unsigned char* data,
                                                  std::size_t dataSize, bool withLineBreaks);

    // Throws OpenSslException "Random bytes generation failed".
    static void GetRandomBytes(unsigned char* data, std::size_t count);

    // Throws InvalidParameterException "Certificate doesn't have public key" / "Public key is not a RSA",
    // OpenSslException "Retrieving RSA public key failed".
    static RsaPtr GetRsaPublicKeyFromX509(const X509* x509);
    // Throws OpenSslException "Reading RSA private key from PEM failed".
    static RsaPtr GetRsaPrivateKeyFromPem(const std::string& pem, const std::string& passphrase);
    // Throws IoErrorException "Opening PEM file failed: <system error>" and as above.
    static RsaPtr GetRsaPrivateKeyFromPemFile(const std::string& path, const std::string& passphrase);
    // A PKCS #1 "RSA PUBLIC KEY" block. Throws OpenSslException "Reading RSA public key from PEM failed".
    static RsaPtr GetRsaPublicKeyFromPem(const std::string& pem);
    // The first certificate of the text. Throws OpenSslException "Reading X509 from PEM failed".
    static X509Ptr GetX509FromPem(const std::string& pem);
    // Throws OpenSslException "Writing X509 PEM failed".
    static std::string GetX509Pem(const X509* x509);

    // RFC 2253 text, most specific component first, comma separated.
    static std::string GetDnFromX509Name(const X509_NAME* x509Name);
    // The serial number in decimal; failures throw OrvaneException.
    static std::string GetX509SerialNumber(const X509* x509);
    // Throws OrvaneException "Getting UTF8 string from ASN1_STRING failed".
    static std::string GetMbStrFromAsn1Str(const ASN1_STRING* asn1Str);
    // UTCTime or GeneralizedTime as ISO 8601 ("2049-12-31T23:59:59Z", "...+01:30"). Throws OrvaneException
    // "Unsupported ASN1 time type %d" or "Unsupported ASN1 time(type: %d, length: %d)".
    static std::string GetDateTimeStrFromAsn1Time(const ASN1_TIME* asn1Time);
    // The certificate's DER as Base64 with line breaks. Throws OpenSslException "Base64 encoding failed".
    static std::string GetX509DerBase64(const X509* x509);
    // Subject and issuer names exist and are equal; the signature is not verified.
    static bool IsX509SelfSigned(const X509* x509);
};

} // namespace Orvane::CppUtils::OpenSsl
