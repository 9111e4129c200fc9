/*
 * Splits the shared certificate chain fixture into one string per PEM block, each running from its
 * BEGIN line through its END line and newline.
 */
#include "FixtureChain.h"

#include "TestPaths.h"

namespace Orvane::Test {

std::vector<std::string> ChainPems()
{
    const std::string text = ReadFileBytes(SharedPath("fixtures/certs/chain.pem"));
    std::vector<std::string> pems;
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::string end = "-----END CERTIFICATE-----\n";
    // The next search starts one past the last match, so each block start is found once.
    for (std::size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1))
        pems.push_back(text.substr(at, text.find(end, at) + end.size() - at));
    return pems;
}

} // namespace Orvane::Test
