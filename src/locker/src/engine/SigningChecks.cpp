/*
 * Checks certificates and signed documents. CheckRecipientCertificate holds a recipient
 * certificate to its validity window at the issue date, to an RSA key and to a chain that
 * verifies, as of that date, to a self-signed root found in the given PEM text.
 * CheckSignedDocument requires that a returned CPL, PKL or KDM is not blank, loads with its
 * signature verified, carries the expected id and, when a signer certificate is given, names that
 * certificate's serial as its Signer and holds that very certificate in its KeyInfo. Each failed
 * check throws: InvalidParameterException for the recipient, OrvaneException for documents.
 */
#include "engine/SigningChecks.h"

#include <LibDcp/Cpl.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/Pkl.h>

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <pugixml.hpp>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::InvalidParameterException;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::OpenSsl::OpenSslUtils;
using Orvane::CppUtils::OpenSsl::X509Ptr;

namespace Orvane::LibLocker {

namespace {

// Each deleter hands its OpenSSL object to the matching free call, so the unique_ptrs below
// release them on every path, the throws of _RefuseRecipient included.
struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct StoreDeleter {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextDeleter {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
// sk_X509_free frees only the stack, leaving its certificates to whoever owns them.
struct StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
struct BignumDeleter {
    void operator()(BIGNUM* number) const { BN_free(number); }
};
using BignumPtr = std::unique_ptr<BIGNUM, BignumDeleter>;

// Declared noreturn since it always throws, so callers need no return after it.
[[noreturn]] void _RefuseRecipient(const std::string& reason)
{
    throw InvalidParameterException("Recipient certificate " + reason);
}

// Reads PEM certificates in order until one fails to read; a broken one ends the chain there, and
// a buffer that cannot be made gives an empty chain, which the caller refuses as having no root.
std::vector<X509Ptr> _ReadChain(const std::string& chainPem)
{
    // The BIO reads the string's bytes in place, so chainPem must outlive it, as it does here.
    std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(chainPem.data(), static_cast<int>(chainPem.size())));
    std::vector<X509Ptr> chain;
    if (!bio) {
        return chain;
    }
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        chain.emplace_back(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    return chain;
}

// The ASN.1 time goes through its text form into a DateTime.
DateTime _Asn1Date(const ASN1_TIME* time)
{
    return DateTime(OpenSslUtils::GetDateTimeStrFromAsn1Time(time));
}

// An element's name without its namespace prefix.
bool _HasLocalName(const pugi::xml_node& node, const char* localName)
{
    const char* name = node.name();
    // For "ds:X509Data" the part after the last colon, "X509Data", is compared; a name without a
    // colon is compared whole.
    const char* colon = std::strrchr(name, ':');
    return std::strcmp(colon ? colon + 1 : name, localName) == 0;
}

// Gives a null node when no element child matches; since pugixml's null nodes have no children, a
// chain of these calls ends in a null node as soon as any step is missing.
pugi::xml_node _Child(const pugi::xml_node& parent, const char* localName)
{
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_element && _HasLocalName(child, localName)) {
            return child;
        }
    }
    return pugi::xml_node();
}

// Cuts spaces, tabs and line ends from both sides: "  1234\n" gives "1234", and text of only such
// characters gives an empty string.
std::string _Trimmed(const char* text)
{
    const std::string value(text);
    const char* spaces = " \t\r\n";
    const std::size_t begin = value.find_first_not_of(spaces);
    return begin == std::string::npos ? std::string()
                                      : value.substr(begin, value.find_last_not_of(spaces) - begin + 1);
}

BignumPtr _Serial(const X509* certificate)
{
    // Null when the serial cannot be converted.
    return BignumPtr(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
}

// The serial number the document's Signer names (the one whose certificate the signature must verify with).
BignumPtr _SignerSerial(const pugi::xml_node& root, SigningChecks::DocumentKind kind)
{
    pugi::xml_node serial;
    // A KDM names its serial under AuthenticatedPublic/Signer, while CPLs and PKLs nest it under
    // Signer/X509Data/X509IssuerSerial.
    if (kind == SigningChecks::DocumentKind::Kdm) {
        serial = _Child(_Child(_Child(root, "AuthenticatedPublic"), "Signer"), "X509SerialNumber");
    } else {
        serial = _Child(_Child(_Child(_Child(root, "Signer"), "X509Data"), "X509IssuerSerial"), "X509SerialNumber");
    }
    if (!serial) {
        return nullptr;
    }
    const std::string digits = _Trimmed(serial.child_value());
    BIGNUM* number = nullptr;
    // BN_dec2bn returns how many characters it read, so the whole text must be digits: "12a" reads
    // 2 of 3 and is refused, with any partial number freed.
    if (digits.empty() || BN_dec2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_free(number);
        return nullptr;
    }
    return BignumPtr(number);
}

// Every certificate of the signature's KeyInfo, as far as they read.
std::vector<X509Ptr> _KeyInfoCertificates(const pugi::xml_node& root)
{
    std::vector<X509Ptr> certificates;
    // Only X509Data elements of the signature's KeyInfo are searched, and in each only its
    // X509Certificate elements.
    const pugi::xml_node keyInfo = _Child(_Child(root, "Signature"), "KeyInfo");
    for (pugi::xml_node data = keyInfo.first_child(); data; data = data.next_sibling()) {
        if (!_HasLocalName(data, "X509Data")) {
            continue;
        }
        for (pugi::xml_node element = data.first_child(); element; element = element.next_sibling()) {
            if (!_HasLocalName(element, "X509Certificate")) {
                continue;
            }
            // A certificate whose base64 or DER does not read is left out rather than failing the
            // check, and the errors OpenSSL queued for it are cleared after the loop.
            try {
                const std::vector<unsigned char> der =
                    OpenSslUtils::Base64Decode(std::string(element.child_value()), true);
                const unsigned char* cursor = der.data();
                if (X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()))) {
                    certificates.emplace_back(certificate);
                }
            } catch (const std::exception&) {
            }
        }
    }
    ERR_clear_error();
    return certificates;
}

// Loads the text as its kind (its signature verified when asked) and gives its root id.
Uuid _Load(SigningChecks::DocumentKind kind, const std::string& xml, bool verifySignature)
{
    // Each document kind is loaded by its own LibDcp class from the same text; the id returned is
    // the CPL's or PKL's id or the KDM's message id.
    std::istringstream stream(xml);
    switch (kind) {
    case SigningChecks::DocumentKind::Cpl: {
        LibDcp::Cpl cpl;
        cpl.Load(stream, LibDcp::Cpl::LoadOptions(!verifySignature));
        return cpl.id;
    }
    case SigningChecks::DocumentKind::Pkl: {
        LibDcp::Pkl pkl;
        LibDcp::Pkl::LoadOptions options;
        options.skipSignatureVerification = !verifySignature;
        pkl.Load(stream, options);
        return pkl.id;
    }
    case SigningChecks::DocumentKind::Kdm: {
        LibDcp::Kdm kdm(false);
        LibDcp::Kdm::LoadOptions options;
        options.skipSignatureVerification = !verifySignature;
        kdm.Load(stream, options);
        return kdm.messageId;
    }
    }
    // Reached only for a kind outside the three cases.
    throw OrvaneException("Unknown document kind");
}

// A document that did not load before it was signed is not the web service's fault.
void _RefuseUnloadableSentDocument(SigningChecks::DocumentKind kind, const std::string& sentXml)
{
    // With no sent text there is nothing to compare against, and the caller's own message stands.
    if (sentXml.empty()) {
        return;
    }
    try {
        // Loaded without signature checking, since the text sent was not yet signed; if it loads,
        // the return lets the caller blame the returned document instead.
        _Load(kind, sentXml, false);
    } catch (const std::exception& e) {
        throw OrvaneException(StringUtils::FormatString("The %s written for signing does not load: %s",
                                                        SigningChecks::GetKindName(kind), e.what()));
    }
}

} // namespace

const char* SigningChecks::GetKindName(DocumentKind kind)
{
    switch (kind) {
    case DocumentKind::Cpl:
        return "CPL";
    case DocumentKind::Pkl:
        return "PKL";
    case DocumentKind::Kdm:
        return "KDM";
    }
    // Reached only for a kind outside the three names.
    return "document";
}

void SigningChecks::CheckRecipientCertificate(const std::string& chainPem, const X509* recipient,
                                              const DateTime& issueDate)
{
    // The date checks are inclusive: an issue date equal to notBefore or notAfter passes.
    const DateTime notBefore = _Asn1Date(X509_get0_notBefore(recipient));
    if (issueDate < notBefore) {
        _RefuseRecipient("is not valid before " + notBefore.GetIso8601String(false));
    }
    const DateTime notAfter = _Asn1Date(X509_get0_notAfter(recipient));
    if (notAfter < issueDate) {
        _RefuseRecipient("expired on " + notAfter.GetIso8601String(false));
    }
    const EVP_PKEY* key = X509_get0_pubkey(recipient);
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        _RefuseRecipient("does not hold an RSA public key");
    }

    // Checked in this order: dates, key type, then the chain, so the first failing rule gives the
    // message.
    const std::vector<X509Ptr> chain = _ReadChain(chainPem);
    std::unique_ptr<X509_STORE, StoreDeleter> store(X509_STORE_new());
    std::unique_ptr<STACK_OF(X509), StackDeleter> intermediates(sk_X509_new_null());
    std::unique_ptr<X509_STORE_CTX, StoreContextDeleter> context(X509_STORE_CTX_new());
    if (!store || !intermediates || !context) {
        _RefuseRecipient("chain cannot be checked: out of memory");
    }
    bool hasRoot = false;
    // Every self-signed certificate becomes a trust anchor and all others go in as untrusted
    // intermediates; store and stack only borrow the certificates, which chain keeps owning until
    // the function returns.
    for (const X509Ptr& certificate : chain) {
        // The chain's own root is its self-signed certificate; the others may only link up to it.
        if (X509_check_issued(certificate.get(), certificate.get()) == X509_V_OK) {
            X509_STORE_add_cert(store.get(), certificate.get());
            hasRoot = true;
        } else {
            sk_X509_push(intermediates.get(), certificate.get());
        }
    }
    ERR_clear_error();
    if (!hasRoot) {
        _RefuseRecipient("chain holds no root certificate");
    }
    // X509_STORE_CTX_init takes a non-const certificate, hence the cast of the recipient it only
    // reads.
    if (X509_STORE_CTX_init(context.get(), store.get(), const_cast<X509*>(recipient), intermediates.get()) != 1) {
        ERR_clear_error();
        _RefuseRecipient("chain cannot be checked");
    }
    // Verification is done as of the issue date, so a chain expired today but valid when the
    // document was issued still passes.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()),
                               static_cast<time_t>(issueDate.ToUtc().GetEpochTime()));
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        ERR_clear_error();
        // The OpenSSL error text of the failing check is kept in the message.
        _RefuseRecipient(StringUtils::FormatString("chain does not verify to its root: %s",
                                                   X509_verify_cert_error_string(error)));
    }
}

void SigningChecks::CheckSignedDocument(DocumentKind kind, const std::string& xml, const Uuid& expectedId,
                                        const X509* signer, const std::string& sentXml)
{
    const char* name = GetKindName(kind);
    // Text of only whitespace counts as empty.
    if (_Trimmed(xml.c_str()).empty()) {
        throw OrvaneException(StringUtils::FormatString("Orvane Vantel returned an empty signed %s", name));
    }
    Uuid id;
    try {
        id = _Load(kind, xml, true);
    } catch (const std::exception& e) {
        // If the text written for signing did not load either, that error is thrown instead of
        // this one.
        _RefuseUnloadableSentDocument(kind, sentXml);
        throw OrvaneException(
            StringUtils::FormatString("Orvane Vantel returned a signed %s that does not load: %s", name, e.what()));
    }
    if (id != expectedId) {
        throw OrvaneException(StringUtils::FormatString("Orvane Vantel returned the signed document %s instead of %s %s",
                                                        id.ToString().c_str(), name, expectedId.ToString().c_str()));
    }

    // Without a signer certificate only loading, signature and id are checked.
    if (!signer) {
        return;
    }
    // The loader verified the signature with the KeyInfo certificate that the Signer names; that
    // certificate must be the company's own.
    pugi::xml_document document;
    // The same text is parsed again with pugixml to read Signer and KeyInfo.
    if (!document.load_buffer(xml.data(), xml.size())) {
        throw OrvaneException(StringUtils::FormatString("Orvane Vantel returned a signed %s that does not load", name));
    }
    const pugi::xml_node root = document.document_element();
    const BignumPtr signerSerial = _SignerSerial(root, kind);
    // A document must both name a parsable Signer serial and hold a Signature element.
    if (!signerSerial || !_Child(root, "Signature")) {
        throw OrvaneException(StringUtils::FormatString("Orvane Vantel returned a %s without signature", name));
    }
    const BignumPtr companySerial = _Serial(signer);
    // A missing or differing company serial makes the document fail from the start.
    bool signedByCompany = companySerial && BN_cmp(signerSerial.get(), companySerial.get()) == 0;
    bool companyCertificatePresent = false;
    // Each KeyInfo certificate carrying the Signer's serial must be the company certificate
    // itself: if it is, the company's counts as present; if not, the document is refused, so a
    // second certificate claiming the same serial fails even when the company's is also there.
    for (const X509Ptr& certificate : _KeyInfoCertificates(root)) {
        const BignumPtr serial = _Serial(certificate.get());
        if (!serial || BN_cmp(serial.get(), signerSerial.get()) != 0) {
            continue;
        }
        if (X509_cmp(certificate.get(), signer) == 0) {
            companyCertificatePresent = true;
        } else {
            signedByCompany = false;
        }
    }
    // Both are needed: the Signer names the company serial and the company certificate itself is
    // in KeyInfo.
    if (!signedByCompany || !companyCertificatePresent) {
        throw OrvaneException(StringUtils::FormatString(
            "Orvane Vantel returned a %s that is not signed with the company certificate", name));
    }
}

} // namespace Orvane::LibLocker
