/*
 * Keeps the armed faults in a mutex-guarded list, in the order they were added. Take scans that
 * list for the first fault matching a service and path, hands back a copy, and counts down that
 * fault's remaining firings.
 */
#include "FaultSwitches.h"

namespace Orvane::StandIn {

bool FaultSwitches::IsKnown(const std::string& name) {
    return name == "unauthorized" || name == "delay" || name == "server_error" || name == "drop" ||
           name == "bad_reply";
}

void FaultSwitches::Add(const Fault& fault) {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.push_back(fault);
}

void FaultSwitches::Clear() {
    std::lock_guard<std::mutex> lock(_mutex);
    _faults.clear();
}

std::optional<FaultSwitches::Fault> FaultSwitches::Take(const std::string& service, const std::string& path) {
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto it = _faults.begin(); it != _faults.end(); ++it) {
        if (!it->service.empty() && it->service != service) {
            continue;
        }
        // Tokens are checked only by the web service and the store.
        if (it->service.empty() && it->name == "unauthorized" && service != "api" && service != "store") {
            continue;
        }
        // An empty prefix matches every path, and a prefix matches by text alone, so "/files" also
        // matches "/files2".
        if (path.compare(0, it->pathPrefix.size(), it->pathPrefix) != 0) {
            continue;
        }
        Fault fired = *it;
        // The copy is made before the count drops, so a fault armed with remaining 2 fires twice
        // and is then erased; a remaining of 0 or below still fires once. The erased iterator is
        // not touched again because the function returns right away.
        if (--it->remaining <= 0) {
            _faults.erase(it);
        }
        return fired;
    }
    return std::nullopt;
}

} // namespace Orvane::StandIn
