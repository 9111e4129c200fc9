#pragma once

#include "Http.h"
#include "StoreUploads.h"
#include "StoreVariants.h"
#include "TokenRegistry.h"

#include <atomic>
#include <optional>
#include <string>

namespace Orvane::StandIn {

// The cloud store's REST API under "/api" and its chunk-upload addresses under "/chunks" (served by the
// store's own listener, without authorization, as the chunk hosts of the real store are).
class StoreService {
public:
    StoreService(TokenRegistry& tokens, StoreUploads& uploads);

    std::optional<Response> HandleApi(const Request& request, const RequestContext& context);
    std::optional<Response> HandleChunk(const Request& request, const RequestContext& context);

    void SetUdtEndpoint(int port, std::uint64_t chunkSize);
    // The port the endpoint names (e.g. one where nothing answers, to stand for blocked UDP).
    void SetUdtPort(int port);

    // The answers of a real store that the tests switch on.
    StoreVariants& Variants() { return _variants; }

    // A store failure reply: {"errors": [{"message": text}]}.
    static Response MakeError(const Request& request, int status, const std::string& message);

private:
    Response _CreateUpload(const Request& request);
    Response _Chunks(const Request& request, const RequestContext& context, const std::string& uploadId,
                     const std::string& assetId);

    TokenRegistry& _tokens;
    StoreUploads& _uploads;
    std::atomic<int> _udtPort{0};
    std::atomic<std::uint64_t> _udtChunkSize{64 * 1024};
    StoreVariants _variants;
};

} // namespace Orvane::StandIn
