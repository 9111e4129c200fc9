#include <LibLocker/JsonLayout.h>

#include <log4cplus/spi/loggingevent.h>

#include <sstream>

namespace Orvane::LibLocker {

namespace {

const char* const _REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// Length of the well-formed UTF-8 sequence at text[i], or 0 when the bytes there are not one
// (overlong forms, surrogates and code points above U+10FFFF included).
std::size_t _Utf8SequenceLength(const std::string& text, std::size_t i)
{
    const auto byte = [&text](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // Leads C0 and C1 are left out because they could only encode overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // A second byte of at least A0 after E0 rejects overlong three-byte forms, and at most 9F
        // after ED rejects surrogates.
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // A second byte of at least 90 after F0 rejects overlong four-byte forms, and at most 8F
        // after F4 stops at U+10FFFF.
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid, so each of its bytes is replaced.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

JsonLayout::JsonLayout(const std::map<std::string, std::string>& fields)
    : _fields(fields)
{
}

JsonLayout::~JsonLayout() = default;

void JsonLayout::formatAndAppend(log4cplus::tostream& output, const log4cplus::spi::InternalLoggingEvent& event)
{
    std::ostringstream record;
    record << '{';
    // Each field is followed by ", " because the message always comes last, so no trailing comma
    // is left.
    for (const auto& [key, value] : _fields)
        record << '"' << _escapeJson(key) << "\":\"" << _escapeJson(value) << "\", ";
    record << "\"message\":\"" << _escapeJson(event.getMessage()) << "\"}";
    output << record.str();
}

std::string JsonLayout::_escapeJson(const std::string& text)
{
    static const char* const HEX_DIGITS = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == '"' || byte == '\\') {
            escaped += "\\u00";
            escaped += HEX_DIGITS[byte >> 4];
            escaped += HEX_DIGITS[byte & 0x0F];
            ++i;
        } else if (byte < 0x80) {
            escaped += static_cast<char>(byte);
            ++i;
        } else if (const std::size_t length = _Utf8SequenceLength(text, i); length > 0) {
            escaped.append(text, i, length);
            i += length;
        } else {
            // One replacement per byte that starts no valid sequence keeps the scan simple and
            // never swallows a following valid character.
            escaped += _REPLACEMENT_CHARACTER;
            ++i;
        }
    }
    return escaped;
}

} // namespace Orvane::LibLocker
