#pragma once

#include <boost/beast/http.hpp>

#include <stdexcept>
#include <string>

namespace Orvane::StandIn {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;
using Status = boost::beast::http::status;

// What a handler knows about the listener a request came in on.
struct RequestContext {
    std::string baseUrl;   // scheme, host and port of that listener, e.g. https://localhost:4431
};

// Thrown by a handler to close the connection without any reply.
struct ConnectionDropped : std::runtime_error {
    ConnectionDropped() : std::runtime_error("connection dropped") {}
};

// A reply with a body and its content type.
Response MakeResponse(const Request& request, Status status, const std::string& body, const std::string& contentType);
// A JSON reply.
Response MakeJson(const Request& request, Status status, const std::string& json);
// A JSON failure reply: {"message": text}.
Response MakeJsonMessage(const Request& request, Status status, const std::string& message);

// The request target without its query.
std::string PathOf(const Request& request);
// The query part of the request target (after "?"), empty when there is none.
std::string QueryOf(const Request& request);

} // namespace Orvane::StandIn
