#pragma once

#include "online/HttpClient.h"

#include <string>

namespace Orvane::LibLocker {

// Replies of the store and the web service as the upload reads them. Something in between (a proxy, a portal)
// may answer in a service's place with a page of its own, even with a status of success.

// Whether the reply is the service's own answer: not an HTML page, and a body that is empty or JSON.
bool IsServiceAnswer(const HttpResponse& response);

// The reply for a failure text, e.g. "HTTP 200 reply of type text/html: <html>...": its status, its type and
// the start of its body, never only a reason phrase such as "OK".
std::string DescribeReply(const HttpResponse& response);

// A request that got no reply (a connection dropped, a time-out) fails with its transport error told with the
// call's words in front, e.g. "failed to upload CPL: Empty reply from server"; a reply passes.
void ThrowIfNoReply(const HttpResponse& response, const char* call);

// The failure text of a web-service reply: its JSON "message", or the reply described.
std::string WebServiceFailureText(const HttpResponse& response);

} // namespace Orvane::LibLocker
