#pragma once

#include <optional>

#include <xercesc/dom/DOMElement.hpp>

#include <LibDcp/DcpStandard.h>
#include <LibDcp/UserText.h>

namespace Orvane::LibDcp::UserTextXml {

// User texts (AnnotationText, Issuer, Creator, ...) of CPL, PKL and ASSETMAP: SMPTE keeps the language in
// "language", the Interop schemas only know "xml:lang". Reading follows Utils::ParseUserTextElement (an
// element without text changes nothing).
void Read(const xercesc::DOMElement* element, DcpStandard standard, UserText& value);
// Sets the optional to an empty text first, then reads as above.
void Read(const xercesc::DOMElement* element, DcpStandard standard, std::optional<UserText>& value);
// Appends the element with its text and, when set, the standard's language attribute.
void Append(xercesc::DOMElement* parent, const char* name, DcpStandard standard, const UserText& value);

} // namespace Orvane::LibDcp::UserTextXml
