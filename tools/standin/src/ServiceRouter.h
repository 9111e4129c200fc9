#pragma once

#include "FaultSwitches.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "StopSignal.h"

#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// Sends each request to the service its path belongs to, after the armed faults had their say,
// and logs it.
class ServiceRouter {
public:
    using ServiceHandler = std::function<std::optional<Response>(const Request&, const RequestContext&)>;

    ServiceRouter(FaultSwitches& faults, RequestLog& log, StopSignal& stop);

    // Registers a service: the path prefixes it owns and its handler.
    void AddService(const std::string& name, const std::vector<std::string>& pathPrefixes, ServiceHandler handler);

    // A handler for one listener that serves only the named services.
    HttpServer::Handler HandlerFor(const std::vector<std::string>& services);

    // The requests a "delay" fault is holding back right now (service, method and path), oldest first.
    std::vector<RequestLog::Entry> HeldRequests() const;

private:
    struct Service {
        std::vector<std::string> pathPrefixes;
        ServiceHandler handler;
    };

    Response _Dispatch(const Request& request, const RequestContext& context, const std::vector<std::string>& services);
    std::string _ServiceOf(const std::string& path) const;

    FaultSwitches& _faults;
    RequestLog& _log;
    StopSignal& _stop;
    std::map<std::string, Service> _services;
    mutable std::mutex _heldMutex;
    std::list<RequestLog::Entry> _held;
};

} // namespace Orvane::StandIn
