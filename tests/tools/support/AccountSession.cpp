#include "AccountSession.h"

#include "CurlCall.h"
#include "TestPaths.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>
#include <stdexcept>

namespace Orvane::Test {

namespace {
const std::string CLIENT_ID = "c41e8b07d25f93a6e0b7c18d4f62a05e";
const std::string PRODUCT_ID = "4a5d3e13-a2c5-6d40-f3e6-1a4c80b8e113";
} // namespace

std::string SignInForAuthorization(StandIn& standIn) {
    auto started = CurlCall(standIn.RootCaPath(),
                            "-X POST -H 'Content-Type: application/json' --data-binary " +
                            ShellQuote("{\"services\": [\"" + PRODUCT_ID + "\"], \"client_id\": \"" + CLIENT_ID + "\"}") +
                            " " + ShellQuote(standIn.AccountUrl() + "/dialog/polling/initialize"));
    // Approval must happen before the poll, so that the polling request already returns the token
    // entries.
    standIn.ApproveSignIn();
    auto finished = CurlCall(standIn.RootCaPath(),
                             "--data-urlencode " + ShellQuote("code=" + JsonProperty(started.body, "code")) + " --data " +
                             ShellQuote("client_id=" + CLIENT_ID + "&client_secret=null&grant_type=authorization_code&access_type=offline") +
                             " " + ShellQuote(JsonProperty(started.body, "polling_url")));
    boost::property_tree::ptree entries;
    std::istringstream stream(finished.body);
    boost::property_tree::read_json(stream, entries);
    std::string refreshToken;
    // Iterating the parsed array visits each entry, and when several entries match, the last one
    // wins. A get on an entry without product_id throws.
    for (const auto& entry : entries) {
        if (entry.second.get<std::string>("product_id") == PRODUCT_ID) {
            refreshToken = entry.second.get<std::string>("refresh_token");
        }
    }
    auto token = CurlCall(standIn.RootCaPath(),
                          "--data " + ShellQuote("client_id=" + CLIENT_ID + "&client_secret=null&grant_type=refresh_token&product_id=" + PRODUCT_ID) +
                          " --data-urlencode " + ShellQuote("refresh_token=" + refreshToken) + " " +
                          ShellQuote(standIn.AccountUrl() + "/oauth/token"));
    // Only this last status is checked; failures in the earlier steps show up as exceptions from
    // the JSON parser or from JsonProperty.
    if (token.status != 200) {
        throw std::runtime_error("sign-in failed: " + token.body);
    }
    // The result is joined with a single space, which the test relies on when it swaps the scheme.
    return JsonProperty(token.body, "token_type") + " " + JsonProperty(token.body, "access_token");
}

} // namespace Orvane::Test
