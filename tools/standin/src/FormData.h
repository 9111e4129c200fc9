#pragma once

#include <map>
#include <string>

namespace Orvane::StandIn {

// Decodes application/x-www-form-urlencoded text ("+" is a blank, %XX a byte), as a form body or a query.
std::map<std::string, std::string> ParseForm(const std::string& text);
std::string FormDecode(const std::string& text);
// Percent-encodes everything except unreserved characters.
std::string FormEncode(const std::string& text);

} // namespace Orvane::StandIn
