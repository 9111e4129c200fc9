/*
 * Serves the download manifest at GET /downloads/versions.json, with release URLs built from the
 * base URL of the listener the request came in on. It also holds the version named as latest
 * behind a mutex, so a control request can change it while a manifest is being built. Any other
 * path or method yields an empty optional.
 */
#include "DownloadSite.h"

#include "JsonText.h"

#include <vector>

namespace Orvane::StandIn {

namespace http = boost::beast::http;

namespace {

const std::string MANIFEST_PATH = "/downloads/versions.json";
const std::size_t MAX_VERSION_LENGTH = 64;

std::string _Release(const std::string& baseUrl, const std::string& version) {
    const std::string file = baseUrl + "/downloads/OrvaneVantel-" + version;
    return "{\"version\": " + JsonQuote(version) + ", \"mac\": " + JsonQuote(file + ".dmg") +
           ", \"win\": " + JsonQuote(file + ".exe") + "}";
}

} // namespace

std::optional<Response> DownloadSite::Handle(const Request& request, const RequestContext& context) {
    if (PathOf(request) != MANIFEST_PATH || request.method() != http::verb::get) {
        return std::nullopt;
    }
    return MakeJson(request, Status::ok, _Manifest(context.baseUrl));
}

bool DownloadSite::SetLatestVersion(const std::string& version) {
    // A rejected text leaves the current latest version unchanged.
    if (version.empty() || version.size() > MAX_VERSION_LENGTH) {
        return false;
    }
    for (char c : version) {
        // Only ASCII digits, letters and dots pass, so "3.3.0-beta" fails on its hyphen.
        const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.';
        if (!allowed) {
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(_mutex);
    _latest = version;
    return true;
}

std::string DownloadSite::_Manifest(const std::string& baseUrl) const {
    std::lock_guard<std::mutex> lock(_mutex);
    // Releases newest first, as the real site lists them; the program's own version is always among them.
    std::vector<std::string> releases{_Release(baseUrl, _latest)};
    // When latest already is the program version, only one entry is listed, so that version
    // doesn't appear twice.
    if (_latest != PROGRAM_VERSION) {
        releases.push_back(_Release(baseUrl, PROGRAM_VERSION));
    }
    return "{\"latest\": " + JsonQuote(_latest) + ", \"versions\": " + JsonArray(releases) + "}";
}

} // namespace Orvane::StandIn
