/*
 * Builds one DOM document under a named root and writes it out indented. Namespace declarations
 * are set on the root. AppendVerbatim parses carried XML text through XmlFragment::Import and
 * holds it aside behind a same-named placeholder, recorded in `_verbatim`. Write indents the tree
 * first and only then swaps each placeholder for its element, so the carried text keeps its own
 * layout. The document owns every node, so all of them live until the writer is destroyed.
 */
#include <LibDcp/XmlDocumentWriter.h>

#include <LibDcp/Utils.h>
#include <LibDcp/WStrs.h>

#include "XmlFragment.h"
#include "XmlLibraries.h"

#include <CppUtils/Xerces/DomNodeUtils.h>
#include <CppUtils/Xerces/XercesUtils.h>

#include <xercesc/dom/DOMImplementation.hpp>
#include <xercesc/dom/DOMImplementationRegistry.hpp>
#include <xercesc/dom/DOMException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>

#include <CppUtils/OrvaneException.h>

using namespace xercesc;

namespace Orvane::LibDcp {

XmlDocumentWriter::XmlDocumentWriter(const char* rootName)
{
    EnsureXmlLibrariesInitialised();
    const WStrs& strs = WStrs::GetInstance();
    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(strs.LS);
    const std::u16string name = Utils::FromUtf8(rootName);
    // No namespace URI is given, so the root is a plain node, like the copies XmlFragment::Import
    // makes.
    _document = implementation->createDocument(nullptr, name.c_str(), nullptr, XMLPlatformUtils::fgMemoryManager);
}

XmlDocumentWriter::XmlDocumentWriter(const char* rootName, const std::string& defaultNamespace)
    : XmlDocumentWriter(rootName)
{
    const WStrs& strs = WStrs::GetInstance();
    Root()->setAttributeNS(strs.XMLNS_URI, strs.XMLNS_XSI, strs.XSI_URI);
    Root()->setAttributeNS(strs.XMLNS_URI, strs.XMLNS_XSD, strs.XSD_URI);
    // The attribute name "xmlns" alone declares the default namespace.
    DeclareNamespace("xmlns", defaultNamespace);
}

XmlDocumentWriter::~XmlDocumentWriter()
{
    if (_document) {
        // Releasing the document frees every node made in it, placeholders and imported elements
        // alike.
        _document->release();
    }
}

DOMElement* XmlDocumentWriter::Root() const
{
    return _document->getDocumentElement();
}

void XmlDocumentWriter::DeclareNamespace(const char* attributeName, const std::string& uri)
{
    const std::u16string name = Utils::FromUtf8(attributeName);
    const std::u16string value = Utils::FromUtf8(uri);
    Root()->setAttributeNS(WStrs::GetInstance().XMLNS_URI, name.c_str(), value.c_str());
}

void XmlDocumentWriter::AppendVerbatim(DOMElement* parent, const std::string& xml)
{
    // Import drops declarations that `parent` or its element ancestors already make alike, so
    // ancestors only count once `parent` is attached below the root.
    DOMElement* element = XmlFragment::Import(_document, xml, parent);
    // An empty stand-in gets the element's indentation; the element itself comes in after indenting.
    DOMElement* placeholder = _document->createElement(element->getTagName());
    parent->appendChild(placeholder);
    _verbatim.emplace_back(placeholder, element);
}

void XmlDocumentWriter::Write(std::ostream& out)
{
    // Text the XML library cannot write (characters XML does not allow) is reported as our own failure.
    try {
        CppUtils::Xerces::DomNodeUtils::IndentRecursively(Root(), 0);
        for (const auto& [placeholder, element] : _verbatim) {
            // replaceChild hands back the removed placeholder, which nothing else refers to, so it
            // is released here.
            placeholder->getParentNode()->replaceChild(element, placeholder)->release();
        }
        // Cleared so that a later Write does not touch placeholders already released.
        _verbatim.clear();
        CppUtils::XercesUtils::SerializeDocument(_document, out);
    } catch (const DOMException& e) {
        throw CppUtils::InvalidOperationException("Writing the XML document failed: " + Utils::ToUtf8(e.getMessage()));
    } catch (const XMLException& e) {
        throw CppUtils::InvalidOperationException("Writing the XML document failed: " + Utils::ToUtf8(e.getMessage()));
    }
}

} // namespace Orvane::LibDcp
