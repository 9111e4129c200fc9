/*
 * Loads an RSA private key and a PEM certificate chain once, orders the chain from the key's own
 * certificate up through its issuers, and signs CPL, PKL and KDM XML with Xerces and Apache XML
 * Security. Sign parses the text, finds the kind and UUID from the root element and its Id or
 * MessageId, and rewrites the Signer element. It then builds an enveloped signature over the whole
 * document for CPLs and PKLs, or over the two Authenticated parts by Id for KDMs, attaches every
 * chain certificate, signs, and serializes to UTF-8. Sign holds the signer's mutex for the whole
 * job; the static Identify takes no lock.
 */
#include "XmlSigner.h"

#include "ClientXml.h"
#include "OpenSslHandles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLString.hpp>

#include <xsec/dsig/DSIGConstants.hpp>
#include <xsec/dsig/DSIGKeyInfoX509.hpp>
#include <xsec/dsig/DSIGReference.hpp>
#include <xsec/dsig/DSIGSignature.hpp>
#include <xsec/enc/OpenSSL/OpenSSLCryptoKeyRSA.hpp>
#include <xsec/enc/XSECCryptoException.hpp>
#include <xsec/framework/XSECException.hpp>
#include <xsec/framework/XSECProvider.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace Orvane::StandIn {

using namespace xercesc;

namespace {


// The XML Signature namespace, and the namespace reserved for xmlns declarations, which
// setAttributeNS needs when a prefix is declared on the root.
const char* const DSIG_NS = "http://www.w3.org/2000/09/xmldsig#";
const char* const XMLNS_NS = "http://www.w3.org/2000/xmlns/";

// Xerces text in and out.
class XStr {
public:
    explicit XStr(const std::string& text) : _text(XMLString::transcode(text.c_str())) {}
    ~XStr() { XMLString::release(&_text); }
    // Copying is deleted so that each transcoded buffer is released exactly once, by the
    // destructor.
    XStr(const XStr&) = delete;
    XStr& operator=(const XStr&) = delete;
    operator const XMLCh*() const { return _text; }

private:
    XMLCh* _text;
};

// Reads the whole file as bytes; a file that cannot be opened throws runtime_error naming the
// path.
std::string _ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw std::runtime_error("Cannot read " + path);
    }
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Parses the first PEM private key in the text; text holding no key throws, so callers never get a
// null key.
PkeyPtr _ReadKey(const std::string& pem) {
    PkeyPtr key(PEM_read_bio_PrivateKey(MemoryBioReading(pem).get(), nullptr, nullptr, nullptr), &EVP_PKEY_free);
    if (!key) {
        throw std::runtime_error("The signing key is not a PEM private key");
    }
    return key;
}

// Reads certificates in file order until PEM_read_bio_X509 returns null, at the end of the text or
// at the first block it cannot parse; text with no certificate gives an empty vector.
std::vector<X509Ptr> _ReadCertificates(const std::string& pem) {
    std::vector<X509Ptr> certificates;
    const BioPtr bio = MemoryBioReading(pem);
    while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        certificates.emplace_back(certificate, &X509_free);
    }
    return certificates;
}

// RFC 2253 order puts the most specific name part first, with parts separated by commas.
std::string _NameText(X509_NAME* name) {
    const BioPtr bio = NewMemoryBio();
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253);
    return MemoryBioText(bio.get());
}

// Goes through a BIGNUM to print the serial in decimal, so serial 0x1F becomes "31".
std::string _SerialText(X509* certificate) {
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get_serialNumber(certificate), nullptr);
    char* decimal = BN_bn2dec(number);
    std::string text(decimal);
    OPENSSL_free(decimal);
    BN_free(number);
    return text;
}

std::string _Pem(X509* certificate) {
    const BioPtr bio = NewMemoryBio();
    PEM_write_bio_X509(bio.get(), certificate);
    return MemoryBioText(bio.get());
}

// Keeps only the base64 lines of the PEM, dropping the "-----" armour lines, and removes the last
// newline, so a BEGIN line, two body lines and an END line give the two body lines joined by one
// "\n".
std::string _Base64Der(X509* certificate) {
    std::string pem = _Pem(certificate);
    std::string body;
    std::istringstream lines(pem);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("-----", 0) != 0) {
            body += line + "\n";
        }
    }
    if (!body.empty()) {
        body.pop_back();
    }
    return body;
}

// Matches on local name only, ignoring the namespace. A null parent gives null, which lets callers
// chain lookups such as AuthenticatedPublic then MessageId and test the results once.
DOMElement* _FirstChild(DOMNode* parent, const std::string& localName) {
    for (DOMNode* child = parent ? parent->getFirstChild() : nullptr; child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && NarrowXml(child->getLocalName()) == localName) {
            return static_cast<DOMElement*>(child);
        }
    }
    return nullptr;
}

// Removes every child element of that local name (and namespace, when given).
void _RemoveChildren(DOMElement* parent, const std::string& localName, const std::string& ns = "") {
    for (DOMNode* child = parent->getFirstChild(); child;) {
        // The next sibling is taken before removal because removeChild detaches the child and
        // release frees it.
        DOMNode* next = child->getNextSibling();
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && NarrowXml(child->getLocalName()) == localName &&
            (ns.empty() || NarrowXml(child->getNamespaceURI()) == ns)) {
            parent->removeChild(child)->release();
        }
        child = next;
    }
}

// Trims whitespace, strips a leading "urn:uuid:" and lower-cases the rest. The result must be 36
// characters, with hyphens at 8, 13, 18 and 23 and hex digits elsewhere, so
// "urn:uuid:ABCDEF01-2345-6789-ABCD-EF0123456789" becomes "abcdef01-2345-6789-abcd-ef0123456789".
// Blank text trims to empty and fails. The error message quotes the text as given.
std::string _UuidOf(const std::string& text, const std::string& what) {
    std::string id = text;
    id.erase(0, id.find_first_not_of(" \t\r\n"));
    id.erase(id.find_last_not_of(" \t\r\n") + 1);
    if (id.rfind("urn:uuid:", 0) == 0) {
        id = id.substr(9);
    }
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    bool valid = id.size() == 36;
    for (size_t i = 0; valid && i < id.size(); ++i) {
        valid = (i == 8 || i == 13 || i == 18 || i == 23) ? id[i] == '-' : std::isxdigit(static_cast<unsigned char>(id[i])) != 0;
    }
    if (!valid) {
        throw std::invalid_argument(what + " is not a UUID: " + text);
    }
    return id;
}

// Writes an XML declaration and UTF-8 into a memory buffer. The serializer and output are released
// before the result is checked, so a failed write does not leak them.
std::string _Serialize(DOMDocument* document) {
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(XStr("LS"));
    DOMLSSerializer* serializer = static_cast<DOMImplementationLS*>(implementation)->createLSSerializer();
    DOMLSOutput* output = static_cast<DOMImplementationLS*>(implementation)->createLSOutput();
    MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(XStr("UTF-8"));
    serializer->getDomConfig()->setParameter(XMLUni::fgDOMXMLDeclaration, true);
    bool written = serializer->write(document, output);
    output->release();
    serializer->release();
    if (!written) {
        throw std::runtime_error("The signed document could not be written");
    }
    return std::string(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
}

} // namespace

// Keeps the key as PEM text so each Sign parses its own key object.
XmlSigner::XmlSigner(const std::string& certsDir) {
    _keyPem = _ReadFile(certsDir + "/leaf.key");
    PkeyPtr key = _ReadKey(_keyPem);
    if (EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
        throw std::runtime_error("The signing key must be an RSA key");
    }
    auto certificates = _ReadCertificates(_ReadFile(certsDir + "/chain.pem"));
    // The leaf is the certificate of our key; each next one issued the one before.
    X509* current = nullptr;
    for (auto& certificate : certificates) {
        // If several certificates match the key, the last one in the file becomes the leaf.
        if (X509_check_private_key(certificate.get(), key.get()) == 1) {
            current = certificate.get();
        }
    }
    if (!current) {
        throw std::runtime_error("chain.pem holds no certificate for leaf.key");
    }
    // Walks from the leaf up to its issuers, so a file holding root, intermediate and leaf gives
    // _chain as leaf, intermediate, root. The walk stops at a self-signed certificate or when no
    // issuer is found. The size bound ends it if names form a cycle.
    while (current && _chain.size() < certificates.size()) {
        _chain.push_back({_NameText(X509_get_issuer_name(current)), _SerialText(current), _Base64Der(current)});
        _chainPem += _Pem(current);
        X509* issuer = nullptr;
        if (X509_NAME_cmp(X509_get_issuer_name(current), X509_get_subject_name(current)) != 0) {
            for (auto& candidate : certificates) {
                // Issuers are matched by subject name only; if several share it, the last one
                // wins.
                if (X509_NAME_cmp(X509_get_subject_name(candidate.get()), X509_get_issuer_name(current)) == 0) {
                    issuer = candidate.get();
                }
            }
        }
        current = issuer;
    }
}

XmlSigner::~XmlSigner() = default;

std::string XmlSigner::KindName(Kind kind) {
    switch (kind) {
    case Kind::Cpl: return "CPL";
    case Kind::Pkl: return "PKL";
    case Kind::Kdm: return "KDM";
    }
    // Reached only for a value outside the three enumerators.
    return "";
}

namespace {

// Parses without validation, external entities or DTDs; the parser keeps the document.
DOMDocument* _Parse(XercesDOMParser& parser, const std::string& xml) {
    // A parse with no document element throws invalid_argument here, so callers can use the root
    // without a null check.
    DOMDocument* document = ParseClientXml(parser, xml, "document", "Invalid XML", true);
    if (!document || !document->getDocumentElement()) {
        throw std::invalid_argument("Invalid XML: no document element");
    }
    return document;
}

// Only the root's local name decides the kind, not its namespace, so SMPTE and Interop documents
// are both accepted. A KDM also needs AuthenticatedPrivate even though only MessageId is read.
XmlSigner::Identity _Identify(DOMElement* root) {
    std::string rootName = NarrowXml(root->getLocalName());
    XmlSigner::Identity identity{};
    if (rootName == "CompositionPlaylist" || rootName == "PackingList") {
        identity.kind = rootName == "CompositionPlaylist" ? XmlSigner::Kind::Cpl : XmlSigner::Kind::Pkl;
        DOMElement* id = _FirstChild(root, "Id");
        if (!id) {
            throw std::invalid_argument(rootName + " without Id");
        }
        identity.id = _UuidOf(NarrowXml(id->getTextContent()), "Id");
    } else if (rootName == "DCinemaSecurityMessage") {
        identity.kind = XmlSigner::Kind::Kdm;
        DOMElement* authenticatedPublic = _FirstChild(root, "AuthenticatedPublic");
        DOMElement* messageId = _FirstChild(authenticatedPublic, "MessageId");
        if (!authenticatedPublic || !_FirstChild(root, "AuthenticatedPrivate") || !messageId) {
            throw std::invalid_argument("KDM without AuthenticatedPublic, AuthenticatedPrivate or MessageId");
        }
        identity.id = _UuidOf(NarrowXml(messageId->getTextContent()), "MessageId");
    } else {
        throw std::invalid_argument("Not a CPL, PKL or KDM: " + rootName);
    }
    return identity;
}

} // namespace

XmlSigner::Identity XmlSigner::Identify(const std::string& xml) {
    XercesDOMParser parser;
    // The parser owns the document and frees it when it goes out of scope; the returned identity
    // holds only copied strings.
    return _Identify(_Parse(parser, xml)->getDocumentElement());
}

XmlSigner::SignedDocument XmlSigner::Sign(const std::string& xml) const {
    std::lock_guard<std::mutex> lock(_mutex);
    XercesDOMParser parser;
    DOMDocument* document = _Parse(parser, xml);
    DOMElement* root = document->getDocumentElement();
    std::string rootNs = NarrowXml(root->getNamespaceURI());
    // Any root namespace under the SMPTE registry counts as SMPTE and gets RSA-SHA256; every other
    // namespace is treated as Interop and gets RSA-SHA1.
    bool smpte = rootNs.rfind("http://www.smpte-ra.org/", 0) == 0;
    Identity identity = _Identify(root);
    SignedDocument result{identity.kind, identity.id, ""};
    DOMElement* authenticatedPublic = _FirstChild(root, "AuthenticatedPublic");
    DOMElement* authenticatedPrivate = _FirstChild(root, "AuthenticatedPrivate");

    // The signature names the chain under the prefix the document already uses, else under "ds".
    std::string prefix = NarrowXml(root->lookupPrefix(XStr(DSIG_NS)));
    if (prefix.empty()) {
        prefix = "ds";
        // When "ds" is already bound to another namespace, a separate prefix is used so that
        // existing elements keep their meaning.
        if (!NarrowXml(root->lookupNamespaceURI(XStr(prefix))).empty()) {
            prefix = "dsig-standin";
        }
        root->setAttributeNS(XStr(XMLNS_NS), XStr("xmlns:" + prefix), XStr(DSIG_NS));
    }
    // The constructor only succeeds with a leaf in _chain, so front() is not empty.
    const Certificate& leaf = _chain.front();
    auto dsElement = [&](const std::string& name, const std::string& text = "") {
        DOMElement* element = document->createElementNS(XStr(DSIG_NS), XStr(prefix + ":" + name));
        if (!text.empty()) {
            element->appendChild(document->createTextNode(XStr(text)));
        }
        return element;
    };

    // An earlier signature is replaced.
    _RemoveChildren(root, "Signature", DSIG_NS);
    // A KDM keeps an existing Signer where it is. A new one goes before RequiredExtensions, else
    // before NonCriticalExtensions, else at the end, because insertBefore with null appends. Its
    // old contents are then cleared.
    if (result.kind == Kind::Kdm) {
        DOMElement* signer = _FirstChild(authenticatedPublic, "Signer");
        if (!signer) {
            signer = document->createElementNS(XStr(rootNs), XStr("Signer"));
            DOMElement* before = _FirstChild(authenticatedPublic, "RequiredExtensions");
            if (!before) before = _FirstChild(authenticatedPublic, "NonCriticalExtensions");
            authenticatedPublic->insertBefore(signer, before);
        }
        while (signer->getFirstChild()) {
            signer->removeChild(signer->getFirstChild())->release();
        }
        signer->appendChild(dsElement("X509IssuerName", leaf.issuerName));
        signer->appendChild(dsElement("X509SerialNumber", leaf.serialNumber));
    } else {
        // CPLs and PKLs drop every Signer child in any namespace and get a fresh one appended at
        // the end, so the Signer comes just before the signature appended later.
        _RemoveChildren(root, "Signer");
        DOMElement* signer = document->createElementNS(XStr(rootNs), XStr("Signer"));
        DOMElement* data = dsElement("X509Data");
        DOMElement* issuerSerial = dsElement("X509IssuerSerial");
        issuerSerial->appendChild(dsElement("X509IssuerName", leaf.issuerName));
        issuerSerial->appendChild(dsElement("X509SerialNumber", leaf.serialNumber));
        data->appendChild(issuerSerial);
        signer->appendChild(data);
        root->appendChild(signer);
        root->appendChild(document->createTextNode(XStr("\n")));
    }

    // The provider creates the signature, and every path below releases it through the provider,
    // including the error paths.
    XSECProvider provider;
    DSIGSignature* signature = provider.newSignature();
    try {
        signature->setDSIGNSPrefix(XStr(prefix));
        // As D-Cinema signers do: CPLs and PKLs with inclusive canonicalization and SHA-1 references, KDMs with
        // comments kept and, in SMPTE form, SHA-256 references.
        const bool kdm = result.kind == Kind::Kdm;
        DOMElement* signatureElement = signature->createBlankSignature(
            document, kdm ? DSIGConstants::s_unicodeStrURIC14N_COM : DSIGConstants::s_unicodeStrURIC14N_NOC,
            smpte ? DSIGConstants::s_unicodeStrURIRSA_SHA256 : DSIGConstants::s_unicodeStrURIRSA_SHA1);
        root->appendChild(signatureElement);
        root->appendChild(document->createTextNode(XStr("\n")));
        // SHA-256 digests are used only for SMPTE KDMs. A SMPTE CPL therefore gets an RSA-SHA256
        // signature method with SHA-1 reference digests.
        const XMLCh* digest =
            smpte && kdm ? DSIGConstants::s_unicodeStrURISHA256 : DSIGConstants::s_unicodeStrURISHA1;
        if (result.kind == Kind::Kdm) {
            // KDM references point at the two parts by "#Id". Marking each Id attribute as an ID
            // lets the library resolve them. A part without Id throws invalid_argument, which the
            // catch-all below rethrows after releasing the signature.
            signature->setIdByAttributeName(true);
            signature->registerIdAttributeName(XStr("Id"));
            for (DOMElement* part : {authenticatedPublic, authenticatedPrivate}) {
                std::string id = NarrowXml(part->getAttribute(XStr("Id")));
                if (id.empty()) {
                    throw std::invalid_argument(NarrowXml(part->getLocalName()) + " without Id");
                }
                part->setIdAttribute(XStr("Id"), true);
                signature->createReference(XStr("#" + id), digest);
            }
        } else {
            // The empty URI references the whole document, and the enveloped transform leaves the
            // signature itself out of the digest.
            signature->createReference(XStr(""), digest)->appendEnvelopedSignatureTransform();
        }
        // Each certificate in chain order, leaf first, gets its own X509Data with its issuer,
        // serial and base64 DER.
        for (const auto& certificate : _chain) {
            DSIGKeyInfoX509* keyInfo = signature->appendX509Data();
            keyInfo->setX509IssuerSerial(XStr(certificate.issuerName), XStr(certificate.serialNumber));
            keyInfo->appendX509Certificate(XStr(certificate.base64Der));
        }
        PkeyPtr key = _ReadKey(_keyPem);
        signature->setSigningKey(new OpenSSLCryptoKeyRSA(key.get()));
        signature->sign();
    } catch (const XSECException& e) {
        provider.releaseSignature(signature);
        throw std::runtime_error("Signing failed: " + NarrowXml(e.getMsg()));
    } catch (const XSECCryptoException& e) {
        provider.releaseSignature(signature);
        throw std::runtime_error(std::string("Signing failed: ") + e.getMsg());
    } catch (...) {
        provider.releaseSignature(signature);
        throw;
    }
    provider.releaseSignature(signature);
    // Serialized after the signature is released; the document itself still belongs to the parser.
    result.xml = _Serialize(document);
    return result;
}

} // namespace Orvane::StandIn
