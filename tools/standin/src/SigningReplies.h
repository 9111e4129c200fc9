#pragma once

#include "ControlChannel.h"
#include "XmlSigner.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace Orvane::StandIn {

// How the web service's signing jobs (CPLs, PKLs and DKDMs) answer, switched by the tests:
//   pending polls: how many times a new job answers 202 before its result (default: 1 and 2 alternately);
//   reply faults, each for a number of jobs of one kind (or any kind): "empty" (200 with no body), "foreign"
//   (a document with another Id, properly signed), "unsigned" (the text as posted) and "other-signer" (signed
//   with the key and chain of another folder).
class SigningReplies {
public:
    // What a new job answers once its pending polls are used up.
    struct Job {
        std::string replyXml;
        int pendingPolls = 0;
    };

    // The job for a posted document: the service's own signed text unless a reply fault is armed.
    Job MakeJob(const XmlSigner& signer, const XmlSigner::SignedDocument& signed_, const std::string& postedXml);

    // Control endpoints: POST /signing/settings?pending_polls=N|default and
    // POST /signing/reply?mode=empty|foreign|unsigned|other-signer&count=N&kind=CPL|PKL|KDM&certs=DIR.
    void AddControlEndpoints(ControlChannel& control);

private:
    struct ReplyFault {
        std::string mode;
        int remaining = 0;
        std::optional<XmlSigner::Kind> kind;
        std::shared_ptr<XmlSigner> otherSigner;
    };

    std::mutex _mutex;
    std::optional<int> _pendingPolls;
    unsigned _jobCount = 0;
    std::optional<ReplyFault> _fault;
};

} // namespace Orvane::StandIn
