/*
 * Decodes and encodes URL form text. FormDecode turns "+" into a blank and each well-formed %XX
 * escape into a byte; ParseForm splits on "&" and "=" and decodes each side; FormEncode
 * percent-encodes everything except unreserved characters, using upper-case hex.
 */
#include "FormData.h"

#include <cctype>
#include <cstdio>

namespace Orvane::StandIn {

namespace {
// The value of one hex digit in either case, or -1 for any other character.
int _HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::string FormDecode(const std::string& text) {
    std::string decoded;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%' && i + 2 < text.size() && _HexValue(text[i + 1]) >= 0 && _HexValue(text[i + 2]) >= 0) {
            // For example, "%2F" gives 2 * 16 + 15 = 47, the "/" byte.
            decoded += static_cast<char>(_HexValue(text[i + 1]) * 16 + _HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += c;
        }
    }
    return decoded;
}

std::map<std::string, std::string> ParseForm(const std::string& text) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    // Using <= lets a trailing "&" produce an empty last pair, which is then skipped; an empty
    // text yields no fields.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string pair = text.substr(start, end - start);
        if (!pair.empty()) {
            size_t equals = pair.find('=');
            std::string name = FormDecode(pair.substr(0, equals));
            // A pair without "=" gets an empty value, and "a=b=c" gives name "a" with value "b=c".
            std::string value = equals == std::string::npos ? std::string() : FormDecode(pair.substr(equals + 1));
            // emplace keeps the first value when a name repeats, so "x=1&x=2" yields x=1.
            fields.emplace(name, value);
        }
        start = end + 1;
    }
    return fields;
}

std::string FormEncode(const std::string& text) {
    std::string encoded;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char escaped[4];
            // Four bytes hold the "%", two hex digits and the terminator; because the byte is
            // unsigned, a high byte prints as two digits, e.g. "%E9".
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            encoded += escaped;
        }
    }
    return encoded;
}

} // namespace Orvane::StandIn
