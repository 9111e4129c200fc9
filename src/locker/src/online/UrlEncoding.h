#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Orvane::LibLocker {

class UrlEncoding {
public:
    // Percent-encodes everything except the unreserved characters A-Z a-z 0-9 - . _ ~
    // (a "+" or "&" in a token survives the trip through a path, query or form).
    static std::string Encode(const std::string& text);
    // "name=value&name=value" with each value (and name) percent-encoded, in the given order.
    static std::string FormBody(const std::vector<std::pair<std::string, std::string>>& fields);
};

} // namespace Orvane::LibLocker
