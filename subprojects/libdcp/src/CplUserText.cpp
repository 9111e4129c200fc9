/*
 * Reads and writes CPL user-text elements in both forms. SMPTE goes wholly through the Utils
 * user-text helpers. Interop reuses the same parse, then takes the language from the xml:lang
 * attribute and writes it back there.
 */
#include "CplUserText.h"

#include <LibDcp/Utils.h>

namespace Orvane::LibDcp::CplUserText {

namespace {

const char* const INTEROP_LANGUAGE = "xml:lang";

} // namespace

void Read(const xercesc::DOMElement* element, bool smpte, UserText& value)
{
    Utils::ParseUserTextElement(element, value);
    // SMPTE needs nothing beyond the shared parse; an Interop element without text is left as the
    // parse gave it, without its xml:lang.
    if (smpte || !Utils::GetElementText(element)) {
        return;
    }
    if (auto language = Utils::GetAttributeValue(element, INTEROP_LANGUAGE)) {
        value.language = std::move(language);
    }
}

void Read(const xercesc::DOMElement* element, bool smpte, std::optional<UserText>& value)
{
    value = UserText();
    Read(element, smpte, *value);
}

void Append(xercesc::DOMElement* parent, const char* name, bool smpte, const UserText& value)
{
    if (smpte) {
        Utils::AppendUserTextElement(parent, name, value);
        return;
    }
    xercesc::DOMElement* element = Utils::AppendTextElement(parent, name, value.text);
    if (value.language) {
        // Converted to UTF-16 because Xerces takes XMLCh strings.
        const std::u16string attributeName = Utils::FromUtf8(INTEROP_LANGUAGE);
        const std::u16string attributeValue = Utils::FromUtf8(*value.language);
        element->setAttribute(reinterpret_cast<const XMLCh*>(attributeName.c_str()),
                              reinterpret_cast<const XMLCh*>(attributeValue.c_str()));
    }
}

} // namespace Orvane::LibDcp::CplUserText
