#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/dom/DOMElement.hpp>

#include <string>

namespace Orvane::LibDcp::XmlFragment {

// The element with its content as UTF-8 XML text that means the same on its own: every namespace binding in
// scope at it that only an ancestor declares is declared on it, since a prefix may be used inside an attribute
// value as well as in a name. Nothing else changes.
std::string Serialize(const xercesc::DOMElement* element);

// The element of such a text, made in the document for a place below `parent` but not yet placed, of plain
// nodes (names and namespace declarations as written, as the writers make theirs). A declaration that the
// nearest ancestor declaring the same prefix already makes alike is left out. Text that is no well-formed
// element fails as a document does (OrvaneException or SchemaValidationFailureException).
xercesc::DOMElement* Import(xercesc::DOMDocument* document, const std::string& xml, const xercesc::DOMNode* parent);

} // namespace Orvane::LibDcp::XmlFragment
