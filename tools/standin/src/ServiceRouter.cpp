/*
 * Routes each incoming request to a registered service by path prefix and applies at most one
 * armed fault before the service sees it. It records one log entry per request. HandlerFor gives
 * each listener a closure that limits it to a set of service names, so any other service gets 404.
 * While a delay fault holds a request, the request sits in a mutex-guarded list, which lets
 * HeldRequests report it.
 */
#include "ServiceRouter.h"

#include "JsonText.h"

#include <algorithm>

namespace Orvane::StandIn {

namespace http = boost::beast::http;

ServiceRouter::ServiceRouter(FaultSwitches& faults, RequestLog& log, StopSignal& stop)
    : _faults(faults), _log(log), _stop(stop) {}

void ServiceRouter::AddService(const std::string& name, const std::vector<std::string>& pathPrefixes,
                               ServiceHandler handler) {
    // Registering the same name again replaces its prefixes and handler.
    _services[name] = Service{pathPrefixes, std::move(handler)};
}

HttpServer::Handler ServiceRouter::HandlerFor(const std::vector<std::string>& services) {
    // The closure captures this, so the router must outlive every listener that uses it.
    return [this, services](const Request& request, const RequestContext& context) {
        return _Dispatch(request, context, services);
    };
}

std::string ServiceRouter::_ServiceOf(const std::string& path) const {
    // _services is a std::map, so services are tried in name order and the first matching prefix
    // wins; a path that matches none gives an empty name.
    for (const auto& service : _services) {
        for (const auto& prefix : service.second.pathPrefixes) {
            if (path.compare(0, prefix.size(), prefix) == 0) {
                return service.first;
            }
        }
    }
    return {};
}

std::vector<RequestLog::Entry> ServiceRouter::HeldRequests() const {
    std::lock_guard<std::mutex> lock(_heldMutex);
    return {_held.begin(), _held.end()};
}

Response ServiceRouter::_Dispatch(const Request& request, const RequestContext& context,
                                  const std::vector<std::string>& services) {
    std::string path = PathOf(request);
    std::string service = _ServiceOf(path);
    RequestLog::Entry entry;
    entry.service = service.empty() ? "unknown" : service;
    entry.method = std::string(request.method_string());
    entry.path = path;
    entry.authorization = std::string(request[http::field::authorization]);
    entry.contentType = std::string(request[http::field::content_type]);
    entry.query = QueryOf(request);

    // The store words its failures as an "errors" array, the other services as a "message".
    bool storeStyle = service == "store" || service == "chunks";
    auto failure = [&](int status, const std::string& message) {
        return storeStyle ? MakeJson(request, static_cast<Status>(status),
                                     "{\"errors\": [{\"message\": " + JsonQuote(message) + "}]}")
                          : MakeJsonMessage(request, static_cast<Status>(status), message);
    };
    std::optional<Response> response;
    // The listener's service list is checked first, so a listener that does not serve a service
    // never consumes a fault armed for it.
    if (service.empty() || std::find(services.begin(), services.end(), service) == services.end()) {
        response = failure(404, "Not found");
    } else if (auto fault = _faults.Take(service, path)) {
        if (fault->name == "unauthorized") {
            response = failure(401, "Unauthorized");
        } else if (fault->name == "server_error") {
            response = failure(fault->status, fault->message);
        } else if (fault->name == "bad_reply") {
            response = MakeResponse(request, static_cast<Status>(fault->status), BAD_REPLY_PAGE, "text/html");
        } else if (fault->name == "drop") {
            // A dropped request is logged with status 0, then the connection is closed without any
            // response.
            entry.status = 0;
            _log.Add(entry);
            throw ConnectionDropped();
        } else if (fault->name == "delay") {
            _log.Note("delaying " + entry.method + " " + path + " by " + std::to_string(fault->delayMs) + " ms");
            std::list<RequestLog::Entry>::iterator held;
            {
                std::lock_guard<std::mutex> lock(_heldMutex);
                // A std::list iterator stays valid while other threads insert and erase their own
                // entries, so this one can be erased after the wait.
                held = _held.insert(_held.end(), entry);
            }
            // WaitFor returns true when stop comes first. Otherwise, after the delay, the request
            // falls through to the service handler below.
            const bool stopped = _stop.WaitFor(std::chrono::milliseconds(fault->delayMs));
            {
                std::lock_guard<std::mutex> lock(_heldMutex);
                _held.erase(held);
            }
            if (stopped) {
                throw ConnectionDropped();
            }
        }
    }
    if (!response) {
        // Reached for every fault name not answered above, and when there is no fault at all.
        response = _services.at(service).handler(request, context);
    }
    // A handler that returns no response is answered 404 in that service's error style.
    if (!response) {
        response = failure(404, "Not found");
    }
    entry.status = response->result_int();
    _log.Add(entry);
    return std::move(*response);
}

} // namespace Orvane::StandIn
