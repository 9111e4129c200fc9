/*
 * Parses http and https addresses with libcurl's URL API into a lowercased scheme, a lowercased
 * host and a numeric port for origin comparison, and trims addresses for messages. WithoutQuery
 * and Redacted both start from WithoutUserInfo, and Parse's error text goes through WithoutQuery.
 */
#include <LibLocker/Url.h>

#include <CppUtils/OrvaneException.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace Orvane::LibLocker {

namespace {

struct _UrlHandleDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// Returns an empty string when curl reports an error or no value, which Parse treats as a missing
// part.
std::string _Part(CURLU* handle, CURLUPart part, unsigned int flags = 0)
{
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::string();
    std::string result(value);
    curl_free(value);
    return result;
}

std::string _Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

Url Url::Parse(const std::string& text)
{
    std::unique_ptr<CURLU, _UrlHandleDeleter> handle(curl_url());
    if (!handle)
        throw CppUtils::OrvaneException("Out of memory while parsing a URL");
    // Whitespace anywhere in the text is refused before curl sees it.
    if (text.find_first_of(" \t\r\n") != std::string::npos ||
        curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        throw CppUtils::InvalidParameterException("Invalid URL: " + WithoutQuery(text));

    Url url;
    url._text = text;
    url._scheme = _Lower(_Part(handle.get(), CURLUPART_SCHEME));
    url._host = _Lower(_Part(handle.get(), CURLUPART_HOST));
    const std::string port = _Part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if ((url._scheme != "http" && url._scheme != "https") || url._host.empty() || port.empty())
        throw CppUtils::InvalidParameterException("Invalid URL: " + WithoutQuery(text));
    url._port = std::stoi(port);
    return url;
}

bool Url::SameOrigin(const Url& other) const
{
    return _scheme == other._scheme && _host == other._host && _port == other._port;
}

std::string Url::WithoutUserInfo(const std::string& text)
{
    std::string result;
    std::size_t copied = 0;
    std::size_t schemeEnd = 0;
    // Each "://" in the text is handled, so addresses inside a longer message lose their user info
    // too; the authority ends at the first path, query, fragment, whitespace, quote or
    // angle-bracket character.
    while ((schemeEnd = text.find("://", schemeEnd)) != std::string::npos) {
        const std::size_t authorityStart = schemeEnd + 3;
        const std::size_t authorityEnd = std::min(text.find_first_of("/?# \t\r\n\"'<>", authorityStart), text.size());
        // The last "@" of the authority ends the user part, as parsers that allow an unescaped "@" take it.
        const std::size_t at = text.rfind('@', authorityEnd - 1);
        if (at != std::string::npos && at >= authorityStart) {
            result.append(text, copied, authorityStart - copied);
            copied = at + 1;
        }
        schemeEnd = authorityEnd;
    }
    result.append(text, copied, std::string::npos);
    return result;
}

std::string Url::WithoutQuery(const std::string& text)
{
    const std::string address = WithoutUserInfo(text);
    return address.substr(0, address.find_first_of("?#"));
}

std::string Url::Redacted(const std::string& address)
{
    const std::string text = WithoutUserInfo(address);
    const std::size_t queryStart = text.find('?');
    if (queryStart == std::string::npos)
        return WithoutQuery(text);
    const std::size_t queryEnd = std::min(text.find('#'), text.size());
    // A "#" before the "?" means the "?" sits in the fragment, so there is no query to redact.
    if (queryEnd < queryStart)
        return WithoutQuery(text);

    // Keep the names so the record still says what was sent, never the values.
    std::string redacted = text.substr(0, queryStart + 1);
    const std::string query = text.substr(queryStart + 1, queryEnd - queryStart - 1);
    std::size_t position = 0;
    while (position <= query.size()) {
        std::size_t end = query.find('&', position);
        if (end == std::string::npos)
            end = query.size();
        const std::string field = query.substr(position, end - position);
        const std::size_t equals = field.find('=');
        if (position > 0)
            redacted += '&';
        // A field without "=" may be a bare secret: redact it whole.
        redacted += equals == std::string::npos ? std::string("<redacted>") : field.substr(0, equals) + "=<redacted>";
        position = end + 1;
    }
    return redacted;
}

} // namespace Orvane::LibLocker
