#pragma once

#include <string>

namespace Orvane::LibLocker {

// An absolute http(s) address, parsed with libcurl's URL parser.
class Url {
public:
    // Throws CppUtils::InvalidParameterException "Invalid URL: <address without its query>".
    static Url Parse(const std::string& text);

    const std::string& Scheme() const { return _scheme; }   // lower case
    const std::string& Host() const { return _host; }       // lower case
    int Port() const { return _port; }                      // the scheme's default when absent
    const std::string& Text() const { return _text; }

    // Same scheme, host and port.
    bool SameOrigin(const Url& other) const;

    // The text with the "user:password@" part of every address in it removed (an address alone, or a
    // message that quotes one); anything else unchanged. Every form below goes through it, and so does
    // any other text with an address that may reach a log record.
    static std::string WithoutUserInfo(const std::string& text);
    // The address without user part, query and fragment: what may appear in a log record.
    static std::string WithoutQuery(const std::string& text);
    // The address without user part and with every query value replaced by "<redacted>".
    static std::string Redacted(const std::string& text);

private:
    std::string _text;
    std::string _scheme;
    std::string _host;
    int _port = 0;
};

} // namespace Orvane::LibLocker
