#pragma once

#include <string>

namespace Orvane::StandIn {

// Base64 text of fresh random bytes. With withReservedCharacters the text always holds a "+" and a "/",
// so that a client that puts it into a form body or a query without encoding it gets it wrong.
std::string RandomToken(size_t bytes, bool withReservedCharacters);

// A new random UUID text in lower case.
std::string RandomUuid();

} // namespace Orvane::StandIn
