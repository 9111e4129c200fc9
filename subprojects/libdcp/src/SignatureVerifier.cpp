// Enveloped-signature verification of PKLs, CPLs and KDMs, and the certificates of a signature's KeyInfo.
#include <LibDcp/Utils.h>

#include <LibDcp/Exceptions.h>

#include "XmlLibraries.h"

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <openssl/bn.h>
#include <openssl/objects.h>

#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGReferenceList.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoX509.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECKeyInfoResolverDefault.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

using namespace xercesc;

namespace Orvane::LibDcp {

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// A distinguished name as a sorted list of (attribute OID, value) pairs, so that names written in any RDN
// order and with or without RFC 2253 escapes compare equal.
using DistinguishedName = std::vector<std::pair<std::string, std::string>>;

struct SignerIdentity {
    DistinguishedName issuer;
    BignumPtr serial{nullptr, &BN_free};
};

std::string _Trim(const std::string& text)
{
    const char* spaces = " \t\r\n\f\v";
    const std::size_t begin = text.find_first_not_of(spaces);
    if (begin == std::string::npos) {
        return std::string();
    }
    return text.substr(begin, text.find_last_not_of(spaces) - begin + 1);
}

std::string _OidText(const ASN1_OBJECT* object)
{
    char buffer[128];
    const int length = OBJ_obj2txt(buffer, sizeof(buffer), object, 1);
    return length > 0 ? std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(length), sizeof(buffer) - 1))
                      : std::string();
}

// Attribute type of an RFC 2253 name ("CN", "dnQualifier", "2.5.4.46") as a dotted OID.
std::string _AttributeOid(const std::string& type)
{
    std::string name = _Trim(type);
    if (name.size() > 4 && (name.compare(0, 4, "OID.") == 0 || name.compare(0, 4, "oid.") == 0)) {
        name = name.substr(4);
    }
    ASN1_OBJECT* object = OBJ_txt2obj(name.c_str(), 0);
    if (!object) {
        return "?" + name;
    }
    const std::string oid = _OidText(object);
    ASN1_OBJECT_free(object);
    return oid;
}

int _HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses an RFC 2253 distinguished name (escapes "\," "\+" "\\" and "\HH", quoted values).
DistinguishedName _ParseDistinguishedName(const std::string& text)
{
    DistinguishedName name;
    std::string type;
    std::string value;
    bool inValue = false;
    bool quoted = false;
    auto finish = [&] {
        if (!_Trim(type).empty() || !value.empty()) {
            name.emplace_back(_AttributeOid(type), quoted ? value : _Trim(value));
        }
        type.clear();
        value.clear();
        inValue = false;
        quoted = false;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inValue) {
            if (c == '=') {
                inValue = true;
                while (i + 1 < text.size() && text[i + 1] == ' ') {
                    ++i;
                }
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    quoted = true;
                    ++i;
                }
            } else if (c == ',' || c == ';' || c == '+') {
                finish();
            } else {
                type += c;
            }
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            const int high = _HexValue(text[i + 1]);
            const int low = i + 2 < text.size() ? _HexValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                value += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                value += text[++i];
            }
        } else if (quoted && c == '"') {
            quoted = false;
            // Keep the quoted text as written; what follows up to the separator is ignored.
            const std::string kept = value;
            while (i + 1 < text.size() && text[i + 1] != ',' && text[i + 1] != ';' && text[i + 1] != '+') {
                ++i;
            }
            value = kept;
            name.emplace_back(_AttributeOid(type), value);
            type.clear();
            value.clear();
            inValue = false;
            if (i + 1 < text.size()) {
                ++i;
            }
        } else if (!quoted && (c == ',' || c == ';' || c == '+')) {
            finish();
        } else {
            value += c;
        }
    }
    finish();
    std::sort(name.begin(), name.end());
    return name;
}

DistinguishedName _CertificateName(const X509_NAME* x509Name)
{
    DistinguishedName name;
    for (int i = 0; i < X509_NAME_entry_count(x509Name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(x509Name, i);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        std::string value;
        if (length >= 0 && utf8) {
            value.assign(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(length));
        }
        OPENSSL_free(utf8);
        name.emplace_back(_OidText(X509_NAME_ENTRY_get_object(entry)), value);
    }
    std::sort(name.begin(), name.end());
    return name;
}

BignumPtr _ParseSerial(const std::string& text)
{
    const std::string digits = _Trim(text);
    bool valid = !digits.empty();
    for (std::size_t i = 0; valid && i < digits.size(); ++i) {
        valid = (digits[i] >= '0' && digits[i] <= '9') || (i == 0 && digits[i] == '-' && digits.size() > 1);
    }
    BIGNUM* number = nullptr;
    if (!valid || BN_dec2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_free(number);
        throw CppUtils::InvalidOperationException("Failed to convert string to integer");
    }
    return BignumPtr(number, &BN_free);
}

SignerIdentity _ReadSigner(const DOMElement* signer, bool signerHoldsIssuerSerial)
{
    const DOMElement* issuerSerial = signer;
    if (!signerHoldsIssuerSerial) {
        const DOMElement* x509Data = Utils::GetRequiredChildElement(signer, "X509Data");
        issuerSerial = Utils::GetRequiredChildElement(x509Data, "X509IssuerSerial");
    }
    const DOMElement* serialElement = Utils::GetRequiredChildElement(issuerSerial, "X509SerialNumber");
    const DOMElement* issuerElement = Utils::GetRequiredChildElement(issuerSerial, "X509IssuerName");
    SignerIdentity identity;
    identity.serial = _ParseSerial(Utils::GetRequiredElementText(serialElement));
    identity.issuer = _ParseDistinguishedName(Utils::GetRequiredElementText(issuerElement));
    return identity;
}

CppUtils::OpenSsl::X509Ptr _ReadCertificate(const DOMElement* certificateElement)
{
    // Line breaks around the Base64 text (as some signing tools write it) would leave blank PEM lines.
    const std::string pem = "-----BEGIN CERTIFICATE-----\n" + _Trim(Utils::GetRequiredElementText(certificateElement)) +
                            "\n-----END CERTIFICATE-----";
    return CppUtils::OpenSsl::OpenSslUtils::GetX509FromPem(pem);
}

// The KeyInfo certificate whose own issuer and serial number are those the Signer names.
CppUtils::OpenSsl::X509Ptr _FindSignerCertificate(const DOMElement* signature, const SignerIdentity& signer)
{
    const DOMElement* keyInfo = Utils::GetFirstChildElement(signature, "KeyInfo");
    if (!keyInfo) {
        return nullptr;
    }
    for (const DOMElement* x509Data : Utils::GetChildElements(keyInfo, "X509Data")) {
        for (const DOMElement* certificateElement : Utils::GetChildElements(x509Data, "X509Certificate")) {
            CppUtils::OpenSsl::X509Ptr certificate;
            try {
                certificate = _ReadCertificate(certificateElement);
            } catch (const std::exception&) {
                continue; // not a certificate: it cannot be the signer's
            }
            const ASN1_INTEGER* serialNumber = X509_get0_serialNumber(certificate.get());
            BignumPtr serial(ASN1_INTEGER_to_BN(serialNumber, nullptr), &BN_free);
            if (!serial || BN_cmp(serial.get(), signer.serial.get()) != 0) {
                continue;
            }
            if (_CertificateName(X509_get_issuer_name(certificate.get())) != signer.issuer) {
                continue;
            }
            return certificate;
        }
    }
    return nullptr;
}

bool _IsSameDocumentUri(const XMLCh* uri)
{
    return !uri || uri[0] == 0 || uri[0] == u'#';
}

// Only references into this document are followed; nothing is fetched from files or the network.
void _CheckReferences(const DSIGReferenceList* references)
{
    if (!references) {
        return;
    }
    for (DSIGReferenceList::size_type i = 0; i < references->getSize(); ++i) {
        const DSIGReference* reference = references->item(i);
        if (!_IsSameDocumentUri(reference->getURI())) {
            throw std::runtime_error("reference to " + Utils::ToUtf8(reference->getURI()) +
                                     " is outside the document");
        }
        if (reference->isManifest()) {
            _CheckReferences(reference->getManifestReferenceList());
        }
    }
}

struct SignatureDeleter {
    XSECProvider* provider;
    void operator()(DSIGSignature* signature) const { provider->releaseSignature(signature); }
};

void _Verify(const DOMDocument* constDocument, bool signerInAuthenticatedPublic)
{
    DOMDocument* document = const_cast<DOMDocument*>(constDocument);
    const DOMElement* root = document->getDocumentElement();
    if (!root) {
        return;
    }
    const DOMElement* signerParent = root;
    if (signerInAuthenticatedPublic) {
        signerParent = Utils::GetRequiredChildElement(root, "AuthenticatedPublic");
    }
    const DOMElement* signer = Utils::GetFirstChildElement(signerParent, "Signer");
    if (!signer) {
        return;
    }
    const DOMElement* signatureElement = Utils::GetFirstChildElement(root, "Signature");
    if (!signatureElement) {
        throw std::runtime_error("signature not available, while signer is present");
    }
    const SignerIdentity identity = _ReadSigner(signer, signerInAuthenticatedPublic);

    XSECProvider provider;
    XSECKeyInfoResolverDefault resolver;
    std::unique_ptr<DSIGSignature, SignatureDeleter> signature(
        provider.newSignatureFromDOM(document, const_cast<DOMElement*>(signatureElement)), SignatureDeleter{&provider});
    if (!signature) {
        throw std::runtime_error("signature not available, while signer is present");
    }
    signature->setKeyInfoResolver(&resolver);
    signature->setIdByAttributeName(true);
    signature->registerIdAttributeName(u"ID");
    signature->load();
    _CheckReferences(signature->getReferenceList());

    CppUtils::OpenSsl::X509Ptr certificate = _FindSignerCertificate(signatureElement, identity);
    if (!certificate) {
        throw std::runtime_error("signer certificate not found");
    }
    OpenSSLCryptoX509 cryptoCertificate(certificate.get());
    signature->setSigningKey(cryptoCertificate.clonePublicKey());
    if (!signature->verify()) {
        throw std::runtime_error(Utils::ToUtf8(signature->getErrMsgs()));
    }
}

} // namespace

void Utils::VerifyDigitalSignature(const DOMDocument* document, bool signerInAuthenticatedPublic)
{
    EnsureXmlLibrariesInitialised();
    const char* const FORMAT = "Signature verification failed due to %s";
    try {
        _Verify(document, signerInAuthenticatedPublic);
    } catch (const XSECException& e) {
        throw SignatureFailureException(CppUtils::StringUtils::FormatString(FORMAT, ToUtf8(e.getMsg()).c_str()));
    } catch (const XSECCryptoException& e) {
        throw SignatureFailureException(CppUtils::StringUtils::FormatString(FORMAT, e.getMsg()));
    } catch (const std::exception& e) {
        throw SignatureFailureException(CppUtils::StringUtils::FormatString(FORMAT, e.what()));
    }
}

void Utils::ParseSignatureNode(const DOMNode* signature, std::vector<X509SharedPtr>& certificates)
{
    const DOMElement* keyInfo = GetFirstChildElement(signature, "KeyInfo");
    if (!keyInfo) {
        return;
    }
    certificates.clear();
    for (const DOMElement* x509Data : GetChildElements(keyInfo, "X509Data")) {
        const DOMElement* certificateElement = GetFirstChildElement(x509Data, "X509Certificate");
        if (!certificateElement) {
            continue;
        }
        CppUtils::OpenSsl::X509Ptr certificate = _ReadCertificate(certificateElement);
        certificates.emplace_back(certificate.release(), X509_free);
    }
}

} // namespace Orvane::LibDcp
