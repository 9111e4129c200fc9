#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::LibDcp {

// The save pattern every document follows: a DOM document whose root declares "xmlns:xsi", "xmlns:xsd" and
// the document's default namespace, filled by the caller, then indented and written as UTF-8.
class XmlDocumentWriter {
public:
    XmlDocumentWriter(const char* rootName, const std::string& defaultNamespace);
    // Root without the standard declarations; the caller declares what it needs with DeclareNamespace.
    explicit XmlDocumentWriter(const char* rootName);
    ~XmlDocumentWriter();
    XmlDocumentWriter(const XmlDocumentWriter&) = delete;
    XmlDocumentWriter& operator=(const XmlDocumentWriter&) = delete;

    xercesc::DOMDocument* Document() const { return _document; }
    xercesc::DOMElement* Root() const;
    // Adds a namespace declaration attribute ("xmlns", "xmlns:ds" ...) to the root.
    void DeclareNamespace(const char* attributeName, const std::string& uri);
    // Appends an element given as XML text that declares every namespace it uses as the parent's last child,
    // written exactly as given: the indentation puts it on a line of its own and leaves its content alone. A
    // declaration an ancestor already makes alike is left out.
    void AppendVerbatim(xercesc::DOMElement* parent, const std::string& xml);
    // Indents the tree in place and writes it as UTF-8 to the stream.
    void Write(std::ostream& out);

private:
    xercesc::DOMDocument* _document = nullptr;
    // Stand-ins the indentation sees, each with the element that takes its place before the tree is written.
    std::vector<std::pair<xercesc::DOMElement*, xercesc::DOMElement*>> _verbatim;
};

} // namespace Orvane::LibDcp
