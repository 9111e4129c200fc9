/*
 * Runs curl through the shell against the given CA file, with the response body saved to a
 * temporary file and the HTTP status written by -w. It returns the exit code, the status and the
 * body. JsonProperty reads one value from a JSON text.
 */
#include "CurlCall.h"

#include "TestPaths.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Orvane::Test {

CurlResult CurlCall(const std::string& caFile, const std::string& arguments) {
    TempDir temp;
    std::string bodyFile = temp / "body";
    std::string output;
    CurlResult result;
    result.exitCode = RunCommand("curl -sS --max-time 20 --cacert " + ShellQuote(caFile) + " -o " +
                                 ShellQuote(bodyFile) + " -w '%{http_code}' " + arguments, &output);
    // The status code is the last thing written; curl's error text, if any, comes before it.
    size_t digits = output.find_last_not_of("0123456789");
    std::string code = digits == std::string::npos ? output : output.substr(digits + 1);
    // An empty code, when curl printed nothing after its error text, also maps to status 0.
    result.status = code.empty() ? 0 : std::stoi(code);
    result.body = ReadFileBytes(bodyFile);
    return result;
}

std::string JsonProperty(const std::string& json, const std::string& key) {
    boost::property_tree::ptree tree;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, tree);
    // The key is a boost path, and get throws when it is missing. JSON booleans come back as the
    // text "true" or "false".
    return tree.get<std::string>(key);
}

} // namespace Orvane::Test
