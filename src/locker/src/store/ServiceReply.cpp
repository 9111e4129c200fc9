/*
 * Reads replies of the store and the web service: IsServiceAnswer tells the service's own answers
 * from pages sent by something in between, DescribeReply turns a reply into failure text,
 * ThrowIfNoReply raises a missing reply's transport error under the call's name, and
 * WebServiceFailureText picks the JSON message or falls back to DescribeReply.
 */
#include "store/ServiceReply.h"

#include <LibLocker/ClientUtils.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace Orvane::LibLocker {

bool IsServiceAnswer(const HttpResponse& response)
{
    // The header is trimmed and lowercased so that " Text/HTML; charset=utf-8" still matches the
    // prefix test below.
    const std::string type = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(response.Header("Content-Type")));
    if (type.rfind("text/html", 0) == 0)
        return false;
    const std::string& body = response.Body();
    // A body of only whitespace counts as empty, and so as the service's own answer.
    return body.find_first_not_of(" \t\r\n") == std::string::npos || ClientUtils::IsJson(body);
}

std::string DescribeReply(const HttpResponse& response)
{
    std::string text = "HTTP " + std::to_string(response.Status()) + " reply";
    const std::string type = ClientUtils::ReplyExcerpt(response.Header("Content-Type"));
    if (!type.empty())
        text += " of type " + type;
    const std::string body = ClientUtils::ReplyExcerpt(response.Body());
    return body.empty() ? text + " without a body" : text + ": " + body;
}

void ThrowIfNoReply(const HttpResponse& response, const char* call)
{
    const HttpTransportException* error = response.Error();
    if (!error)
        return;
    // A new exception carries the call's words, and only the "Url" info of the original is copied
    // over.
    HttpTransportException named(error->Code(), std::string(call) + ": " + error->what());
    std::string url;
    if (error->GetInfo("Url", url))
        named.SetInfo("Url", url);
    throw named;
}

std::string WebServiceFailureText(const HttpResponse& response)
{
    try {
        return ClientUtils::ParseJsonProperty(response.Body(), "message");
    } catch (const HttpTransportException&) {
        throw;
    } catch (const std::exception&) {
        return DescribeReply(response);
    }
}

} // namespace Orvane::LibLocker
