#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <string>

// Built-in addresses of the maker's web site, download site and log collector. Each one can be
// pointed elsewhere through an environment variable (tests, the demo run); the variable is read on
// every call, so a window made after a test sets it uses it. An address override that is not https
// is refused (CppUtils::InvalidParameterException naming the variable).
class AppAddresses {
public:
    static const char* const WEB_URL_VARIABLE;            // "ORVANE_WEB_URL"
    static const char* const DOWNLOAD_URL_VARIABLE;       // "ORVANE_DOWNLOAD_URL"
    static const char* const LOG_COLLECTOR_HOST_VARIABLE; // "ORVANE_LOG_COLLECTOR_HOST"
    static const char* const LOG_COLLECTOR_PORT_VARIABLE; // "ORVANE_LOG_COLLECTOR_PORT"

    // The product web site (no trailing slash): opened by the logo and at queue end, probed by
    // the connection checker.
    static QString WebSiteUrl();
    // Host name of the web site (and its port when the address names one), as shown in texts.
    static QString WebSiteHost();
    // Base address of the download site; the version manifest is this plus "/versions.json".
    static QString DownloadSiteUrl();
    // The account site named in the know-more text.
    static QString AccountSiteUrl();
    // The refusal of every address override (ORVANE_*_URL) that is not https, one text each naming
    // its variable; empty when all are usable. The program does not start while any is refused.
    static QStringList RefusedOverrides();
    // Remote-syslog target of the cloud logger.
    static std::string LogCollectorHost();
    static int LogCollectorPort();
    // Support address named in the UDP-blocked text.
    static QString SupportEmail();

    // Whether an address the account service sent may be opened as the sign-in page: https, no
    // user part, on the account service's own host.
    static bool IsSignInPage(const QUrl& page);
};
