/*
 * Produces random bytes and loads RSA keys from a certificate, a PEM string or a PEM file, handing
 * each key back as an RsaPtr. Every entry point clears the OpenSSL error queue first, so errors
 * queued by a failure belong to that call. Private key reads pass no password callback and put the
 * passphrase in the callback argument, which OpenSSL's default callback uses as a NUL-terminated
 * password. Opening a file that fails raises IoErrorException with the system's reason, and a
 * certificate without an RSA key raises InvalidParameterException.
 */
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/OpenSsl/BioStrBuffer.h>
#include <CppUtils/OpenSsl/OpenSslException.h>
#include <CppUtils/StringUtils.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Orvane::CppUtils::OpenSsl {

namespace {

// RAND_bytes takes an int count, so requests are split into pieces of 1 GiB that always fit in an
// int.
const std::size_t MAX_RAND_CHUNK = 1u << 30;

// OpenSSL treats the callback argument as the password when no callback is given.
void* _PassphraseArgument(const std::string& passphrase)
{
    // The OpenSSL API takes a non-const void*. The pointer stays valid only while the caller's
    // string lives, which covers the read call.
    return const_cast<char*>(passphrase.c_str());
}

} // namespace

void OpenSslUtils::GetRandomBytes(unsigned char* data, std::size_t count)
{
    ORVANE_ASSERT(data != NULL || count == 0);
    ERR_clear_error();
    std::size_t offset = 0;
    while (offset < count) {
        // A 3 GiB request, for example, runs as three 1 GiB pieces, and a count of 0 skips the
        // loop entirely.
        const int piece = static_cast<int>(std::min(count - offset, MAX_RAND_CHUNK));
        if (RAND_bytes(data + offset, piece) != 1)
            throw OpenSslException("Random bytes generation failed");
        offset += static_cast<std::size_t>(piece);
    }
}

RsaPtr OpenSslUtils::GetRsaPublicKeyFromX509(const X509* x509)
{
    ORVANE_ASSERT(x509 != NULL);
    ERR_clear_error();
    // The get0 accessor returns a pointer into the certificate, which is not owned and must not be
    // freed.
    EVP_PKEY* publicKey = X509_get0_pubkey(x509);
    if (!publicKey)
        throw InvalidParameterException("Certificate doesn't have public key");
    if (EVP_PKEY_base_id(publicKey) != EVP_PKEY_RSA)
        throw InvalidParameterException("Public key is not a RSA");
    // get1 adds a reference, so the RsaPtr stays valid after the certificate is released.
    RsaPtr rsa(EVP_PKEY_get1_RSA(publicKey));
    if (!rsa)
        throw OpenSslException("Retrieving RSA public key failed");
    return rsa;
}

RsaPtr OpenSslUtils::GetRsaPrivateKeyFromPem(const std::string& pem, const std::string& passphrase)
{
    ERR_clear_error();
    BioStrBuffer buffer(pem.c_str());
    RsaPtr rsa(PEM_read_bio_RSAPrivateKey(buffer, nullptr, nullptr, _PassphraseArgument(passphrase)));
    if (!rsa)
        throw OpenSslException("Reading RSA private key from PEM failed");
    return rsa;
}

RsaPtr OpenSslUtils::GetRsaPrivateKeyFromPemFile(const std::string& path, const std::string& passphrase)
{
    ERR_clear_error();
    // The fclose deleter closes the file on every path out, including the throws below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        // errno is read straight after fopen, before any other call can overwrite it.
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        throw IoErrorException(StringUtils::FormatString("Opening PEM file failed: %s", reason.c_str()));
    }
    RsaPtr rsa(PEM_read_RSAPrivateKey(file.get(), nullptr, nullptr, _PassphraseArgument(passphrase)));
    if (!rsa)
        throw OpenSslException("Reading RSA private key from PEM failed");
    return rsa;
}

RsaPtr OpenSslUtils::GetRsaPublicKeyFromPem(const std::string& pem)
{
    ERR_clear_error();
    BioStrBuffer buffer(pem.c_str());
    // This reads the PKCS#1 "RSA PUBLIC KEY" PEM form, not the SubjectPublicKeyInfo "PUBLIC KEY"
    // form.
    RsaPtr rsa(PEM_read_bio_RSAPublicKey(buffer, nullptr, nullptr, nullptr));
    if (!rsa)
        throw OpenSslException("Reading RSA public key from PEM failed");
    return rsa;
}

} // namespace Orvane::CppUtils::OpenSsl
