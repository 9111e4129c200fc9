#include "WebService.h"

#include "FormData.h"
#include "JsonText.h"

namespace Orvane::StandIn {

namespace http = boost::beast::http;

namespace {

const std::string SIGNER_JOBS = "/v1/signer/jobs";

bool _IsXml(const Request& request) {
    std::string type(request[http::field::content_type]);
    // rfind at position 0 is a prefix test, so parameters such as "; charset=utf-8" are allowed.
    return type.rfind("application/xml", 0) == 0 || type.rfind("text/xml", 0) == 0;
}

Response _NotXml(const Request& request) {
    return MakeJsonMessage(request, Status::unsupported_media_type, "Content-Type must be application/xml");
}

} // namespace

WebService::WebService(TokenRegistry& tokens, const XmlSigner& signer) : _tokens(tokens), _signer(signer) {}

std::optional<Response> WebService::Handle(const Request& request, const RequestContext&) {
    std::string path = PathOf(request);
    auto method = request.method();
    // Checked before routing, so an unauthenticated request gets 401 even for a path this service
    // does not handle.
    if (!_tokens.IsAuthorizationValid(std::string(request[http::field::authorization]))) {
        return MakeJsonMessage(request, Status::unauthorized, "Unauthorized");
    }
    if (path == "/v1/users/me" && method == http::verb::get) {
        return MakeJson(request, Status::ok,
                        "{\"id\": \"5f0c2a8e-7d41-4b6a-9e3c-1a2b3c4d5e6f\", \"email\": " + JsonQuote(USER_EMAIL) +
                        ", \"companyName\": " + JsonQuote(COMPANY_NAME) + "}");
    }
    if (path == "/v1/users/me/companies/" && method == http::verb::get) {
        std::lock_guard<std::mutex> lock(_mutex);
        return MakeJson(request, Status::ok,
                        "{\"name\": " + JsonQuote(COMPANY_NAME) + ", \"certificateGenerated\": " +
                        (_certificateGenerated ? "true" : "false") + ", \"certificate\": " +
                        JsonQuote(_certificateGenerated ? _signer.ChainPem() : "") + "}");
    }
    if (path == SIGNER_JOBS && method == http::verb::post) return _SubmitForSigning(request, false);
    if (path.rfind(SIGNER_JOBS + "/", 0) == 0 && method == http::verb::get) {
        // Example: "/v1/signer/jobs/abc" polls job "abc".
        return _SigningResult(request, path.substr(SIGNER_JOBS.size() + 1));
    }
    if (path == "/v1/dkdms" && method == http::verb::post) return _SubmitForSigning(request, true);
    if (path == "/v1/compositions" && method == http::verb::post) return _RegisterComposition(request);
    if (path == "/v1/dcp/uploads" && method == http::verb::post) return _Announce(request);
    return std::nullopt;
}

Response WebService::_SubmitForSigning(const Request& request, bool kdm) {
    if (!_IsXml(request)) {
        return _NotXml(request);
    }
    XmlSigner::SignedDocument signed_;
    try {
        XmlSigner::Identity identity = XmlSigner::Identify(request.body());
        // The endpoint must match the kind: /v1/dkdms takes only KDMs, and /v1/signer/jobs takes
        // only documents that are not KDMs.
        if (kdm != (identity.kind == XmlSigner::Kind::Kdm)) {
            return MakeJsonMessage(request, Status::bad_request,
                                   kdm ? "Only KDMs are kept as DKDMs" : "Only CPLs and PKLs are signed here");
        }
        signed_ = _signer.Sign(request.body());
    } catch (const std::invalid_argument& error) {
        return MakeJsonMessage(request, Status::bad_request, error.what());
    }
    // The signed text is ready after some polls (one or two, alternately, unless a test says otherwise), so
    // that clients must poll; a test may also arm a faulty reply.
    SigningReplies::Job job = _replies.MakeJob(_signer, signed_, request.body());
    std::lock_guard<std::mutex> lock(_mutex);
    (kdm ? _kdms : _signingRequests).push_back(request.body());
    (kdm ? _signedKdms : _signedDocuments).push_back(job.replyXml);
    // A resubmitted document with the same id replaces the earlier job and its poll count.
    _jobs[signed_.id] = SigningJob{job.replyXml, job.pendingPolls};
    return MakeJson(request, Status::accepted,
                    "{\"id\": " + JsonQuote(signed_.id) + ", \"type\": " + JsonQuote(XmlSigner::KindName(signed_.kind)) +
                    ", \"status\": \"pending\"}");
}

Response WebService::_SigningResult(const Request& request, const std::string& id) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto found = _jobs.find(id);
    if (found == _jobs.end()) {
        return MakeJsonMessage(request, Status::not_found, "Signing job not found");
    }
    // Example: with two pending polls, the first two GETs answer 202 and the third answers 200
    // with the XML. The job is kept, so later GETs also get the XML.
    if (found->second.pendingPolls > 0) {
        --found->second.pendingPolls;
        return MakeJson(request, Status::accepted, "{\"id\": " + JsonQuote(id) + ", \"status\": \"pending\"}");
    }
    return MakeResponse(request, Status::ok, found->second.signedXml, "application/xml");
}

Response WebService::_RegisterComposition(const Request& request) {
    if (!_IsXml(request)) {
        return _NotXml(request);
    }
    XmlSigner::Identity identity;
    try {
        identity = XmlSigner::Identify(request.body());
    } catch (const std::invalid_argument& error) {
        return MakeJsonMessage(request, Status::bad_request, error.what());
    }
    if (identity.kind != XmlSigner::Kind::Cpl) {
        return MakeJsonMessage(request, Status::bad_request, "Only CPLs are registered as compositions");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // The body is recorded before the duplicate check, so Compositions also lists CPLs refused
    // with 409.
    _compositions.push_back(request.body());
    if (!_compositionIds.insert(identity.id).second) {
        return MakeJsonMessage(request, Status::conflict, "Composition already exists");
    }
    return MakeJson(request, Status::ok, "{\"id\": " + JsonQuote(identity.id) + "}");
}

Response WebService::_Announce(const Request& request) {
    if (std::string(request[http::field::content_type]).rfind("application/x-www-form-urlencoded", 0) != 0) {
        return MakeJsonMessage(request, Status::unsupported_media_type, "Content-Type must be application/x-www-form-urlencoded");
    }
    std::string uploadId = ParseForm(request.body())["uploadId"];
    if (uploadId.empty()) {
        return MakeJsonMessage(request, Status::bad_request, "uploadId is required");
    }
    std::lock_guard<std::mutex> lock(_mutex);
    // With no lookup set, any non-empty uploadId is accepted. The lookup runs under _mutex, so it
    // must not call back into this service.
    if (_uploadExists && !_uploadExists(uploadId)) {
        return MakeJsonMessage(request, Status::not_found, "Upload not found");
    }
    _announcements.push_back(uploadId);
    return MakeJson(request, Status::created, "{\"uploadId\": " + JsonQuote(uploadId) + "}");
}

void WebService::SetCertificateGenerated(bool generated) {
    std::lock_guard<std::mutex> lock(_mutex);
    _certificateGenerated = generated;
}

void WebService::SetUploadLookup(std::function<bool(const std::string&)> uploadExists) {
    std::lock_guard<std::mutex> lock(_mutex);
    _uploadExists = std::move(uploadExists);
}

// Each accessor returns a copy made under the lock, a snapshot that later requests do not change.
std::vector<std::string> WebService::SigningRequests() const { std::lock_guard<std::mutex> l(_mutex); return _signingRequests; }
std::vector<std::string> WebService::SignedDocuments() const { std::lock_guard<std::mutex> l(_mutex); return _signedDocuments; }
std::vector<std::string> WebService::Kdms() const { std::lock_guard<std::mutex> l(_mutex); return _kdms; }
std::vector<std::string> WebService::SignedKdms() const { std::lock_guard<std::mutex> l(_mutex); return _signedKdms; }
std::vector<std::string> WebService::Compositions() const { std::lock_guard<std::mutex> l(_mutex); return _compositions; }
std::vector<std::string> WebService::Announcements() const { std::lock_guard<std::mutex> l(_mutex); return _announcements; }

} // namespace Orvane::StandIn
