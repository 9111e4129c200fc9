#include "store/ServiceReply.h"

#include <LibLocker/ClientUtils.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/trim.hpp>

namespace Orvane::LibLocker {

namespace {

// Enough to recognise a page by its title; a failure text stays one readable line.
const std::size_t MAX_EXCERPT_BYTES = 200;

} // namespace

bool IsServiceAnswer(const HttpResponse& response)
{
    const std::string type = boost::algorithm::to_lower_copy(boost::algorithm::trim_copy(response.Header("Content-Type")));
    if (type.rfind("text/html", 0) == 0)
        return false;
    const std::string& body = response.Body();
    return body.find_first_not_of(" \t\r\n") == std::string::npos || ClientUtils::IsJson(body);
}

std::string ReplyExcerpt(const std::string& text)
{
    std::string line;
    bool blank = false;
    for (const char c : boost::algorithm::trim_copy(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == ' ' || byte == '\t' || byte == '\r' || byte == '\n') {
            blank = true;
            continue;
        }
        if (blank)
            line += ' ';
        blank = false;
        line += (byte < 0x20 || byte == 0x7f) ? '?' : c;
    }
    if (line.size() <= MAX_EXCERPT_BYTES)
        return line;
    std::size_t end = MAX_EXCERPT_BYTES;
    // Never half a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xc0) == 0x80)
        --end;
    return line.substr(0, end) + "...";
}

std::string DescribeReply(const HttpResponse& response)
{
    std::string text = "HTTP " + std::to_string(response.Status()) + " reply";
    const std::string type = ReplyExcerpt(response.Header("Content-Type"));
    if (!type.empty())
        text += " of type " + type;
    const std::string body = ReplyExcerpt(response.Body());
    return body.empty() ? text + " without a body" : text + ": " + body;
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
