#pragma once

#include <string>

namespace Orvane::LibLocker {

class HttpResponse;

// Built-in base addresses (scheme and host, no trailing slash) of the maker's services.
extern const std::string ORVANEVANTEL_API_URL; // web service REST API; clients append "/v1"
extern const std::string ORVANESTORE_URL;      // cloud store REST API; clients append "/api"
extern const std::string ORVANEACCOUNT_URL;    // account service (sign-in and tokens)

class ClientUtils {
public:
    // Names of the environment variables that point the clients elsewhere (tests, demos).
    static const char* const ACCOUNT_URL_VARIABLE;     // "ORVANE_ACCOUNT_URL"
    static const char* const API_URL_VARIABLE;         // "ORVANE_API_URL"
    static const char* const STORE_URL_VARIABLE;       // "ORVANE_STORE_URL"
    static const char* const EXTRA_ROOT_CERTS_VARIABLE; // "ORVANE_EXTRA_ROOT_CERTS"

    // Text of the property at a "."-separated key path of a JSON document. A JSON reader error
    // passes as raised; a document without members gives "Response body is empty"; a missing key
    // gives "Parsing <key> failed." (both std::runtime_error).
    static std::string ParseJsonProperty(const std::string& json, const std::string& key);

    // Failure text of a reply: its JSON property at the key, or the status line's reason phrase.
    // A transport error of the reply passes to the caller.
    static std::string GetErrorMessage(const HttpResponse& response, const std::string& key);

    // A call for failure texts: the method and the address's path, e.g. "GET /v1/users/me/companies/".
    static std::string DescribeCall(const std::string& method, const std::string& url);
    // A reply that is not the success a call expects, for failure texts: the call and what came back, e.g.
    // "GET /v1/users/me/companies/ answered 502 Bad Gateway: <html>...", the body shortened to its start on one
    // line. A bare reason phrase ("OK") or a JSON reader's position would tell nobody what happened. A
    // transport error of the reply passes to the caller.
    static std::string DescribeReply(const std::string& method, const std::string& url, const HttpResponse& response);
    // The start of a text a peer sent, on one line, for failure texts: control characters and runs of blanks
    // become one blank, a longer text is cut before a UTF-8 character that would not fit and marked "...".
    static std::string ReplyExcerpt(const std::string& text);

    // Whether the text is a JSON document: the services answer in JSON, something in between (a proxy's
    // page, say) does not.
    static bool IsJson(const std::string& text);

    // The address an environment variable gives (without trailing slashes), or builtIn when it is
    // unset or empty. Anything but an https address is refused with CppUtils::InvalidParameterException
    // naming the variable, so no token ever travels in clear text. Read on each call, so a client
    // made after a test sets the variable uses it.
    static std::string GetAddressOverride(const char* variable, const std::string& builtIn);

    // The base addresses in effect, through GetAddressOverride.
    static std::string GetApiUrl();
    static std::string GetStoreUrl();
    static std::string GetAccountUrl();

    // PEM text of the extra roots named by ORVANE_EXTRA_ROOT_CERTS, or an empty text when it is
    // not set; logged at WARN the first time a file is used. Throws CppUtils::IoErrorException when
    // the file cannot be read.
    static std::string GetExtraRootCertificates();
};

} // namespace Orvane::LibLocker
