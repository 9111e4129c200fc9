/*
 * Computes thumbprints of certificates and public keys: the SHA-1 digest of a DER encoding,
 * returned as raw bytes or as one-line Base64 text. Each Get...Bytes method calls the encoder once
 * with a null output pointer to learn the length, allocates exactly that much, encodes again into
 * the buffer, and hands the bytes to _Sha1. The Str variants only Base64-encode what the Bytes
 * variants return. For a certificate, only the to-be-signed part is hashed, not the whole signed
 * certificate.
 */
#include <CppUtils/DCinema/DCinemaUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>

namespace Orvane::CppUtils::DCinema {

namespace {

std::vector<unsigned char> _Sha1(const std::vector<unsigned char>& der)
{
    // The buffer is sized to THUMBPRINT_SIZE up front, and a digest of any other length throws, so
    // callers always get exactly that many bytes.
    std::vector<unsigned char> digest(DCinemaUtils::THUMBPRINT_SIZE);
    unsigned int digestLength = 0;
    if (EVP_Digest(der.data(), der.size(), digest.data(), &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != DCinemaUtils::THUMBPRINT_SIZE)
        throw OrvaneException("Computing SHA1 hash failed");
    return digest;
}

std::string _ToBase64(const std::vector<unsigned char>& bytes)
{
    return OpenSsl::OpenSslUtils::Base64Encode(bytes.data(), bytes.size(), false);
}

} // namespace

std::vector<unsigned char> DCinemaUtils::GetCertThumbprintBytes(X509* cert)
{
    ORVANE_ASSERT(cert != NULL);
    // With a null pointer i2d_re_X509_tbs only reports the length; the second call writes and
    // advances the pointer. The "re" form encodes the to-be-signed part afresh from the
    // certificate object.
    const int certInfoDerLen = i2d_re_X509_tbs(cert, nullptr);
    if (certInfoDerLen <= 0)
        throw OrvaneException("Getting X509 CINF length failed");
    std::vector<unsigned char> certInfoDer(static_cast<std::size_t>(certInfoDerLen));
    unsigned char* p = certInfoDer.data();
    if (i2d_re_X509_tbs(cert, &p) <= 0)
        throw OrvaneException("Getting X509 CINF failed");
    // The encoder advances the pointer by the bytes it wrote, which must equal the length measured
    // in the first pass.
    ORVANE_ASSERT((p - certInfoDer.data()) == certInfoDerLen);
    return _Sha1(certInfoDer);
}

std::string DCinemaUtils::GetCertThumbprintStr(X509* cert)
{
    // The Base64 text is one line, with no line breaks.
    return _ToBase64(GetCertThumbprintBytes(cert));
}

std::vector<unsigned char> DCinemaUtils::GetPubKeyThumbprintBytes(const RSA* pubKey)
{
    ORVANE_ASSERT(pubKey != NULL);
    const int pubKeyDerLen = i2d_RSAPublicKey(pubKey, nullptr);
    if (pubKeyDerLen <= 0)
        throw OrvaneException("Getting RSA public key DER length failed");
    std::vector<unsigned char> pubKeyDer(static_cast<std::size_t>(pubKeyDerLen));
    unsigned char* p = pubKeyDer.data();
    if (i2d_RSAPublicKey(pubKey, &p) <= 0)
        throw OrvaneException("Getting RSA public key DER failed");
    ORVANE_ASSERT((p - pubKeyDer.data()) == pubKeyDerLen);
    return _Sha1(pubKeyDer);
}

std::vector<unsigned char> DCinemaUtils::GetPubKeyThumbprintBytes(const EVP_PKEY* pubKey)
{
    ORVANE_ASSERT(pubKey != NULL);
    // For an RSA key, i2d_PublicKey writes the same PKCS#1 form as i2d_RSAPublicKey, so both
    // overloads give the same thumbprint for the same RSA key.
    const int pubKeyDerLen = i2d_PublicKey(pubKey, nullptr);
    if (pubKeyDerLen <= 0)
        throw OrvaneException("Getting RSA public key DER length failed");
    std::vector<unsigned char> pubKeyDer(static_cast<std::size_t>(pubKeyDerLen));
    unsigned char* p = pubKeyDer.data();
    if (i2d_PublicKey(pubKey, &p) <= 0)
        throw OrvaneException("Getting RSA public key DER failed");
    ORVANE_ASSERT((p - pubKeyDer.data()) == pubKeyDerLen);
    return _Sha1(pubKeyDer);
}

std::string DCinemaUtils::GetPubKeyThumbprintStr(const RSA* pubKey)
{
    return _ToBase64(GetPubKeyThumbprintBytes(pubKey));
}

std::string DCinemaUtils::GetPubKeyThumbprintStr(const EVP_PKEY* pubKey)
{
    return _ToBase64(GetPubKeyThumbprintBytes(pubKey));
}

} // namespace Orvane::CppUtils::DCinema
