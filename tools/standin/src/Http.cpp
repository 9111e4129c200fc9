/*
 * Builds Beast responses that copy the request's HTTP version and keep-alive choice, and splits a
 * request target into its path and query at the first "?".
 */
#include "Http.h"

#include "JsonText.h"

namespace Orvane::StandIn {

namespace http = boost::beast::http;

Response MakeResponse(const Request& request, Status status, const std::string& body, const std::string& contentType) {
    Response response{status, request.version()};
    response.set(http::field::server, "orvane-standin");
    if (!contentType.empty()) {
        response.set(http::field::content_type, contentType);
    }
    // The server loop closes the connection after writing a reply whose keep-alive is off, so this
    // carries the client's choice through.
    response.keep_alive(request.keep_alive());
    response.body() = body;
    // prepare_payload sets Content-Length from the body, so it must come after the body is
    // assigned.
    response.prepare_payload();
    return response;
}

Response MakeJson(const Request& request, Status status, const std::string& json) {
    return MakeResponse(request, status, json, "application/json");
}

Response MakeJsonMessage(const Request& request, Status status, const std::string& message) {
    return MakeJson(request, status, "{\"message\": " + JsonQuote(message) + "}");
}

std::string PathOf(const Request& request) {
    std::string target(request.target());
    auto query = target.find('?');
    // For "/a?b=1?c" the path is "/a" and the query is "b=1?c"; a target with no "?" is returned
    // whole.
    return query == std::string::npos ? target : target.substr(0, query);
}

std::string QueryOf(const Request& request) {
    std::string target(request.target());
    auto query = target.find('?');
    return query == std::string::npos ? std::string() : target.substr(query + 1);
}

} // namespace Orvane::StandIn
