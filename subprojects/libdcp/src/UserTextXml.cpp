/*
 * Reads and writes a user text element for either DCP standard. SMPTE documents go entirely
 * through the shared Utils helpers with the "language" attribute. Interop documents also take
 * "xml:lang" on reading, which replaces any "language" value, and write only "xml:lang".
 */
#include "UserTextXml.h"

#include <LibDcp/Utils.h>

namespace Orvane::LibDcp::UserTextXml {

namespace {

const char* const INTEROP_LANGUAGE = "xml:lang";

} // namespace

void Read(const xercesc::DOMElement* element, DcpStandard standard, UserText& value)
{
    Utils::ParseUserTextElement(element, value);
    // Without text the value is left as it was, so no xml:lang is taken either.
    if (standard == DcpStandard::Smpte || !Utils::GetElementText(element)) {
        return;
    }
    if (auto language = Utils::GetAttributeValue(element, INTEROP_LANGUAGE)) {
        value.language = std::move(language);
    }
}

void Read(const xercesc::DOMElement* element, DcpStandard standard, std::optional<UserText>& value)
{
    value = UserText();
    Read(element, standard, *value);
}

void Append(xercesc::DOMElement* parent, const char* name, DcpStandard standard, const UserText& value)
{
    if (standard == DcpStandard::Smpte) {
        Utils::AppendUserTextElement(parent, name, value);
        return;
    }
    xercesc::DOMElement* element = Utils::AppendTextElement(parent, name, value.text);
    if (value.language) {
        Utils::SetAttribute(element, INTEROP_LANGUAGE, *value.language);
    }
}

} // namespace Orvane::LibDcp::UserTextXml
