#pragma once

#include "Http.h"

#include <mutex>
#include <optional>
#include <string>

namespace Orvane::StandIn {

// The download site under "/downloads": the version manifest "versions.json" the program reads once per
// start. By default it lists the program's own version as the newest, so a demo run shows no box; a test
// names a newer one through the control channel. No token is needed.
class DownloadSite {
public:
    static constexpr const char* PROGRAM_VERSION = "3.2.1.0";

    std::optional<Response> Handle(const Request& request, const RequestContext& context);

    // The version the manifest names as "latest" (with a release entry of its own); false for a text
    // that is empty or holds characters other than digits, letters and dots.
    bool SetLatestVersion(const std::string& version);

private:
    std::string _Manifest(const std::string& baseUrl) const;

    mutable std::mutex _mutex;
    std::string _latest = PROGRAM_VERSION;
};

} // namespace Orvane::StandIn
