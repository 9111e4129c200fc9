#pragma once

#include <optional>

#include <xercesc/dom/DOMElement.hpp>

#include <LibDcp/UserText.h>

namespace Orvane::LibDcp::CplUserText {

// User texts of the two CPL forms: SMPTE keeps the language in "language", the Interop schema only knows
// "xml:lang". Reading follows Utils::ParseUserTextElement (an element without text changes nothing).
void Read(const xercesc::DOMElement* element, bool smpte, UserText& value);
// Sets the optional to an empty text first, then reads as above.
void Read(const xercesc::DOMElement* element, bool smpte, std::optional<UserText>& value);
// Appends the element with its text and, when set, the form's language attribute.
void Append(xercesc::DOMElement* parent, const char* name, bool smpte, const UserText& value);

} // namespace Orvane::LibDcp::CplUserText
