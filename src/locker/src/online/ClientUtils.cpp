#include <LibLocker/ClientUtils.h>

#include <LibLocker/Url.h>

#include "online/HttpClient.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace Orvane::LibLocker {

const std::string ORVANEVANTEL_API_URL = "https://api.vantel.orvane.com";
const std::string ORVANESTORE_URL = "https://store.orvane.com";
const std::string ORVANEACCOUNT_URL = "https://account.orvane.com";

const char* const ClientUtils::ACCOUNT_URL_VARIABLE = "ORVANE_ACCOUNT_URL";
const char* const ClientUtils::API_URL_VARIABLE = "ORVANE_API_URL";
const char* const ClientUtils::STORE_URL_VARIABLE = "ORVANE_STORE_URL";
const char* const ClientUtils::EXTRA_ROOT_CERTS_VARIABLE = "ORVANE_EXTRA_ROOT_CERTS";

namespace {

// The production addresses are built in. Tests and demos point the clients at a local stand-in:
//   ORVANE_ACCOUNT_URL, ORVANE_API_URL, ORVANE_STORE_URL  base addresses (scheme, host, port)
//   ORVANE_EXTRA_ROOT_CERTS  PEM file of roots trusted besides the built-in ones

bool _IsHttpsAddress(const std::string& address)
{
    try {
        return Url::Parse(address).Scheme() == "https";
    } catch (const std::exception&) {
        return false;
    }
}

log4cplus::Logger _Logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ClientUtils"));
}

// Enough of a reply body to tell a proxy's page or a foreign reply from the service's own.
const std::size_t REPLY_EXCERPT_BYTES = 120;

} // namespace

std::string ClientUtils::GetAddressOverride(const char* variable, const std::string& builtIn)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return builtIn;
    std::string url(value);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    // The clients send tokens to these addresses: never in clear text, never to something else than a host.
    if (!_IsHttpsAddress(url))
        throw CppUtils::InvalidParameterException(CppUtils::StringUtils::FormatString(
            "%s is not an https address: \"%s\". Unset it or give an https address.", variable,
            Url::WithoutQuery(url).c_str()));
    return url;
}

std::string ClientUtils::ParseJsonProperty(const std::string& json, const std::string& key)
{
    boost::property_tree::ptree tree;
    std::istringstream stream(json);
    boost::property_tree::read_json(stream, tree);
    if (tree.empty())
        throw std::runtime_error("Response body is empty");
    const auto node = tree.get_child_optional(key);
    if (!node)
        throw std::runtime_error(CppUtils::StringUtils::FormatString("Parsing %s failed.", key.c_str()));
    return node->data();
}

std::string ClientUtils::GetErrorMessage(const HttpResponse& response, const std::string& key)
{
    try {
        return ParseJsonProperty(response.Body(), key);
    } catch (const std::exception&) {
        return response.StatusMessage();
    }
}

std::string ClientUtils::DescribeCall(const std::string& method, const std::string& url)
{
    // The path only: from the first "/" after the host, without user part, query and fragment.
    const std::string address = Url::WithoutQuery(url);
    const std::size_t scheme = address.find("://");
    const std::size_t slash = address.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    return method + " " + (slash == std::string::npos ? std::string("/") : address.substr(slash));
}

std::string ClientUtils::DescribeReply(const std::string& method, const std::string& url, const HttpResponse& response)
{
    const int status = response.Status();
    // A success's reason phrase ("OK", "Accepted") would read as if nothing had failed.
    const std::string statusText = status >= 300 && !response.StatusMessage().empty()
                                       ? std::to_string(status) + " " + response.StatusMessage()
                                       : std::to_string(status);
    const std::string excerpt = ReplyExcerpt(response.Body());
    return CppUtils::StringUtils::FormatString("%s answered %s%s%s", DescribeCall(method, url).c_str(),
                                               statusText.c_str(), excerpt.empty() ? " with an empty body" : ": ",
                                               excerpt.c_str());
}

std::string ClientUtils::ReplyExcerpt(const std::string& body)
{
    std::string line;
    std::size_t used = 0;
    for (; used < body.size() && line.size() < REPLY_EXCERPT_BYTES; ++used) {
        const unsigned char c = static_cast<unsigned char>(body[used]);
        const bool blank = c < 0x20 || c == 0x7f || c == ' ';
        if (!blank)
            line += static_cast<char>(c);
        else if (!line.empty() && line.back() != ' ')
            line += ' ';
    }
    const bool cut = used < body.size();
    if (cut) {
        // Continuation bytes, then the lead byte they follow: the last character may be incomplete.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80)
            line.pop_back();
        if (!line.empty() && (static_cast<unsigned char>(line.back()) & 0x80) != 0)
            line.pop_back();
    }
    line.erase(line.find_last_not_of(' ') + 1);
    return cut ? line + "..." : line;
}

bool ClientUtils::IsJson(const std::string& text)
{
    try {
        boost::property_tree::ptree tree;
        std::istringstream stream(text);
        boost::property_tree::read_json(stream, tree);
        return true;
    } catch (const boost::property_tree::json_parser_error&) {
        return false;
    }
}

std::string ClientUtils::GetApiUrl()
{
    return GetAddressOverride(API_URL_VARIABLE, ORVANEVANTEL_API_URL);
}

std::string ClientUtils::GetStoreUrl()
{
    return GetAddressOverride(STORE_URL_VARIABLE, ORVANESTORE_URL);
}

std::string ClientUtils::GetAccountUrl()
{
    return GetAddressOverride(ACCOUNT_URL_VARIABLE, ORVANEACCOUNT_URL);
}

std::string ClientUtils::GetExtraRootCertificates()
{
    const char* path = std::getenv(EXTRA_ROOT_CERTS_VARIABLE);
    if (path == nullptr || *path == '\0')
        return std::string();
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    if (!file)
        throw CppUtils::IoErrorException(std::string("Unable to read the extra root certificates of ") +
                                         EXTRA_ROOT_CERTS_VARIABLE)
            .WithInfo("FilePath", path);
    text << file.rdbuf();
    // A root trusted besides the built-in ones is for tests and demonstrations: say so once per file.
    static std::mutex warnedMutex;
    static std::string warnedPath;
    {
        const std::lock_guard<std::mutex> lock(warnedMutex);
        if (warnedPath != path) {
            warnedPath = path;
            LOG4CPLUS_WARN(_Logger(), CppUtils::StringUtils::FormatString(
                                          "Trusting the extra root certificates of %s (%s): for tests and "
                                          "demonstrations only",
                                          EXTRA_ROOT_CERTS_VARIABLE, path));
        }
    }
    return text.str();
}

} // namespace Orvane::LibLocker
