// Enveloped-signature verification of PKLs, CPLs and KDMs, and the certificates of a signature's KeyInfo.
#include <LibDcp/Utils.h>

#include <LibDcp/Exceptions.h>

#include "XmlLibraries.h"

#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <openssl/bn.h>
#include <openssl/objects.h>

#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoX509.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/enc/XSECKeyInfoResolverDefault.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include <algorithm>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

using namespace xercesc;

namespace Orvane::LibDcp {

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
// A distinguished name as a sorted list of (attribute OID, value) pairs, so that names written in any RDN
// order and with or without RFC 2253 escapes compare equal.
using DistinguishedName = std::vector<std::pair<std::string, std::string>>;

// The signer as the Signer element names it: the issuer as a sorted name list and the serial as an
// owned BIGNUM, both ready to compare against a certificate.
struct SignerIdentity {
    DistinguishedName issuer;
    BignumPtr serial{nullptr, &BN_free};
};

// Text that is all whitespace gives an empty string.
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
    // OBJ_obj2txt returns the full length even when it truncates, so the copy is capped at the
    // buffer less its terminator.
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
    // OpenSSL does not know the type here; marking it with "?" keeps unknown types comparable by
    // their text without clashing with a real OID.
    if (!object) {
        return "?" + name;
    }
    const std::string oid = _OidText(object);
    ASN1_OBJECT_free(object);
    return oid;
}

int _HexValue(char c)
{
    // Returns -1 for anything that is not a hex digit, which tells the escape handling to take the
    // next character literally.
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
    // Ends one attribute; a bare separator with no type and no value adds nothing, and an unquoted
    // value loses its surrounding spaces.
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
        // Before '=', a ',', ';' or '+' closes the pending pair, and any other character belongs
        // to the attribute type.
        if (!inValue) {
            if (c == '=') {
                inValue = true;
                // Spaces after '=' are skipped so that an opening quote can still be found.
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
        // "\2C" becomes ',' through the two hex digits, while "\," has no hex pair and keeps ','
        // itself; a backslash at the very end of the text is kept as it is.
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
            // Trace of CN="a,b" , O=x: the quoted text "a,b" is stored, the blank before the comma
            // is skipped, the comma is consumed, and O=x is then read as the next pair.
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
    // Gives the certificate's issuer the same sorted form as a parsed name, so the two compare
    // with ==; a value that cannot be converted to UTF-8 is kept as empty.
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
    // Accepts decimal digits with at most a leading minus: "0123" and "-5" pass, while "-", "12a"
    // and " " fail.
    bool valid = !digits.empty();
    for (std::size_t i = 0; valid && i < digits.size(); ++i) {
        valid = (digits[i] >= '0' && digits[i] <= '9') || (i == 0 && digits[i] == '-' && digits.size() > 1);
    }
    BIGNUM* number = nullptr;
    // BN_dec2bn returns how many characters it consumed, so anything short of the whole text is
    // refused.
    if (!valid || BN_dec2bn(&number, digits.c_str()) != static_cast<int>(digits.size())) {
        BN_free(number);
        throw CppUtils::InvalidOperationException("Failed to convert string to integer");
    }
    return BignumPtr(number, &BN_free);
}

SignerIdentity _ReadSigner(const DOMElement* signer, bool signerHoldsIssuerSerial)
{
    const DOMElement* issuerSerial = signer;
    // When the Signer holds the issuer and serial directly, they are read there; otherwise they
    // are read through X509Data/X509IssuerSerial.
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
    // Wrapped in PEM armour so that the Base64 text of X509Certificate can be read by the PEM
    // reader.
    return CppUtils::OpenSsl::OpenSslUtils::GetX509FromPem(pem);
}

// The KeyInfo certificate whose own issuer and serial number are those the Signer names.
CppUtils::OpenSsl::X509Ptr _FindSignerCertificate(const DOMElement* signature, const SignerIdentity& signer)
{
    // Returns null when there is no KeyInfo or no certificate matches; the first certificate
    // matching both serial and issuer wins.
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
                // An unreadable entry is skipped, so one bad certificate does not prevent the
                // others from being checked.
                continue; // not a certificate: it cannot be the signer's
            }
            const ASN1_INTEGER* serialNumber = X509_get0_serialNumber(certificate.get());
            BignumPtr serial(ASN1_INTEGER_to_BN(serialNumber, nullptr), &BN_free);
            // Serials are compared as numbers, so the decimal text in the Signer matches the
            // certificate's ASN.1 integer whatever its encoding.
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

// ---- The signature shape of D-Cinema documents ----
// The XML-security library follows whatever a signature asks for (manifests, objects, retrieval methods,
// references repeated at will, transforms of every kind) and some of that recurses without bound or costs a
// whole-document digest per reference. Only the shape the signed documents carry reaches it: an enveloped
// signature over the whole document (PKL, CPL) or the two references to AuthenticatedPublic and
// AuthenticatedPrivate (KDM), with the enveloped-signature and canonicalisation transforms.

const char* const ENVELOPED_SIGNATURE = "http://www.w3.org/2000/09/xmldsig#enveloped-signature";
// Canonicalisation algorithms accepted as transforms; a URI must match one of these strings
// exactly to pass.
const char* const CANONICALISATIONS[] = {
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315",
    "http://www.w3.org/TR/2001/REC-xml-c14n-20010315#WithComments",
    "http://www.w3.org/2001/10/xml-exc-c14n#",
    "http://www.w3.org/2001/10/xml-exc-c14n#WithComments",
    "http://www.w3.org/2006/12/xml-c14n11",
    "http://www.w3.org/2006/12/xml-c14n11#WithComments",
};
// Attribute names the library takes as identifiers.
const char* const ID_ATTRIBUTES[] = {"Id", "ID", "id"};

// Throws a plain runtime_error; VerifyDigitalSignature turns it into a SignatureFailureException.
[[noreturn]] void _Refuse(const std::string& reason)
{
    throw std::runtime_error(reason);
}

// Element children only, in document order; text, comments and other nodes are left out.
std::vector<const DOMElement*> _ChildElements(const DOMNode* node)
{
    std::vector<const DOMElement*> children;
    for (const DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE) {
            children.push_back(static_cast<const DOMElement*>(child));
        }
    }
    return children;
}

bool _IsCanonicalisation(const std::string& algorithm)
{
    return std::find(std::begin(CANONICALISATIONS), std::end(CANONICALISATIONS), algorithm) != std::end(CANONICALISATIONS);
}

// Elements of the document whose identifier attribute has the value (the tree is walked without recursion).
std::size_t _CountIdentified(const DOMDocument* document, const std::string& id)
{
    // Counts each element once even if several of its identifier attributes carry the value,
    // because the inner loop stops at the first match.
    std::size_t count = 0;
    const DOMNode* root = document->getDocumentElement();
    for (const DOMNode* node = root; node;) {
        if (node->getNodeType() == DOMNode::ELEMENT_NODE) {
            for (const char* name : ID_ATTRIBUTES) {
                const std::optional<std::string> value = Utils::GetAttributeValue(node, name);
                if (value && *value == id) {
                    ++count;
                    break;
                }
            }
        }
        // Pre-order walk: first down, otherwise to the next sibling, otherwise up until an
        // ancestor has one; reaching the root ends the walk.
        if (node->getFirstChild()) {
            node = node->getFirstChild();
            continue;
        }
        while (node && node != root && !node->getNextSibling()) {
            node = node->getParentNode();
        }
        node = node && node != root ? node->getNextSibling() : nullptr;
    }
    return count;
}

// What a KDM reference may point at: "#" and the identifier of the root's child of that name, when that
// identifier names nothing else in the document.
std::string _KdmPartUri(const DOMDocument* document, const char* part)
{
    // Returns an empty string when the part or its Id is missing or empty; _CheckShape never
    // matches an empty KDM entry, so such a part ends up reported as not signed.
    const DOMElement* element = Utils::GetFirstChildElement(document->getDocumentElement(), part);
    const std::optional<std::string> id = element ? Utils::GetAttributeValue(element, "Id") : std::nullopt;
    if (!id || id->empty()) {
        return std::string();
    }
    // The part carries this Id itself, so any count other than 1 means a second element shares it
    // and a reference could resolve to the wrong one.
    if (_CountIdentified(document, *id) != 1) {
        _Refuse("id " + *id + " is carried by more than one element");
    }
    return "#" + *id;
}

// The transforms of one reference; returns whether the enveloped-signature transform is among them.
bool _CheckTransforms(const DOMElement* reference)
{
    bool enveloped = false;
    // With no Transforms element, or an empty one, the result is false.
    const DOMElement* transforms = Utils::GetFirstChildElement(reference, "Transforms");
    if (!transforms) {
        return false;
    }
    for (const DOMElement* transform : _ChildElements(transforms)) {
        const std::string algorithm = Utils::GetAttributeValue(transform, "Algorithm").value_or(std::string());
        // Each child must be a Transform whose algorithm is the enveloped-signature one or a
        // listed canonicalisation; anything else is refused.
        if (Utils::GetLocalName(transform) != "Transform" || (algorithm != ENVELOPED_SIGNATURE && !_IsCanonicalisation(algorithm))) {
            _Refuse("unexpected transform " + algorithm);
        }
        enveloped = enveloped || algorithm == ENVELOPED_SIGNATURE;
    }
    return enveloped;
}

void _CheckKeyInfo(const DOMElement* keyInfo)
{
    // Only X509Data, KeyName and KeyValue may appear; any other KeyInfo child is refused before
    // the library could act on it.
    for (const DOMElement* child : _ChildElements(keyInfo)) {
        const std::string name = Utils::GetLocalName(child);
        if (name != "X509Data" && name != "KeyName" && name != "KeyValue") {
            _Refuse("unexpected " + name + " in KeyInfo");
        }
    }
}

// Refuses (std::runtime_error, made a SignatureFailureException by the caller) every signature that is not of
// the D-Cinema shape, before the library loads it.
void _CheckShape(const DOMDocument* document, const DOMElement* signature, bool kdm)
{
    const DOMElement* signedInfo = nullptr;
    // The first SignedInfo is kept; a second one falls through to the final branch and is refused
    // as unexpected.
    for (const DOMElement* child : _ChildElements(signature)) {
        const std::string name = Utils::GetLocalName(child);
        if (name == "SignedInfo" && !signedInfo) {
            signedInfo = child;
        } else if (name == "KeyInfo") {
            _CheckKeyInfo(child);
        } else if (name != "SignatureValue") {
            _Refuse("unexpected " + name + " in the signature");
        }
    }
    if (!signedInfo) {
        _Refuse("signature without SignedInfo");
    }

    // The references each document kind must carry, each exactly once.
    std::vector<std::pair<std::string, const char*>> expected;
    // A KDM needs exactly two references, "#" plus the Id of AuthenticatedPublic and of
    // AuthenticatedPrivate; a PKL or CPL needs exactly one, with the empty URI that covers the
    // whole document.
    if (kdm) {
        expected = {{_KdmPartUri(document, "AuthenticatedPublic"), "AuthenticatedPublic is not signed"},
                    {_KdmPartUri(document, "AuthenticatedPrivate"), "AuthenticatedPrivate is not signed"}};
    } else {
        expected = {{std::string(), "the document is not signed"}};
    }
    std::vector<bool> seen(expected.size(), false);
    for (const DOMElement* child : _ChildElements(signedInfo)) {
        const std::string name = Utils::GetLocalName(child);
        if (name == "CanonicalizationMethod" || name == "SignatureMethod") {
            continue;
        }
        if (name != "Reference") {
            _Refuse("unexpected " + name + " in SignedInfo");
        }
        // Any Type attribute is refused, which keeps out references to manifests and other typed
        // targets.
        if (const std::optional<std::string> type = Utils::GetAttributeValue(child, "Type")) {
            _Refuse("unexpected reference type " + *type);
        }
        const std::optional<std::string> uri = Utils::GetAttributeValue(child, "URI");
        if (!uri) {
            _Refuse("reference without URI");
        }
        // Only the empty URI or a same-document "#id" gets past this check.
        if (!uri->empty() && (*uri)[0] != '#') {
            // Nothing is ever fetched from files or the network.
            _Refuse("reference to " + *uri + " is outside the document");
        }
        const auto match = std::find_if(expected.begin(), expected.end(), [&](const auto& e) {
            // Within a KDM an empty expected entry stands for a missing part, so a URI "" must not
            // match it.
            return !(kdm && e.first.empty()) && e.first == *uri;
        });
        if (match == expected.end()) {
            _Refuse("reference to \"" + *uri + "\" is not accepted");
        }
        const std::size_t index = static_cast<std::size_t>(match - expected.begin());
        if (seen[index]) {
            _Refuse("reference to \"" + *uri + "\" is repeated");
        }
        seen[index] = true;
        // Only PKL and CPL references must carry the enveloped-signature transform; KDM references
        // point at parts that do not contain the signature.
        if (!_CheckTransforms(child) && !kdm) {
            _Refuse("reference to \"\" lacks the enveloped-signature transform");
        }
    }
    // Every expected reference must have appeared; the message names the first one that is
    // missing.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (!seen[i]) {
            _Refuse(expected[i].second);
        }
    }
}

// Gives each signature back to the provider that created it; as a unique_ptr deleter it also does
// so when verification throws.
struct SignatureDeleter {
    XSECProvider* provider;
    void operator()(DSIGSignature* signature) const { provider->releaseSignature(signature); }
};

void _Verify(const DOMDocument* constDocument, bool signerInAuthenticatedPublic)
{
    // The signature library works on a mutable DOM, hence the const_cast.
    DOMDocument* document = const_cast<DOMDocument*>(constDocument);
    const DOMElement* root = document->getDocumentElement();
    // A document with no root element, or one with no Signer, returns without any check.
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
    // The Signature is looked for only directly under the root, even when the Signer sits in
    // AuthenticatedPublic.
    const DOMElement* signatureElement = Utils::GetFirstChildElement(root, "Signature");
    if (!signatureElement) {
        throw std::runtime_error("signature not available, while signer is present");
    }
    // The signer is read and the signature's shape checked before the library loads anything, so a
    // refused shape never reaches it.
    const SignerIdentity identity = _ReadSigner(signer, signerInAuthenticatedPublic);
    _CheckShape(document, signatureElement, signerInAuthenticatedPublic);

    // The provider is declared before the signature pointer, so the signature is released while
    // its provider still exists.
    XSECProvider provider;
    XSECKeyInfoResolverDefault resolver;
    std::unique_ptr<DSIGSignature, SignatureDeleter> signature(
        provider.newSignatureFromDOM(document, const_cast<DOMElement*>(signatureElement)), SignatureDeleter{&provider});
    if (!signature) {
        throw std::runtime_error("signature not available, while signer is present");
    }
    signature->setKeyInfoResolver(&resolver);
    // References may name elements through their identifier attributes, with "ID" registered in
    // addition.
    signature->setIdByAttributeName(true);
    signature->registerIdAttributeName(u"ID");
    signature->load();

    // Only the KeyInfo certificate matching the Signer's issuer and serial supplies the key; other
    // embedded certificates are not used for verification.
    CppUtils::OpenSsl::X509Ptr certificate = _FindSignerCertificate(signatureElement, identity);
    if (!certificate) {
        throw std::runtime_error("signer certificate not found");
    }
    OpenSSLCryptoX509 cryptoCertificate(certificate.get());
    signature->setSigningKey(cryptoCertificate.clonePublicKey());
    // A false result carries the library's own error messages into the exception.
    if (!signature->verify()) {
        throw std::runtime_error(Utils::ToUtf8(signature->getErrMsgs()));
    }
}

} // namespace

// The XML libraries are set up before the first verification; every failure, whether from the
// library, its crypto layer or any std::exception, ends as a SignatureFailureException with one
// common message format.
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
    // Without a KeyInfo the vector is left unchanged; otherwise it is cleared and refilled.
    const DOMElement* keyInfo = GetFirstChildElement(signature, "KeyInfo");
    if (!keyInfo) {
        return;
    }
    certificates.clear();
    for (const DOMElement* x509Data : GetChildElements(keyInfo, "X509Data")) {
        // Only the first X509Certificate of each X509Data is taken; an X509Data without one is
        // skipped.
        const DOMElement* certificateElement = GetFirstChildElement(x509Data, "X509Certificate");
        if (!certificateElement) {
            continue;
        }
        // Unlike the signer search, a certificate that cannot be read here ends the call with the
        // reader's exception.
        CppUtils::OpenSsl::X509Ptr certificate = _ReadCertificate(certificateElement);
        // Ownership passes to the shared pointer, which frees the certificate with X509_free.
        certificates.emplace_back(certificate.release(), X509_free);
    }
}

} // namespace Orvane::LibDcp
