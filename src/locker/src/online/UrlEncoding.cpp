/*
 * Percent-encodes text byte by byte with uppercase hex, and joins name-value pairs into a form
 * body.
 */
#include "online/UrlEncoding.h"

namespace Orvane::LibLocker {

namespace {

bool _IsUnreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

} // namespace

std::string UrlEncoding::Encode(const std::string& text)
{
    static const char HEX_DIGITS[] = "0123456789ABCDEF";
    std::string encoded;
    // Reserved for the worst case, where every byte becomes three characters.
    encoded.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if (_IsUnreserved(c)) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The high and low nibbles pick the two digits: "+" (0x2B) becomes "%2B".
            encoded += HEX_DIGITS[c >> 4];
            encoded += HEX_DIGITS[c & 0x0F];
        }
    }
    return encoded;
}

std::string UrlEncoding::FormBody(const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        // An empty field list gives an empty body; duplicate names are kept in the order given.
        if (!body.empty())
            body += '&';
        body += Encode(name);
        body += '=';
        body += Encode(value);
    }
    return body;
}

} // namespace Orvane::LibLocker
