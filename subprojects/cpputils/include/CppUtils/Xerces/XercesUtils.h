#pragma once

#include <xercesc/dom/DOMDocument.hpp>

#include <ostream>

namespace Orvane::CppUtils {

class XercesUtils {
public:
    // Writes the document as UTF-8 with the serializer's default settings (layout comes from
    // DomNodeUtils::IndentRecursively). Xerces exceptions raised while writing reach the caller.
    static void SerializeDocument(const xercesc::DOMDocument* document, std::ostream& out);
};

} // namespace Orvane::CppUtils
