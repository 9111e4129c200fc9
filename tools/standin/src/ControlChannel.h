#pragma once

#include "Http.h"
#include "RequestLog.h"

#include <functional>
#include <map>
#include <string>
#include <utility>

namespace Orvane::StandIn {

// The plain-HTTP control endpoints through which tests steer the services and read back what they received.
class ControlChannel {
public:
    using Endpoint = std::function<Response(const Request&)>;

    explicit ControlChannel(RequestLog& log);

    void Add(boost::beast::http::verb method, const std::string& path, Endpoint endpoint);
    Response Handle(const Request& request, const RequestContext& context);

private:
    RequestLog& _log;
    std::map<std::pair<boost::beast::http::verb, std::string>, Endpoint> _endpoints;
};

} // namespace Orvane::StandIn
