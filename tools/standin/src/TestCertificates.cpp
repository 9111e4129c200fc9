/*
 * Generates P-256 certificates with OpenSSL and returns them as PEM text. CreateRoot makes a
 * self-signed authority. CreateServer reads that authority's PEM back, signs a new server
 * certificate with the authority's key and hands out the server's own new key. Both start from the
 * skeleton built by _NewCertificate and add v3 extensions through _AddExtension, which needs the
 * public key and issuer name already set. Every checked OpenSSL failure ends in _Fail, which
 * throws std::runtime_error with OpenSSL's queued reason.
 */
#include "TestCertificates.h"

#include "OpenSslHandles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace Orvane::StandIn {

namespace {

[[noreturn]] void _Fail(const std::string& what) {
    // ERR_get_error removes and returns the earliest queued error. With an empty queue the message
    // keeps "unknown reason".
    unsigned long code = ERR_get_error();
    char reason[256] = "unknown reason";
    if (code) {
        ERR_error_string_n(code, reason, sizeof reason);
    }
    throw std::runtime_error("Test certificate: " + what + " failed: " + reason);
}

PkeyPtr _NewKey() {
    PkeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!key) {
        _Fail("key generation");
    }
    return key;
}

std::string _KeyPem(EVP_PKEY* key) {
    const BioPtr bio = NewMemoryBio();
    if (!PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)) {
        _Fail("writing a key");
    }
    return MemoryBioText(bio.get());
}

std::string _CertificatePem(X509* certificate) {
    const BioPtr bio = NewMemoryBio();
    if (!PEM_write_bio_X509(bio.get(), certificate)) {
        _Fail("writing a certificate");
    }
    return MemoryBioText(bio.get());
}

PkeyPtr _ReadKey(const std::string& pem) {
    const BioPtr bio = MemoryBioReading(pem);
    PkeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        _Fail("reading a key");
    }
    return key;
}

X509Ptr _ReadCertificate(const std::string& pem) {
    const BioPtr bio = MemoryBioReading(pem);
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate) {
        _Fail("reading a certificate");
    }
    return certificate;
}

void _AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    // The context names issuer and subject, which the "hash" subject key identifier and the
    // "keyid:always" authority key identifier read. "keyid:always" fails, and so throws, when the
    // issuer has no subject key identifier.
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    if (!extension) {
        _Fail("extension " + value);
    }
    // X509_add_ext stores its own copy, so the extension built here is freed right after.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate valid from a day ago for 30 days, with a random serial number and the subject's key.
X509Ptr _NewCertificate(const std::string& commonName, EVP_PKEY* subjectKey) {
    X509Ptr certificate(X509_new(), &X509_free);
    // Version numbers count from zero, so 2 means X.509 v3, which the extensions need.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit means the serial's DER encoding needs no leading zero byte and stays
    // within 16 octets.
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Backdating the start by a day lets a verifier whose clock lags by up to a day still accept
    // the certificate.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 30L * 24 * 3600);
    X509_set_pubkey(certificate.get(), subjectKey);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Orvane Stand-in"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return certificate;
}

} // namespace

CertificateAndKey TestCertificates::CreateRoot(const std::string& commonName) {
    PkeyPtr key = _NewKey();
    X509Ptr certificate = _NewCertificate(commonName, key.get());
    // Issuer equals subject, which makes the root self-signed; it is then signed with its own key
    // below.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    _AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    _AddExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    _AddExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
    if (!X509_sign(certificate.get(), key.get(), EVP_sha256())) {
        _Fail("signing the root");
    }
    return {_CertificatePem(certificate.get()), _KeyPem(key.get())};
}

CertificateAndKey TestCertificates::CreateServer(const CertificateAndKey& issuer, const std::string& commonName,
                                                 const std::vector<std::string>& dnsNames,
                                                 const std::vector<std::string>& ipAddresses) {
    PkeyPtr issuerKey = _ReadKey(issuer.keyPem);
    X509Ptr issuerCertificate = _ReadCertificate(issuer.certificatePem);
    PkeyPtr key = _NewKey();
    X509Ptr certificate = _NewCertificate(commonName, key.get());
    // The issuer name comes from the authority's certificate while the signature below uses its
    // key, so the two PEMs of the issuer must belong together.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuerCertificate.get()));
    std::string alternativeNames;
    for (const auto& dns : dnsNames) {
        alternativeNames += (alternativeNames.empty() ? "DNS:" : ",DNS:") + dns;
    }
    for (const auto& ip : ipAddresses) {
        alternativeNames += (alternativeNames.empty() ? "IP:" : ",IP:") + ip;
    }
    _AddExtension(certificate.get(), issuerCertificate.get(), NID_basic_constraints, "critical,CA:FALSE");
    _AddExtension(certificate.get(), issuerCertificate.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
    _AddExtension(certificate.get(), issuerCertificate.get(), NID_ext_key_usage, "serverAuth");
    _AddExtension(certificate.get(), issuerCertificate.get(), NID_subject_alt_name, alternativeNames);
    _AddExtension(certificate.get(), issuerCertificate.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(certificate.get(), issuerKey.get(), EVP_sha256())) {
        _Fail("signing a server certificate");
    }
    // Returns the server's new key, not the issuer's.
    return {_CertificatePem(certificate.get()), _KeyPem(key.get())};
}

} // namespace Orvane::StandIn
