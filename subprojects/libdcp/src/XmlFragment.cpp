#include "XmlFragment.h"

#include <LibDcp/Utils.h>
#include <LibDcp/WStrs.h>
#include <LibDcp/XmlDocumentParser.h>

#include "XmlLibraries.h"

#include <CppUtils/OrvaneException.h>

#include <xercesc/dom/DOMAttr.hpp>
#include <xercesc/dom/DOMCDATASection.hpp>
#include <xercesc/dom/DOMComment.hpp>
#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMLSSerializer.hpp>
#include <xercesc/dom/DOMNamedNodeMap.hpp>
#include <xercesc/dom/DOMProcessingInstruction.hpp>
#include <xercesc/dom/DOMText.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

using namespace xercesc;

namespace Orvane::LibDcp::XmlFragment {

namespace {

const XmlDocumentParser::Texts FRAGMENT_TEXTS = {
    "CarriedElement",
    "carried element",
    "An error occurred while reading a carried element : %s",
    "A DOM error occurred while reading a carried element : %s",
};

// "" stands for the default namespace.
using _Prefixes = std::set<std::u16string>;

std::u16string _Text(const XMLCh* text)
{
    return text ? std::u16string(text) : std::u16string();
}

// "xmlns" declares the default namespace, "xmlns:p" the prefix p.
bool _IsDeclaration(const DOMAttr* attribute)
{
    const std::u16string name = _Text(attribute->getName());
    return name == u"xmlns" || name.rfind(u"xmlns:", 0) == 0;
}

std::u16string _DeclaredPrefix(const DOMAttr* attribute)
{
    const std::u16string name = _Text(attribute->getName());
    return name == u"xmlns" ? std::u16string() : name.substr(6);
}

// Whether the nearest ancestor (from `parent` up) that declares the same prefix binds it alike; without one,
// only an empty default namespace is alike.
bool _DeclaredAlike(const DOMAttr* declaration, const DOMNode* parent)
{
    for (const DOMNode* node = parent; node && node->getNodeType() == DOMNode::ELEMENT_NODE;
         node = node->getParentNode()) {
        if (const DOMAttr* same = static_cast<const DOMElement*>(node)->getAttributeNode(declaration->getName())) {
            return _Text(same->getValue()) == _Text(declaration->getValue());
        }
    }
    return _DeclaredPrefix(declaration).empty() && _Text(declaration->getValue()).empty();
}

// The namespace bindings in scope at the element that it does not make itself: the nearest declaration of
// each prefix above it, the default namespace included (none declared binds it to no namespace). A prefix may
// be relied on where no name shows it, inside an attribute value (xsi:type="c:UserText"), so every binding
// counts, not only those the names use.
std::map<std::u16string, std::u16string> _InheritedBindings(const DOMElement* element)
{
    std::map<std::u16string, std::u16string> bindings;
    _Prefixes declared;
    for (const DOMNode* node = element; node && node->getNodeType() == DOMNode::ELEMENT_NODE;
         node = node->getParentNode()) {
        const DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            if (!_IsDeclaration(attribute)) {
                continue;
            }
            const std::u16string prefix = _DeclaredPrefix(attribute);
            if (declared.insert(prefix).second && node != element) {
                bindings[prefix] = _Text(attribute->getValue());
            }
        }
    }
    if (declared.count(std::u16string()) == 0) {
        bindings[std::u16string()] = std::u16string();
    }
    // "xml" is bound by XML itself.
    bindings.erase(u"xml");
    return bindings;
}

// A copy made of plain nodes (no namespace URIs): names and declarations as written. The serializer writes
// such nodes as they are; for namespace-aware ones it repeats the default namespace on every element.
DOMNode* _PlainCopy(DOMDocument* document, const DOMNode* node)
{
    switch (node->getNodeType()) {
    case DOMNode::ELEMENT_NODE: {
        DOMElement* copy = document->createElement(node->getNodeName());
        const DOMNamedNodeMap* attributes = node->getAttributes();
        for (XMLSize_t i = 0; i < attributes->getLength(); ++i) {
            const auto* attribute = static_cast<const DOMAttr*>(attributes->item(i));
            // What the schema supplied is not part of the element as written.
            if (attribute->getSpecified()) {
                copy->setAttribute(attribute->getName(), attribute->getValue());
            }
        }
        for (const DOMNode* child = node->getFirstChild(); child; child = child->getNextSibling()) {
            if (DOMNode* childCopy = _PlainCopy(document, child)) {
                copy->appendChild(childCopy);
            }
        }
        return copy;
    }
    case DOMNode::TEXT_NODE:
        return document->createTextNode(node->getNodeValue());
    case DOMNode::CDATA_SECTION_NODE:
        return document->createCDATASection(node->getNodeValue());
    case DOMNode::COMMENT_NODE:
        return document->createComment(node->getNodeValue());
    case DOMNode::PROCESSING_INSTRUCTION_NODE:
        return document->createProcessingInstruction(node->getNodeName(), node->getNodeValue());
    default:
        // Entity references cannot occur: documents with a document type are refused.
        return nullptr;
    }
}

struct _Releaser {
    template <typename T>
    void operator()(T* object) const { object->release(); }
};

struct _StringReleaser {
    void operator()(XMLCh* text) const { XMLString::release(&text); }
};

} // namespace

std::string Serialize(const DOMElement* element)
{
    EnsureXmlLibrariesInitialised();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(WStrs::GetInstance().LS);
    std::unique_ptr<DOMDocument, _Releaser> document(implementation->createDocument(XMLPlatformUtils::fgMemoryManager));
    auto* copy = static_cast<DOMElement*>(_PlainCopy(document.get(), element));
    document->appendChild(copy);
    for (const auto& [prefix, uri] : _InheritedBindings(element)) {
        copy->setAttribute((prefix.empty() ? std::u16string(u"xmlns") : u"xmlns:" + prefix).c_str(), uri.c_str());
    }

    std::unique_ptr<DOMLSSerializer, _Releaser> serializer(
        implementation->createLSSerializer(XMLPlatformUtils::fgMemoryManager));
    std::unique_ptr<XMLCh, _StringReleaser> text(serializer->writeToString(copy));
    return Utils::ToUtf8(text.get());
}

DOMElement* Import(DOMDocument* document, const std::string& xml, const DOMNode* parent)
{
    const std::vector<std::uint8_t> bytes(xml.begin(), xml.end());
    XmlDocumentParser parser(bytes, FRAGMENT_TEXTS);
    const DOMDocument* parsed = parser.ParseWellFormed(XmlDocumentParser::FailureKind::Orvane);
    const DOMElement* element = parsed ? parsed->getDocumentElement() : nullptr;
    if (!element) {
        throw CppUtils::OrvaneException("A carried element holds no element");
    }
    auto* copy = static_cast<DOMElement*>(_PlainCopy(document, element));
    DOMNamedNodeMap* attributes = copy->getAttributes();
    for (XMLSize_t i = attributes->getLength(); i > 0; --i) {
        auto* attribute = static_cast<DOMAttr*>(attributes->item(i - 1));
        if (_IsDeclaration(attribute) && _DeclaredAlike(attribute, parent)) {
            copy->removeAttributeNode(attribute)->release();
        }
    }
    return copy;
}

} // namespace Orvane::LibDcp::XmlFragment
