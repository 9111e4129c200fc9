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
