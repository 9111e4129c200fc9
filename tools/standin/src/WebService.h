#pragma once

#include "Http.h"
#include "SigningReplies.h"
#include "TokenRegistry.h"
#include "XmlSigner.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// The web service's REST API under "/v1": user and company, signing jobs, DKDMs, compositions and
// upload announcements. Every request needs a valid access token.
class WebService {
public:
    static constexpr const char* USER_EMAIL = "test.user+vantel@example.com";
    static constexpr const char* COMPANY_NAME = "Orvane Test Pictures & Sons";

    WebService(TokenRegistry& tokens, const XmlSigner& signer);

    std::optional<Response> Handle(const Request& request, const RequestContext& context);

    void SetCertificateGenerated(bool generated);
    // Announcements are accepted only for uploads this function knows (when set).
    void SetUploadLookup(std::function<bool(const std::string&)> uploadExists);

    std::vector<std::string> SigningRequests() const;
    std::vector<std::string> SignedDocuments() const;
    std::vector<std::string> Kdms() const;
    std::vector<std::string> SignedKdms() const;
    std::vector<std::string> Compositions() const;
    std::vector<std::string> Announcements() const;

    // How signing jobs answer (switched by the tests).
    SigningReplies& Replies() { return _replies; }

private:
    struct SigningJob {
        std::string signedXml;
        int pendingPolls = 0;
    };

    Response _SubmitForSigning(const Request& request, bool kdm);
    Response _SigningResult(const Request& request, const std::string& id);
    Response _RegisterComposition(const Request& request);
    Response _Announce(const Request& request);

    TokenRegistry& _tokens;
    const XmlSigner& _signer;
    mutable std::mutex _mutex;
    bool _certificateGenerated = true;
    std::function<bool(const std::string&)> _uploadExists;
    std::map<std::string, SigningJob> _jobs;
    SigningReplies _replies;
    std::set<std::string> _compositionIds;
    std::vector<std::string> _signingRequests, _signedDocuments, _kdms, _signedKdms, _compositions, _announcements;
};

} // namespace Orvane::StandIn
