#pragma once

#include <xercesc/dom/DOMElement.hpp>
#include <xercesc/dom/DOMNode.hpp>

#include <string>
#include <vector>

namespace Orvane::CppUtils::Xerces {

// Lookups by local name (the node name after its first ":"), text values, element creation and
// indentation of DOM trees. Null node or name arguments are programming errors and stop the process.
class DomNodeUtils {
public:
    // The node's local name, pointing into the node's own name; null when the node has no name.
    static const XMLCh* GetName(const xercesc::DOMNode* node);

    static bool IsNameEquals(const xercesc::DOMNode* node, const char* name);
    static bool IsNameEquals(const xercesc::DOMNode* node, const XMLCh* name);

    // The value of the node's first child, whatever its type; null when the node has no child.
    // Prefer GetElementText for element values: a leading comment makes this null.
    static const XMLCh* GetTextValue(const xercesc::DOMNode* node);

    // Every text and CDATA child of the element joined in document order (comments and processing
    // instructions skipped, child elements not entered); empty when there is none.
    static std::u16string GetElementText(const xercesc::DOMNode* node);
    // GetElementText as UTF-8.
    static std::string GetElementTextUtf8(const xercesc::DOMNode* node);

    static xercesc::DOMNode* GetAttribute(const xercesc::DOMNode* node, const char* attributeName);
    static xercesc::DOMNode* GetAttribute(const xercesc::DOMNode* node, const XMLCh* attributeName);
    static bool HasAttribute(const xercesc::DOMNode* node, const char* attributeName);
    static bool HasAttribute(const xercesc::DOMNode* node, const XMLCh* attributeName);
    // The attribute's text; null when the attribute or its text is missing.
    static const XMLCh* GetAttributeValue(const xercesc::DOMNode* node, const char* attributeName);
    static const XMLCh* GetAttributeValue(const xercesc::DOMNode* node, const XMLCh* attributeName);
    static bool HasAttributeValue(const xercesc::DOMNode* node, const char* attributeName, const char* attributeValue);
    static bool HasAttributeValue(const xercesc::DOMNode* node, const XMLCh* attributeName, const XMLCh* attributeValue);

    // First child of any node type whose local name matches; null when none.
    static xercesc::DOMNode* GetFirstChild(const xercesc::DOMNode* node, const char* childName);
    static xercesc::DOMNode* GetFirstChild(const xercesc::DOMNode* node, const XMLCh* childName);
    // Every child of any node type whose local name matches, in document order.
    static std::vector<xercesc::DOMNode*> GetChildren(const xercesc::DOMNode* node, const char* childName);
    static std::vector<xercesc::DOMNode*> GetChildren(const xercesc::DOMNode* node, const XMLCh* childName);
    // Every child node (elements, text, comments, ...), in document order.
    static std::vector<xercesc::DOMNode*> GetAllChildren(const xercesc::DOMNode* node);

    // Element-only lookups: text, comments and other node types never match.
    static xercesc::DOMElement* GetFirstChildElement(const xercesc::DOMNode* node, const char* childName);
    static xercesc::DOMElement* GetFirstChildElement(const xercesc::DOMNode* node, const XMLCh* childName);
    static std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMNode* node, const char* childName);
    static std::vector<xercesc::DOMElement*> GetChildElements(const xercesc::DOMNode* node, const XMLCh* childName);
    static std::vector<xercesc::DOMElement*> GetAllChildElements(const xercesc::DOMNode* node);

    // Inserts line feeds and two spaces per level (at most 64 levels) so that every element starts on
    // its own line; elements that hold only text stay on one line. Writers call it once on the root
    // element with level 0.
    static void IndentRecursively(xercesc::DOMNode* node, int level);

    // Creates an element named `name` (no namespace URI; a prefix is part of the name) as the
    // parent's last child.
    static xercesc::DOMElement* AppendChild(xercesc::DOMNode* parent, const XMLCh* name);
    static xercesc::DOMElement* AppendChild(xercesc::DOMNode* parent, const char* name);
    // The same, with a text node holding `text` inside the new element.
    static xercesc::DOMElement* AppendChildWithText(xercesc::DOMNode* parent, const XMLCh* name, const XMLCh* text);
    static xercesc::DOMElement* AppendChildWithText(xercesc::DOMNode* parent, const char* name, const char* text);
};

} // namespace Orvane::CppUtils::Xerces
