/*
 * Decides what each signing job answers: how many pending polls come before its result, and
 * whether an armed reply fault replaces the signed text. Two control endpoints set this state and
 * MakeJob reads it. All three take the same mutex, so settings posted during a run apply from the
 * next job on. Only one reply fault is held at a time, and each job it hits uses up one of its
 * count.
 */
#include "SigningReplies.h"

#include "FormData.h"

namespace Orvane::StandIn {

namespace http = boost::beast::http;

namespace {

Response _Ok(const Request& request) { return MakeJson(request, Status::ok, "{\"ok\": true}"); }

// The same document under a fresh Id (a KDM's MessageId), so that it is some other document.
std::string _WithOtherId(const std::string& xml, const XmlSigner::Identity& identity) {
    // Each lowercase hex digit of the Id moves up by one, wrapping f to 0, so "9af" becomes "ab0".
    // Other characters stay, so the new Id keeps its length and form.
    static const std::string HEX = "0123456789abcdef";
    std::string other = identity.id;
    for (char& c : other) {
        const std::size_t digit = HEX.find(c);
        if (digit != std::string::npos) {
            c = HEX[(digit + 1) % 16];
        }
    }
    std::string result = xml;
    // Only the first occurrence of the Id in the text is replaced.
    const std::size_t at = result.find(identity.id);
    if (at != std::string::npos) {
        result.replace(at, identity.id.size(), other);
    }
    return result;
}

} // namespace

SigningReplies::Job SigningReplies::MakeJob(const XmlSigner& signer, const XmlSigner::SignedDocument& signed_,
                                            const std::string& postedXml) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Without a setting, jobs alternate: the first job polls once, the second twice, the third
    // once again.
    Job job{signed_.xml, _pendingPolls ? *_pendingPolls : static_cast<int>(_jobCount % 2) + 1};
    ++_jobCount;
    // The fault is skipped when it is unset, used up, or aimed at another document kind. A count
    // of zero or less therefore never fires.
    if (!_fault || _fault->remaining <= 0 || (_fault->kind && *_fault->kind != signed_.kind)) {
        return job;
    }
    --_fault->remaining;
    if (_fault->mode == "empty") {
        job.replyXml.clear();
    } else if (_fault->mode == "unsigned") {
        job.replyXml = postedXml;
    } else if (_fault->mode == "foreign") {
        // The posted text gets a new Id and is then signed with the service's own signer.
        job.replyXml = signer.Sign(_WithOtherId(postedXml, XmlSigner::Identify(postedXml))).xml;
    } else if (_fault->mode == "other-signer") {
        // Signed by the signer built when the fault was armed, not by the service's own signer.
        job.replyXml = _fault->otherSigner->Sign(postedXml).xml;
    }
    return job;
}

void SigningReplies::AddControlEndpoints(ControlChannel& control) {
    control.Add(http::verb::post, "/signing/settings", [this](const Request& request) {
        std::string polls = ParseForm(QueryOf(request))["pending_polls"];
        std::lock_guard<std::mutex> lock(_mutex);
        if (polls == "default") {
            _pendingPolls.reset();
            return _Ok(request);
        }
        try {
            std::size_t used = 0;
            int value = std::stoi(polls, &used);
            // Rejects trailing characters and negative values, so "3x" and "-1" fail. An empty
            // value fails inside stoi, and every failure answers 400.
            if (used != polls.size() || value < 0) throw std::invalid_argument(polls);
            _pendingPolls = value;
        } catch (const std::exception&) {
            return MakeJsonMessage(request, Status::bad_request, "pending_polls must be a number from 0 or default");
        }
        return _Ok(request);
    });
    control.Add(http::verb::post, "/signing/reply", [this](const Request& request) {
        auto query = ParseForm(QueryOf(request));
        ReplyFault fault;
        fault.mode = query["mode"];
        if (fault.mode != "empty" && fault.mode != "foreign" && fault.mode != "unsigned" && fault.mode != "other-signer") {
            return MakeJsonMessage(request, Status::bad_request, "mode must be empty, foreign, unsigned or other-signer");
        }
        try {
            // An absent count means one job.
            fault.remaining = query["count"].empty() ? 1 : std::stoi(query["count"]);
        } catch (const std::exception&) {
            return MakeJsonMessage(request, Status::bad_request, "count must be a number");
        }
        const std::string kind = query["kind"];
        if (kind == "CPL") fault.kind = XmlSigner::Kind::Cpl;
        else if (kind == "PKL") fault.kind = XmlSigner::Kind::Pkl;
        else if (kind == "KDM") fault.kind = XmlSigner::Kind::Kdm;
        else if (!kind.empty()) return MakeJsonMessage(request, Status::bad_request, "kind must be CPL, PKL or KDM");
        if (fault.mode == "other-signer") {
            try {
                // The other signer is built from certs when the fault is armed, so a bad value is
                // reported now rather than at the next job.
                fault.otherSigner = std::make_shared<XmlSigner>(query["certs"]);
            } catch (const std::exception& error) {
                return MakeJsonMessage(request, Status::bad_request, std::string("certs: ") + error.what());
            }
        }
        // A new fault replaces any earlier one, whatever count it had left.
        std::lock_guard<std::mutex> lock(_mutex);
        _fault = fault;
        return _Ok(request);
    });
}

} // namespace Orvane::StandIn
