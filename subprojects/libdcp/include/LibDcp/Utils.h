#pragma once

#include <LibDcp/UserText.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <openssl/x509.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::CppUtils {
class Uuid;
class DateTime;
} // namespace Orvane::CppUtils

namespace Orvane::LibDcp {

// Element readers and writers shared by every document, plus the signature functions.
class Utils {
public:
    using X509SharedPtr = std::shared_ptr<X509>;

    // ---- Text conversion (UTF-8 on our side, UTF-16 in the XML library) ----
    // Text that cannot be converted throws InvalidParameterException, never an XML-library exception.
    static std::string ToUtf8(const XMLCh* text);
    static std::u16string FromUtf8(const std::string& text);

    // ---- Tree access: element nodes only, matched by local name (prefix ignored) ----
    static std::string GetLocalName(const xercesc::DOMNode* node);
    static xercesc::DOMElement* GetFirstChildElement(const xercesc::DOMNode* node, const char* name);
    static std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMNode* node, const char* name);
    // Like GetFirstChildElement, but a missing element throws NotFoundException "<name> element not found".
    static xercesc::DOMElement* GetRequiredChildElement(const xercesc::DOMNode* node, const char* name);
    // Concatenation of every text and CDATA child; empty optional when the element has none
    // (comments and processing instructions inside the element do not cut or change the value).
    static std::optional<std::string> GetElementText(const xercesc::DOMNode* node);
    // As GetElementText; a missing text throws InvalidOperationException "Element text doesn't exist".
    static std::string GetRequiredElementText(const xercesc::DOMNode* node);
    // The attribute's value as written in the document (schema defaults do not count); empty optional when
    // the element has no such attribute.
    static std::optional<std::string> GetAttributeValue(const xercesc::DOMNode* node, const char* name);
    // Namespace URI of the node, as UTF-8 (empty when it has none).
    static std::string GetNamespaceUri(const xercesc::DOMNode* node);

    // ---- Numbers read from element text ----
    // ASCII white space (space, tab, CR, LF, FF, VT), independent of the process locale.
    static bool IsWhiteSpace(char c);
    // The text without leading and trailing white space as above.
    static std::string TrimWhiteSpace(const std::string& text);
    // Decimal 32-bit signed, white space around it ignored; a text that is no such number throws
    // InvalidOperationException "Failed to convert string to integer", a number beyond 32 bits
    // OutOfRangeException.
    static std::int32_t ParseInt(const std::string& text);
    // Unsigned decimal: leading white space skipped, digits up to the first other character. No digit:
    // std::invalid_argument ("stoull", the text the documents' messages quote); beyond the type's range:
    // OutOfRangeException.
    static std::uint64_t ParseUnsigned64(const std::string& text);
    static std::uint32_t ParseUnsigned32(const std::string& text);

    // ---- Element readers ----
    static void ParseUserTextElement(const xercesc::DOMNode* element, UserText& value);
    static void ParseUserTextElement(const xercesc::DOMNode* element, std::optional<UserText>& value);
    static void ParseUriTextElement(const xercesc::DOMNode* element, UriText& value);
    static void ParseUriTextElement(const xercesc::DOMNode* element, std::optional<UriText>& value);
    static void ParseDateTimeElement(const xercesc::DOMNode* element, CppUtils::DateTime& value);
    static void ParseUuidElement(const xercesc::DOMNode* element, CppUtils::Uuid& value);
    static void ParseUuidElement(const xercesc::DOMNode* element, std::optional<CppUtils::Uuid>& value);

    // ---- Element writers ----
    static xercesc::DOMElement* AppendElement(xercesc::DOMNode* parent, const char* name);
    static xercesc::DOMElement* AppendTextElement(xercesc::DOMNode* parent, const char* name, const std::string& text);
    static void SetAttribute(xercesc::DOMElement* element, const char* name, const std::string& value);
    static void AppendUserTextElement(xercesc::DOMNode* parent, const char* name, const UserText& value);
    static void AppendUriTextElement(xercesc::DOMNode* parent, const char* name, const UriText& value);

    // ---- Signatures ----
    // Returns when the document names no Signer or its enveloped signature verifies with the certificate the
    // Signer names; otherwise throws SignatureFailureException "Signature verification failed due to %s".
    // signerInAuthenticatedPublic: the Signer sits under AuthenticatedPublic (KDM) instead of the root.
    static void VerifyDigitalSignature(const xercesc::DOMDocument* document, bool signerInAuthenticatedPublic);
    // Replaces the list with the certificates of the signature's KeyInfo; leaves it alone without KeyInfo.
    static void ParseSignatureNode(const xercesc::DOMNode* signature, std::vector<X509SharedPtr>& certificates);
};

} // namespace Orvane::LibDcp
