/*
 * Builds a throwaway two-level X.509 chain with OpenSSL, a self-signed root and a company
 * certificate that it signs, and writes both as PEM into a folder. Keys and certificates are held
 * in unique_ptrs with OpenSSL's free functions, so a throw from _Check at any step releases them.
 * _Certificate fills in the subject, validity and extensions and then signs. WriteTestChain signs
 * the leaf before any foreign root replaces the real one.
 */
#include "TestCertificateChain.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Orvane::Test {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Deleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using CertificatePtr = std::unique_ptr<X509, X509Deleter>;

// Turns any failed OpenSSL step into a runtime_error that names the step.
void _Check(bool ok, const char* what)
{
    if (!ok) {
        throw std::runtime_error(std::string("test chain: ") + what + " failed");
    }
}

void _AddExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context names issuer and subject, so extensions that refer to them are built against the
    // right certificates.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    _Check(extension && X509_add_ext(certificate, extension, -1) == 1, "extension");
    // X509_add_ext adds its own copy, so this extension is freed here in both outcomes.
    X509_EXTENSION_free(extension);
}

CertificatePtr _Certificate(const char* commonName, EVP_PKEY* key, long serial, long notBeforeDays, long notAfterDays,
                            X509* issuer, EVP_PKEY* issuerKey, bool authority)
{
    CertificatePtr certificate(X509_new());
    _Check(certificate != nullptr, "X509_new");
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Validity is an offset from now in days times 86400 seconds: notBeforeDays -30 puts the start
    // thirty days back.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), notBeforeDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), notAfterDays * 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("example.org"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // With no issuer, the certificate names itself as issuer and signs with its own key, which
    // makes a self-signed root.
    X509* signer = issuer ? issuer : certificate.get();
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(signer));
    // authority chooses a CA with certificate-signing usage; otherwise the certificate is an
    // end-entity certificate for signatures and key encipherment.
    _AddExtension(certificate.get(), signer, NID_basic_constraints, authority ? "critical,CA:TRUE" : "critical,CA:FALSE");
    _AddExtension(certificate.get(), signer, NID_key_usage,
                  authority ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature,keyEncipherment");
    _Check(X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "X509_sign");
    return certificate;
}

void _Write(const std::string& path, const std::function<bool(std::FILE*)>& write)
{
    // Opened in binary mode; FileCloser closes it on return or throw, and both a failed open and a
    // write that returns false throw "writing".
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    _Check(file && write(file.get()), "writing");
}

} // namespace

void WriteTestChain(const std::string& dir, const TestChainOptions& options)
{
    PkeyPtr rootKey(EVP_RSA_gen(2048));
    PkeyPtr leafKey(options.ecKey ? EVP_EC_gen("P-256") : EVP_RSA_gen(2048));
    _Check(rootKey && leafKey, "key generation");
    CertificatePtr root = _Certificate(".test.ROOT", rootKey.get(), 1, -30, 3650, nullptr, nullptr, true);
    CertificatePtr leaf = _Certificate("CS.test.COMPANY", leafKey.get(), 2, options.notBeforeDays,
                                       options.notAfterDays, root.get(), rootKey.get(), false);
    // The replacement root is made after the leaf is signed. The leaf keeps its signature from the
    // first root key, while chain.pem carries a root of the same name with another key, so
    // verification fails.
    if (options.foreignRoot) {
        PkeyPtr otherKey(EVP_RSA_gen(2048));
        _Check(otherKey != nullptr, "key generation");
        root = _Certificate(".test.ROOT", otherKey.get(), 1, -30, 3650, nullptr, nullptr, true);
    }
    // Leaf first, then root, in one file, matching the order the header promises.
    _Write(dir + "/chain.pem", [&](std::FILE* file) {
        return PEM_write_X509(file, leaf.get()) == 1 && PEM_write_X509(file, root.get()) == 1;
    });
    _Write(dir + "/leaf.key", [&](std::FILE* file) {
        return PEM_write_PrivateKey(file, leafKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
    });
}

} // namespace Orvane::Test
