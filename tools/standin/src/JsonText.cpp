/*
 * Builds JSON text by hand: JsonQuote escapes a string into a literal, and JsonArray joins
 * already-formatted values with commas.
 */
#include "JsonText.h"

#include <cstdio>

namespace Orvane::StandIn {

std::string JsonQuote(const std::string& text) {
    std::string quoted = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': quoted += "\\\""; break;
        case '\\': quoted += "\\\\"; break;
        case '\n': quoted += "\\n"; break;
        case '\r': quoted += "\\r"; break;
        case '\t': quoted += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                quoted += escaped;
            } else {
                quoted += static_cast<char>(c);
            }
        }
    }
    return quoted + "\"";
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        // Values are inserted as they are, so each one must already be valid JSON; an empty vector
        // gives "[]".
        text += (i ? ", " : "") + values[i];
    }
    return text + "]";
}

} // namespace Orvane::StandIn
