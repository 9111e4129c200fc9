/*
 * Converts between Xerces UTF-16 strings and UTF-8, looks up and builds DOM elements, and parses
 * numbers and typed element texts for the DCP documents. Lookups match only direct children, by
 * the part of the node name after any prefix; element text is the concatenation of its text and
 * CDATA children. Parsers for optional targets first reset the optional to a default, then fill it
 * like the plain overload. Writing helpers create elements without a namespace from the parent's
 * owner document, converting each name and value from UTF-8.
 */
#include <LibDcp/Utils.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/TransService.hpp>
#include <xercesc/util/XMLException.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

using namespace xercesc;

namespace Orvane::LibDcp {

namespace {

const char* const ELEMENT_TEXT_MISSING = "Element text doesn't exist";

} // namespace

// Null and empty input both give an empty string; transcoding errors from Xerces become
// InvalidParameterException.
std::string Utils::ToUtf8(const XMLCh* text)
{
    if (!text || !*text) {
        return std::string();
    }
    try {
        TranscodeToStr utf8(text, "UTF-8");
        return std::string(reinterpret_cast<const char*>(utf8.str()), utf8.length());
    } catch (const XMLException&) {
        throw CppUtils::InvalidParameterException("Text cannot be converted to UTF-8");
    }
}

// An empty input returns early without calling the transcoder; invalid UTF-8 surfaces as
// InvalidParameterException.
std::u16string Utils::FromUtf8(const std::string& text)
{
    if (text.empty()) {
        return std::u16string();
    }
    try {
        TranscodeFromStr utf16(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "UTF-8");
        return std::u16string(reinterpret_cast<const char16_t*>(utf16.str()), utf16.length());
    } catch (const XMLException&) {
        throw CppUtils::InvalidParameterException("Text is not valid UTF-8");
    }
}

// Drops everything up to the first colon, so "ds:Signature" gives "Signature" and the prefix plays
// no part when matching names.
std::string Utils::GetLocalName(const DOMNode* node)
{
    const std::string name = ToUtf8(node->getNodeName());
    const std::size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Returns the first matching direct child in document order, or null; grandchildren are not
// searched.
DOMElement* Utils::GetFirstChildElement(const DOMNode* node, const char* name)
{
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && GetLocalName(child) == name) {
            return static_cast<DOMElement*>(child);
        }
    }
    return nullptr;
}

std::vector<DOMElement*> Utils::GetChildElements(const DOMNode* node, const char* name)
{
    std::vector<DOMElement*> result;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE && GetLocalName(child) == name) {
            result.push_back(static_cast<DOMElement*>(child));
        }
    }
    return result;
}

DOMElement* Utils::GetRequiredChildElement(const DOMNode* node, const char* name)
{
    DOMElement* element = GetFirstChildElement(node, name);
    if (!element) {
        throw CppUtils::NotFoundException(std::string(name) + " element not found");
    }
    return element;
}

// Gives nullopt when the node has no text or CDATA child, and otherwise joins all of them in
// order, so text "a", a comment and CDATA "b" give "ab"; whitespace is kept.
std::optional<std::string> Utils::GetElementText(const DOMNode* node)
{
    std::optional<std::string> text;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        const auto type = child->getNodeType();
        if (type == DOMNode::TEXT_NODE || type == DOMNode::CDATA_SECTION_NODE) {
            text = text.value_or(std::string()) + ToUtf8(child->getNodeValue());
        }
    }
    return text;
}

std::string Utils::GetRequiredElementText(const DOMNode* node)
{
    std::optional<std::string> text = GetElementText(node);
    if (!text) {
        throw CppUtils::InvalidOperationException(ELEMENT_TEXT_MISSING);
    }
    return *text;
}

std::optional<std::string> Utils::GetAttributeValue(const DOMNode* node, const char* name)
{
    // Nodes other than elements have no attribute map, so the value is reported absent.
    const DOMNamedNodeMap* attributes = node->getAttributes();
    if (!attributes) {
        return std::nullopt;
    }
    // The name is matched as written, prefix included, which is how "xml:lang" is found.
    const std::u16string wideName = FromUtf8(name);
    const DOMNode* attribute = attributes->getNamedItem(reinterpret_cast<const XMLCh*>(wideName.c_str()));
    // Values the schema supplies by default were not written in the document and are not read.
    if (!attribute || !static_cast<const DOMAttr*>(attribute)->getSpecified()) {
        return std::nullopt;
    }
    return ToUtf8(attribute->getNodeValue());
}

std::string Utils::GetNamespaceUri(const DOMNode* node)
{
    return ToUtf8(node->getNamespaceURI());
}

bool Utils::IsWhiteSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// An empty or all-whitespace string trims to empty because begin meets end.
std::string Utils::TrimWhiteSpace(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsWhiteSpace(text[begin])) {
        ++begin;
    }
    while (end > begin && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// Accepts surrounding whitespace and one leading sign followed only by digits: "  +42 " gives 42,
// while "", "-" and "4 2" throw InvalidOperationException.
std::int32_t Utils::ParseInt(const std::string& text)
{
    const std::string trimmed = TrimWhiteSpace(text);
    std::size_t digitsFrom = (!trimmed.empty() && (trimmed[0] == '-' || trimmed[0] == '+')) ? 1 : 0;
    bool valid = trimmed.size() > digitsFrom;
    for (std::size_t i = digitsFrom; valid && i < trimmed.size(); ++i) {
        valid = trimmed[i] >= '0' && trimmed[i] <= '9';
    }
    if (!valid) {
        throw CppUtils::InvalidOperationException("Failed to convert string to integer");
    }
    // errno is cleared because strtoll only sets it on failure; ERANGE beyond long long and values
    // outside int32, such as "3000000000", both become OutOfRangeException.
    errno = 0;
    const long long value = std::strtoll(trimmed.c_str(), nullptr, 10);
    if (errno != 0 || value < INT32_MIN || value > INT32_MAX) {
        throw CppUtils::OutOfRangeException("Number beyond 32 bits");
    }
    return static_cast<std::int32_t>(value);
}

// Skips leading whitespace, requires a digit next, so a sign is rejected with
// std::invalid_argument, and stops at the first non-digit, so "12abc" gives 12.
std::uint64_t Utils::ParseUnsigned64(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i])) {
        ++i;
    }
    if (i == text.size() || text[i] < '0' || text[i] > '9') {
        throw std::invalid_argument("stoull");
    }
    std::uint64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const std::uint64_t digit = static_cast<std::uint64_t>(text[i] - '0');
        // Checked before multiplying: with value 1844674407370955161, digit 5 passes and gives
        // UINT64_MAX, while digit 6 exceeds (UINT64_MAX - 6) / 10 = 1844674407370955160 and
        // throws.
        if (value > (UINT64_MAX - digit) / 10) {
            throw CppUtils::OutOfRangeException("Number beyond 64 bits");
        }
        value = value * 10 + digit;
    }
    return value;
}

// Every ParseUnsigned64 rule applies; 4294967296 parses as 64 bits and is then rejected.
std::uint32_t Utils::ParseUnsigned32(const std::string& text)
{
    const std::uint64_t value = ParseUnsigned64(text);
    if (value > UINT32_MAX) {
        throw CppUtils::OutOfRangeException("Number beyond 32 bits");
    }
    return static_cast<std::uint32_t>(value);
}

// An element without text leaves value untouched, language included; the language attribute is
// only taken together with text.
void Utils::ParseUserTextElement(const DOMNode* element, UserText& value)
{
    const std::optional<std::string> text = GetElementText(element);
    if (!text) {
        return;
    }
    value.text = *text;
    if (std::optional<std::string> language = GetAttributeValue(element, "language")) {
        value.language = std::move(language);
    }
}

// The optional is engaged even when the element has no text, leaving an empty UserText.
void Utils::ParseUserTextElement(const DOMNode* element, std::optional<UserText>& value)
{
    value = UserText();
    ParseUserTextElement(element, *value);
}

// Unlike user text, missing text throws here, and scope keeps its previous value when the
// attribute is absent.
void Utils::ParseUriTextElement(const DOMNode* element, UriText& value)
{
    value.text = GetRequiredElementText(element);
    if (std::optional<std::string> scope = GetAttributeValue(element, "scope")) {
        value.scope = std::move(scope);
    }
}

void Utils::ParseUriTextElement(const DOMNode* element, std::optional<UriText>& value)
{
    value = UriText();
    ParseUriTextElement(element, *value);
}

// The text must suit the CppUtils::DateTime string constructor; missing text throws before it is
// called.
void Utils::ParseDateTimeElement(const DOMNode* element, CppUtils::DateTime& value)
{
    value = CppUtils::DateTime(GetRequiredElementText(element));
}

void Utils::ParseUuidElement(const DOMNode* element, CppUtils::Uuid& value)
{
    value = CppUtils::Uuid(GetRequiredElementText(element));
}

void Utils::ParseUuidElement(const DOMNode* element, std::optional<CppUtils::Uuid>& value)
{
    value = CppUtils::Uuid(GetRequiredElementText(element));
}

// Accepts the document node itself as parent, which then serves as its own owner document; the
// element is created without a namespace.
DOMElement* Utils::AppendElement(DOMNode* parent, const char* name)
{
    DOMDocument* document = parent->getNodeType() == DOMNode::DOCUMENT_NODE ? static_cast<DOMDocument*>(parent)
                                                                             : parent->getOwnerDocument();
    const std::u16string wideName = FromUtf8(name);
    DOMElement* element = document->createElement(reinterpret_cast<const XMLCh*>(wideName.c_str()));
    parent->appendChild(element);
    return element;
}

DOMElement* Utils::AppendTextElement(DOMNode* parent, const char* name, const std::string& text)
{
    DOMElement* element = AppendElement(parent, name);
    const std::u16string wideText = FromUtf8(text);
    element->appendChild(element->getOwnerDocument()->createTextNode(reinterpret_cast<const XMLCh*>(wideText.c_str())));
    return element;
}

void Utils::SetAttribute(DOMElement* element, const char* name, const std::string& value)
{
    const std::u16string wideName = FromUtf8(name);
    const std::u16string wideValue = FromUtf8(value);
    element->setAttribute(reinterpret_cast<const XMLCh*>(wideName.c_str()), reinterpret_cast<const XMLCh*>(wideValue.c_str()));
}

// Writes only the SMPTE "language" attribute; Interop xml:lang is handled by UserTextXml::Append.
void Utils::AppendUserTextElement(DOMNode* parent, const char* name, const UserText& value)
{
    DOMElement* element = AppendTextElement(parent, name, value.text);
    if (value.language) {
        SetAttribute(element, "language", *value.language);
    }
}

void Utils::AppendUriTextElement(DOMNode* parent, const char* name, const UriText& value)
{
    DOMElement* element = AppendTextElement(parent, name, value.text);
    if (value.scope) {
        SetAttribute(element, "scope", *value.scope);
    }
}

} // namespace Orvane::LibDcp
