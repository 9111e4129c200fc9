#pragma once

#include <string>

namespace Orvane::Test {

// One request made with the curl program.
struct CurlResult {
    int exitCode = 0;     // curl's own exit code (0, or e.g. 60 for a certificate it does not trust)
    int status = 0;       // HTTP status, 0 when there was no reply
    std::string body;
};

// Runs curl with the given (already shell-quoted) arguments and the trust of caFile; a 20 s limit.
CurlResult CurlCall(const std::string& caFile, const std::string& arguments);

// The text of a JSON property (a "." path) of a JSON text; throws when it is missing.
std::string JsonProperty(const std::string& json, const std::string& key);

} // namespace Orvane::Test
