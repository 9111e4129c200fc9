/*
 * Provides helpers over a Xerces DOM: matching names by their local part, finding children and
 * attributes, collecting text, creating child elements, and pretty-printing by inserting
 * whitespace text nodes. Each char* overload converts its arguments through XmlStr, keeps the
 * temporaries alive for the call, and forwards to the XMLCh* overload that does the work. Child
 * name matching compares only the part after the colon in the node name and never checks namespace
 * URIs, while attribute lookup uses the full name. Lookups walk only direct children in document
 * order, and the Element variants skip any child that is not an element.
 */
#include <CppUtils/Xerces/DomNodeUtils.h>

#include <CppUtils/Assertion.h>
#include <CppUtils/Xerces/XercesStr.h>

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMNodeList.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/XMLString.hpp>

#include <algorithm>

using xercesc::DOMDocument;
using xercesc::DOMElement;
using xercesc::DOMNode;
using xercesc::XMLString;

namespace Orvane::CppUtils::Xerces {

namespace {

// Deeper elements all get the indentation of level 64, which is 128 spaces.
const int MAX_INDENT_LEVEL = 64;

bool _IsElementNamed(const DOMNode* child, const XMLCh* name)
{
    // GetFirstChild and GetChildren compare the names of every node type, so a name like "#text"
    // matches text nodes; this helper allows only elements.
    return child->getNodeType() == DOMNode::ELEMENT_NODE && DomNodeUtils::IsNameEquals(child, name);
}

void _AppendText(const DOMNode* node, std::u16string& text)
{
    // Only direct text and CDATA children, plus the contents of entity references, are collected,
    // so <a>x<b>y</b>z</a> gives "xz".
    for (const DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        switch (child->getNodeType()) {
        case DOMNode::TEXT_NODE:
        case DOMNode::CDATA_SECTION_NODE:
            if (const XMLCh* value = child->getNodeValue())
                text += value;
            break;
        case DOMNode::ENTITY_REFERENCE_NODE:
            // An expanded entity keeps its replacement text below the reference node.
            _AppendText(child, text);
            break;
        default:
            break;
        }
    }
}

DOMDocument* _DocumentOf(DOMNode* node)
{
    // A document node has no owner document, so it serves as its own factory.
    if (node->getNodeType() == DOMNode::DOCUMENT_NODE)
        return static_cast<DOMDocument*>(node);
    return node->getOwnerDocument();
}

} // namespace

const XMLCh* DomNodeUtils::GetName(const DOMNode* node)
{
    ORVANE_ASSERT(node != NULL);
    const XMLCh* name = node->getNodeName();
    if (!name)
        return nullptr;
    // indexOf returns -1 when there is no colon; "ns:item" gives "item".
    const int colon = XMLString::indexOf(name, u':');
    return colon < 0 ? name : name + colon + 1;
}

bool DomNodeUtils::IsNameEquals(const DOMNode* node, const char* name)
{
    const XmlStr xmlName(name);
    return IsNameEquals(node, xmlName.get());
}

bool DomNodeUtils::IsNameEquals(const DOMNode* node, const XMLCh* name)
{
    ORVANE_ASSERT(node != NULL && name != NULL);
    const XMLCh* localName = GetName(node);
    return localName && XMLString::equals(localName, name);
}

const XMLCh* DomNodeUtils::GetTextValue(const DOMNode* node)
{
    ORVANE_ASSERT(node != NULL);
    const DOMNode* child = node->getFirstChild();
    // Only the first child's value is returned, so <a>x<!--c-->y</a> gives "x"; GetElementText
    // collects every text piece.
    return child ? child->getNodeValue() : nullptr;
}

std::u16string DomNodeUtils::GetElementText(const DOMNode* node)
{
    ORVANE_ASSERT(node != NULL);
    std::u16string text;
    _AppendText(node, text);
    return text;
}

std::string DomNodeUtils::GetElementTextUtf8(const DOMNode* node)
{
    const std::u16string text = GetElementText(node);
    // The UTF-16 text is converted to UTF-8 through Utf8Str.
    return Utf8Str(text.c_str()).str();
}

DOMNode* DomNodeUtils::GetAttribute(const DOMNode* node, const char* attributeName)
{
    const XmlStr xmlName(attributeName);
    return GetAttribute(node, xmlName.get());
}

DOMNode* DomNodeUtils::GetAttribute(const DOMNode* node, const XMLCh* attributeName)
{
    ORVANE_ASSERT(node != NULL && attributeName != NULL);
    const xercesc::DOMNamedNodeMap* attributes = node->getAttributes();
    // Nodes other than elements have no attribute map and give null. getNamedItem matches the full
    // qualified name, not the local part.
    return attributes ? attributes->getNamedItem(attributeName) : nullptr;
}

bool DomNodeUtils::HasAttribute(const DOMNode* node, const char* attributeName)
{
    return GetAttribute(node, attributeName) != nullptr;
}

bool DomNodeUtils::HasAttribute(const DOMNode* node, const XMLCh* attributeName)
{
    return GetAttribute(node, attributeName) != nullptr;
}

const XMLCh* DomNodeUtils::GetAttributeValue(const DOMNode* node, const char* attributeName)
{
    const XmlStr xmlName(attributeName);
    return GetAttributeValue(node, xmlName.get());
}

const XMLCh* DomNodeUtils::GetAttributeValue(const DOMNode* node, const XMLCh* attributeName)
{
    ORVANE_ASSERT(node != NULL && attributeName != NULL);
    const DOMNode* attribute = GetAttribute(node, attributeName);
    if (!attribute)
        return nullptr;
    const DOMNode* text = attribute->getFirstChild();
    // The value is taken from the attribute's first child node, and is null when there is none.
    return text ? text->getNodeValue() : nullptr;
}

bool DomNodeUtils::HasAttributeValue(const DOMNode* node, const char* attributeName, const char* attributeValue)
{
    const XmlStr xmlName(attributeName);
    const XmlStr xmlValue(attributeValue);
    return HasAttributeValue(node, xmlName.get(), xmlValue.get());
}

bool DomNodeUtils::HasAttributeValue(const DOMNode* node, const XMLCh* attributeName, const XMLCh* attributeValue)
{
    ORVANE_ASSERT(node != NULL && attributeName != NULL && attributeValue != NULL);
    const XMLCh* value = GetAttributeValue(node, attributeName);
    // A missing attribute, or one with no value node, gives false.
    return value && XMLString::equals(value, attributeValue);
}

DOMNode* DomNodeUtils::GetFirstChild(const DOMNode* node, const char* childName)
{
    const XmlStr xmlName(childName);
    return GetFirstChild(node, xmlName.get());
}

DOMNode* DomNodeUtils::GetFirstChild(const DOMNode* node, const XMLCh* childName)
{
    ORVANE_ASSERT(node != NULL && childName != NULL);
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        // The first match in document order wins.
        if (IsNameEquals(child, childName))
            return child;
    }
    return nullptr;
}

std::vector<DOMNode*> DomNodeUtils::GetChildren(const DOMNode* node, const char* childName)
{
    const XmlStr xmlName(childName);
    return GetChildren(node, xmlName.get());
}

std::vector<DOMNode*> DomNodeUtils::GetChildren(const DOMNode* node, const XMLCh* childName)
{
    ORVANE_ASSERT(node != NULL && childName != NULL);
    std::vector<DOMNode*> children;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (IsNameEquals(child, childName))
            children.push_back(child);
    }
    return children;
}

std::vector<DOMNode*> DomNodeUtils::GetAllChildren(const DOMNode* node)
{
    ORVANE_ASSERT(node != NULL);
    std::vector<DOMNode*> children;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling())
        children.push_back(child);
    return children;
}

DOMElement* DomNodeUtils::GetFirstChildElement(const DOMNode* node, const char* childName)
{
    const XmlStr xmlName(childName);
    return GetFirstChildElement(node, xmlName.get());
}

DOMElement* DomNodeUtils::GetFirstChildElement(const DOMNode* node, const XMLCh* childName)
{
    ORVANE_ASSERT(node != NULL && childName != NULL);
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (_IsElementNamed(child, childName))
            return static_cast<DOMElement*>(child);
    }
    return nullptr;
}

std::vector<DOMElement*> DomNodeUtils::GetChildElements(const DOMNode* node, const char* childName)
{
    const XmlStr xmlName(childName);
    return GetChildElements(node, xmlName.get());
}

std::vector<DOMElement*> DomNodeUtils::GetChildElements(const DOMNode* node, const XMLCh* childName)
{
    ORVANE_ASSERT(node != NULL && childName != NULL);
    std::vector<DOMElement*> children;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (_IsElementNamed(child, childName))
            children.push_back(static_cast<DOMElement*>(child));
    }
    return children;
}

std::vector<DOMElement*> DomNodeUtils::GetAllChildElements(const DOMNode* node)
{
    ORVANE_ASSERT(node != NULL);
    std::vector<DOMElement*> children;
    for (DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
        if (child->getNodeType() == DOMNode::ELEMENT_NODE)
            children.push_back(static_cast<DOMElement*>(child));
    }
    return children;
}

void DomNodeUtils::IndentRecursively(DOMNode* node, int level)
{
    // Text, comments and other non-element nodes are left untouched, which also ends the recursion
    // at them.
    if (!node || node->getNodeType() != DOMNode::ELEMENT_NODE)
        return;

    const int cappedLevel = std::min(level, MAX_INDENT_LEVEL);
    // The indentation is a newline plus two spaces per level, e.g. level 2 gives "\n    ".
    std::u16string indentation(1, u'\n');
    if (cappedLevel > 0)
        indentation.append(static_cast<std::size_t>(cappedLevel) * 2, u' ');

    DOMDocument* document = node->getOwnerDocument();
    DOMNode* parent = node->getParentNode();
    // The top element, at level 0, gets no leading whitespace; every other element gets its
    // indentation inserted just before it in its parent.
    if (parent && cappedLevel > 0) {
        DOMNode* indentNode = document->createTextNode(indentation.c_str());
        ORVANE_ASSERT(indentNode != NULL);
        parent->insertBefore(indentNode, node);
    }

    // The children are copied first because the recursion inserts text nodes into this node's
    // child list, and walking live siblings would visit those new nodes.
    const std::vector<DOMNode*> children = GetAllChildren(node);
    bool hasNonText = false;
    for (DOMNode* child : children) {
        IndentRecursively(child, cappedLevel + 1);
        // Only original children are checked, so an element holding just text, like <a>text</a>,
        // stays on one line.
        if (child->getNodeType() != DOMNode::TEXT_NODE)
            hasNonText = true;
    }

    if (hasNonText) {
        DOMNode* indentNode = document->createTextNode(indentation.c_str());
        ORVANE_ASSERT(indentNode != NULL);
        // The closing whitespace uses this node's own indentation, so the end tag lines up with
        // the start tag while the children sit one level deeper.
        node->appendChild(indentNode);
    }
}

DOMElement* DomNodeUtils::AppendChild(DOMNode* parent, const XMLCh* name)
{
    ORVANE_ASSERT(parent != NULL && name != NULL);
    // _DocumentOf lets parent be the document itself, for creating the root element.
    DOMElement* element = _DocumentOf(parent)->createElement(name);
    parent->appendChild(element);
    return element;
}

DOMElement* DomNodeUtils::AppendChild(DOMNode* parent, const char* name)
{
    const XmlStr xmlName(name);
    return AppendChild(parent, xmlName.get());
}

DOMElement* DomNodeUtils::AppendChildWithText(DOMNode* parent, const XMLCh* name, const XMLCh* text)
{
    ORVANE_ASSERT(parent != NULL && name != NULL && text != NULL);
    DOMDocument* document = _DocumentOf(parent);
    DOMElement* element = document->createElement(name);
    // The text node is attached while the element is still detached, then the whole element enters
    // the tree in a single append.
    element->appendChild(document->createTextNode(text));
    parent->appendChild(element);
    return element;
}

DOMElement* DomNodeUtils::AppendChildWithText(DOMNode* parent, const char* name, const char* text)
{
    const XmlStr xmlName(name);
    const XmlStr xmlText(text);
    return AppendChildWithText(parent, xmlName.get(), xmlText.get());
}

} // namespace Orvane::CppUtils::Xerces
