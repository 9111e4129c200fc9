#pragma once

#include <xercesc/dom/DOMDocument.hpp>
#include <xercesc/parsers/XercesDOMParser.hpp>

#include <string>

namespace Orvane::StandIn {

// UTF-16 text of the XML library as UTF-8; empty for a null pointer.
std::string NarrowXml(const XMLCh* text);

// Parses a document a client sent: no validation, no DTD, no external entity, bounded entity expansion.
// The parser keeps the document. A failure throws std::invalid_argument "<prefix>: <parser message>", or
// "<prefix> at line N: <parser message>" for a located syntax error when `lineInMessage` is set.
xercesc::DOMDocument* ParseClientXml(xercesc::XercesDOMParser& parser, const std::string& xml, const char* sourceName,
                                     const std::string& prefix, bool lineInMessage);

} // namespace Orvane::StandIn
