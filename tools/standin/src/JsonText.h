#pragma once

#include <string>
#include <vector>

namespace Orvane::StandIn {

// A text as a JSON string literal, quotes included.
std::string JsonQuote(const std::string& text);

// A JSON array of already-formatted values.
std::string JsonArray(const std::vector<std::string>& values);

} // namespace Orvane::StandIn
