/*
 * Routes control requests by exact method and path (the query is ignored) to the registered
 * endpoints, answers 404 with a JSON message for any pair it doesn't know, and notes every request
 * with its resulting status in the request log.
 */
#include "ControlChannel.h"

namespace Orvane::StandIn {

ControlChannel::ControlChannel(RequestLog& log) : _log(log) {}

void ControlChannel::Add(boost::beast::http::verb method, const std::string& path, Endpoint endpoint) {
    // Registering the same method and path again replaces the earlier endpoint.
    _endpoints[{method, path}] = std::move(endpoint);
}

Response ControlChannel::Handle(const Request& request, const RequestContext&) {
    auto found = _endpoints.find({request.method(), PathOf(request)});
    Response response = found == _endpoints.end() ? MakeJsonMessage(request, Status::not_found, "Unknown control endpoint")
                                                  : found->second(request);
    // Unknown endpoints are logged too, e.g. "control GET /nowhere 404".
    _log.Note("control " + std::string(request.method_string()) + " " + PathOf(request) + " " +
              std::to_string(response.result_int()));
    return response;
}

} // namespace Orvane::StandIn
