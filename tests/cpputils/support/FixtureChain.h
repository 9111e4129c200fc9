#pragma once

#include <string>
#include <vector>

namespace Orvane::Test {

// The certificates of the shared fixture chain ("fixtures/certs/chain.pem"), one PEM block each, in the
// file's order.
std::vector<std::string> ChainPems();

} // namespace Orvane::Test
