/*
 * Converts X509 certificates between OpenSSL objects and text forms: PEM in both directions,
 * Base64 of the DER encoding, RFC 2253 distinguished names, decimal serial numbers and UTF-8 from
 * ASN1 strings; it also checks whether a certificate names itself as issuer. PEM text passes
 * through a BioStrBuffer memory BIO in both directions. Each call that throws OpenSslException
 * clears the OpenSSL error queue first, so any error queued when it throws came from that call.
 * Memory that OpenSSL allocates for the caller is held in unique_ptr with the small deleters
 * below, so it is released on every return and throw path.
 */
#include <CppUtils/OpenSsl/OpenSslUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/OpenSsl/BioStrBuffer.h>
#include <CppUtils/OpenSsl/OpenSslException.h>

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>
#include <memory>

namespace Orvane::CppUtils::OpenSsl {

namespace {

// Releases the BIGNUM that ASN1_INTEGER_to_BN allocates when passed a null target.
struct _BnDeleter {
    void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// Buffers returned by BN_bn2dec, ASN1_STRING_to_UTF8 and i2d_X509 belong to OpenSSL's allocator
// and must go back through OPENSSL_free, not delete or free.
struct _OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};

} // namespace

X509Ptr OpenSslUtils::GetX509FromPem(const std::string& pem)
{
    ERR_clear_error();
    BioStrBuffer buffer(pem.c_str());
    // Reads the first certificate block found in the text; the returned X509 is owned by X509Ptr.
    X509Ptr x509(PEM_read_bio_X509(buffer, nullptr, nullptr, nullptr));
    if (!x509)
        throw OpenSslException("Reading X509 from PEM failed");
    return x509;
}

std::string OpenSslUtils::GetX509Pem(const X509* x509)
{
    ORVANE_ASSERT(x509 != NULL);
    ERR_clear_error();
    BioStrBuffer buffer;
    if (PEM_write_bio_X509(buffer, x509) != 1)
        throw OpenSslException("Writing X509 PEM failed");
    return buffer.GetString();
}

std::string OpenSslUtils::GetDnFromX509Name(const X509_NAME* x509Name)
{
    ORVANE_ASSERT(x509Name != NULL);
    ERR_clear_error();
    BioStrBuffer buffer;
    // XN_FLAG_RFC2253 prints the most specific part first, separated by commas, e.g.
    // "CN=host,O=Example,C=US"; the call returns -1 on failure.
    if (X509_NAME_print_ex(buffer, x509Name, 0, XN_FLAG_RFC2253) < 0)
        throw OpenSslException("Printing X509 name failed");
    return buffer.GetString();
}

std::string OpenSslUtils::GetX509SerialNumber(const X509* x509)
{
    ORVANE_ASSERT(x509 != NULL);
    // The get0 accessor returns a pointer into the certificate, so nothing here frees it.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x509);
    if (!serial)
        throw OrvaneException("Getting serial number failed");
    std::unique_ptr<BIGNUM, _BnDeleter> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn)
        throw OrvaneException("Converting ASN1 serial number to BIGNUM failed");
    // Decimal text of the serial, e.g. a serial of 0x0100 becomes "256".
    std::unique_ptr<char, _OpenSslFree> decimal(BN_bn2dec(bn.get()));
    if (!decimal)
        throw OrvaneException("Converting serial number BIGNUM to decimal failed");
    // The std::string copies the text before the deleter frees the OpenSSL buffer.
    return decimal.get();
}

std::string OpenSslUtils::GetMbStrFromAsn1Str(const ASN1_STRING* asn1Str)
{
    ORVANE_ASSERT(asn1Str != NULL);
    unsigned char* utf8 = nullptr;
    // Allocates a UTF-8 copy into utf8 and returns its length in bytes, or a negative value on
    // error.
    const int length = ASN1_STRING_to_UTF8(&utf8, asn1Str);
    if (length < 0)
        throw OrvaneException("Getting UTF8 string from ASN1_STRING failed");
    std::unique_ptr<unsigned char, _OpenSslFree> owner(utf8);
    if (!utf8)
        return std::string();
    const char* text = reinterpret_cast<const char*>(utf8);
    // strnlen stops at the first embedded NUL within length, so "ab\0cd" with length 5 yields
    // "ab".
    return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

std::string OpenSslUtils::GetX509DerBase64(const X509* x509)
{
    ORVANE_ASSERT(x509 != NULL);
    ERR_clear_error();
    unsigned char* der = nullptr;
    // With der starting as null, i2d_X509 allocates the output buffer itself and returns its size
    // in bytes.
    const int length = i2d_X509(x509, &der);
    if (length <= 0)
        throw OpenSslException("Writing X509 DER failed");
    std::unique_ptr<unsigned char, _OpenSslFree> owner(der);
    return Base64Encode(der, static_cast<std::size_t>(length), true);
}

bool OpenSslUtils::IsX509SelfSigned(const X509* x509)
{
    ORVANE_ASSERT(x509 != NULL);
    const X509_NAME* subject = X509_get_subject_name(x509);
    const X509_NAME* issuer = X509_get_issuer_name(x509);
    // Only the subject and issuer names are compared and the signature is not checked, so any
    // certificate whose issuer name equals its subject counts as self-signed.
    return subject && issuer && X509_NAME_cmp(subject, issuer) == 0;
}

} // namespace Orvane::CppUtils::OpenSsl
