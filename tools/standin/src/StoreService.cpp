/*
 * Serves the store's authorized REST API and its chunk PUTs. HandleApi checks the Authorization
 * header, splits the path into segments and dispatches on their count, version, name and method.
 * Upload creation, asset lists, chunk lists, cancellation and chunk writes all go through the
 * shared StoreUploads. Every number in a reply is written by StoreVariants, so a test can switch
 * how numbers look. A StoreError or invalid_argument thrown underneath becomes the store's JSON
 * error reply with that status.
 */
#include "StoreService.h"

#include "FormData.h"
#include "JsonText.h"
#include "MultipartForm.h"
#include "RandomToken.h"

#include <vector>

namespace Orvane::StandIn {

namespace http = boost::beast::http;

namespace {

// "/a/b/c" -> {"a", "b", "c"}
std::vector<std::string> _Segments(const std::string& path) {
    // Scanning starts after the leading slash, and each segment runs to the next '/'. A trailing
    // slash yields an empty last segment, e.g. "/a/" gives {"a", ""} and "/" gives {""}. An empty
    // path gives no segments.
    std::vector<std::string> segments;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        segments.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

} // namespace

StoreService::StoreService(TokenRegistry& tokens, StoreUploads& uploads) : _tokens(tokens), _uploads(uploads) {}

// A port of 0 means there is no UDT server, and the endpoint answers 503 until a nonzero port is
// set. Both fields are atomics, so the control side can set them while requests read them.
void StoreService::SetUdtEndpoint(int port, std::uint64_t chunkSize) {
    _udtPort = port;
    _udtChunkSize = chunkSize;
}

void StoreService::SetUdtPort(int port) { _udtPort = port; }

Response StoreService::MakeError(const Request& request, int status, const std::string& message) {
    return MakeJson(request, static_cast<Status>(status), "{\"errors\": [{\"message\": " + JsonQuote(message) + "}]}");
}

std::optional<Response> StoreService::HandleApi(const Request& request, const RequestContext& context) {
    // Authorization is checked before any routing, so an unknown path without a valid token gets
    // 401 rather than 404.
    if (!_tokens.IsAuthorizationValid(std::string(request[http::field::authorization]))) {
        return MakeError(request, 401, "Unauthorized");
    }
    auto segments = _Segments(PathOf(request)); // "api", version, ...
    auto method = request.method();
    try {
        // "/api/v1/udt-endpoint" splits into three segments. Port and chunk size go through
        // _variants.Number like every other number in the replies.
        if (segments.size() == 3 && segments[1] == "v1" && segments[2] == "udt-endpoint" && method == http::verb::get) {
            if (_udtPort == 0) {
                return MakeError(request, 503, "UDT server unavailable");
            }
            return MakeJson(request, Status::ok,
                            "{\"host\": \"127.0.0.1\", \"port\": " + _variants.Number(static_cast<std::uint64_t>(_udtPort.load())) +
                            ", \"chunkSize\": " + _variants.Number(_udtChunkSize.load()) + "}");
        }
        if (segments.size() == 3 && segments[1] == "v2" && segments[2] == "uploads" && method == http::verb::post) {
            return _CreateUpload(request);
        }
        // Upload routes need at least the upload id. A matching prefix with an unknown tail or
        // method falls through to the 404 at the end.
        if (segments.size() >= 4 && segments[1] == "v1" && segments[2] == "uploads") {
            const std::string& uploadId = segments[3];
            if (segments.size() == 5 && segments[4] == "assets" && method == http::verb::get) {
                return MakeJson(request, Status::ok,
                                _uploads.AssetsJson(uploadId, [this](std::uint64_t n) { return _variants.Number(n); }));
            }
            if (segments.size() == 7 && segments[4] == "assets" && segments[6] == "chunks" && method == http::verb::get) {
                return _Chunks(request, context, uploadId, segments[5]);
            }
            if (segments.size() == 5 && segments[4] == "cancel" && method == http::verb::post) {
                // For an unknown id, Cancel throws a 404 StoreError that is caught below. For a
                // known upload the reply says "cancelled" even when no asset was still uploading.
                _uploads.Cancel(uploadId, "cancelled by user");
                return MakeJson(request, Status::ok, "{\"id\": " + JsonQuote(uploadId) + ", \"status\": \"cancelled\"}");
            }
        }
    } catch (const StoreError& error) {
        return MakeError(request, error.status, error.what());
    } catch (const std::invalid_argument& error) {
        return MakeError(request, 400, error.what());
    }
    return MakeError(request, 404, "Not found");
}

Response StoreService::_CreateUpload(const Request& request) {
    std::vector<MultipartForm::Part> parts;
    try {
        parts = MultipartForm::Parse(std::string(request[http::field::content_type]), request.body());
    } catch (const std::invalid_argument& error) {
        return MakeError(request, 400, error.what());
    }
    // Create throws StoreError (400 or 415) on a bad part. It reaches HandleApi's catch because
    // _CreateUpload is only called inside that try.
    std::string id = _uploads.Create(parts);
    return MakeJson(request, Status::created,
                    "{\"id\": " + JsonQuote(id) + ", \"ownershipChallenge\": " + JsonQuote(RandomToken(16, true)) + "}");
}

Response StoreService::_Chunks(const Request& request, const RequestContext& context, const std::string& uploadId,
                               const std::string& assetId) {
    auto query = ParseForm(QueryOf(request));
    if (query["status"] != "uploading") {
        return MakeError(request, 400, "Only status=uploading is supported");
    }
    // A missing or non-numeric limit makes stoull throw, which leaves limit at 0, so it gets the
    // same 400 as "limit=0".
    std::uint64_t limit = 0;
    try {
        limit = std::stoull(query["limit"]);
    } catch (const std::exception&) {
    }
    if (limit == 0) {
        return MakeError(request, 400, "limit must be a positive number");
    }
    std::vector<std::string> items;
    for (const auto& chunk : _uploads.UploadingChunks(uploadId, assetId, limit)) {
        // Each upload URL is built on the base URL of the request's own listener, e.g.
        // <base>/chunks/<upload>/<asset>/3 for chunk index 3. That listener is where HandleChunk
        // takes the PUT.
        items.push_back("{\"uploadUrl\": " +
                        JsonQuote(context.baseUrl + "/chunks/" + uploadId + "/" + assetId + "/" + std::to_string(chunk.index)) +
                        ", \"offset\": " + _variants.Number(chunk.offset) + ", \"size\": " + _variants.Number(chunk.size) + "}");
    }
    return MakeJson(request, Status::ok, JsonArray(items));
}

std::optional<Response> StoreService::HandleChunk(const Request& request, const RequestContext&) {
    auto segments = _Segments(PathOf(request)); // "chunks", upload, asset, index
    // The shape is checked before anything else and no authorization is asked, so any path that
    // isn't /chunks/<upload>/<asset>/<index> with PUT gets 404.
    if (segments.size() != 4 || request.method() != http::verb::put) {
        return MakeError(request, 404, "Not found");
    }
    try {
        // A non-numeric or too-large index makes stoull throw invalid_argument or out_of_range.
        // Both derive from logic_error and are answered as 404 below.
        std::uint64_t index = std::stoull(segments[3]);
        // The expiry variant is checked before any write, so a PUT refused as expired stores
        // nothing.
        if (_variants.TakeExpiredPut(segments[1], segments[2], index)) {
            return MakeError(request, 403, "Request has expired");
        }
        _uploads.PutChunk(segments[1], segments[2], index, request.body());
    } catch (const StoreError& error) {
        return MakeError(request, error.status, error.what());
    } catch (const std::logic_error&) {
        return MakeError(request, 404, "Chunk not found");
    }
    return MakeJson(request, Status::ok, "{}");
}

} // namespace Orvane::StandIn
