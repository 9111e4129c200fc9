/*
 * Resolves the addresses the window uses, each from an environment variable when it is set and
 * non-empty, otherwise from the built-in constants. Nothing is cached: every call reads the
 * environment again. The web and download addresses go through ClientUtils::GetAddressOverride,
 * which may throw InvalidParameterException. RefusedOverrides collects those exceptions by calling
 * each reader in turn. The log collector host and port are read directly, with trailing slashes
 * stripped from the host and the port checked against its range.
 */
#include "AppAddresses.h"

#include "AppConstants.h"

#include <LibLocker/ClientUtils.h>

#include <CppUtils/OrvaneException.h>

#include <QUrl>

#include <cstdlib>
#include <functional>

const char* const AppAddresses::WEB_URL_VARIABLE = "ORVANE_WEB_URL";
const char* const AppAddresses::DOWNLOAD_URL_VARIABLE = "ORVANE_DOWNLOAD_URL";
const char* const AppAddresses::LOG_COLLECTOR_HOST_VARIABLE = "ORVANE_LOG_COLLECTOR_HOST";
const char* const AppAddresses::LOG_COLLECTOR_PORT_VARIABLE = "ORVANE_LOG_COLLECTOR_PORT";

namespace {

// Syslog port used when the port variable is unset, empty, not a number, or outside 1 to 65535.
const int _LOG_COLLECTOR_PORT = 514;
const char* const _SUPPORT_EMAIL = "support@orvane.com";

// An unset or empty variable gives builtIn. Every trailing slash is removed from either source, so
// "host//" becomes "host".
QString _FromEnvironment(const char* variable, const QString& builtIn)
{
    const char* value = std::getenv(variable);
    QString text = value != nullptr && *value != '\0' ? QString::fromUtf8(value) : builtIn;
    while (text.endsWith('/'))
        text.chop(1);
    return text;
}

// An address override: https only.
QString _AddressFromEnvironment(const char* variable, const QString& builtIn)
{
    // Exceptions from GetAddressOverride reach the caller; only RefusedOverrides catches the
    // InvalidParameterException.
    return QString::fromStdString(Orvane::LibLocker::ClientUtils::GetAddressOverride(variable, builtIn.toStdString()));
}

} // namespace

QString AppAddresses::WebSiteUrl()
{
    return _AddressFromEnvironment(WEB_URL_VARIABLE, ORVANEVANTEL_URL);
}

QString AppAddresses::WebSiteHost()
{
    // With its port when the address names one: another service may answer on the same host.
    const QUrl address(WebSiteUrl());
    return address.port() < 0 ? address.host() : QStringLiteral("%1:%2").arg(address.host()).arg(address.port());
}

QString AppAddresses::DownloadSiteUrl()
{
    return _AddressFromEnvironment(DOWNLOAD_URL_VARIABLE, VERSION_INFO_URL);
}

QString AppAddresses::AccountSiteUrl()
{
    return QString::fromStdString(Orvane::LibLocker::ClientUtils::GetAccountUrl());
}

QStringList AppAddresses::RefusedOverrides()
{
    QStringList refusals;
    // Each reader is called only for the exception it may throw, and its result is dropped.
    // Refusals come out in this list's order. Exception types other than InvalidParameterException
    // propagate to the caller.
    const std::function<void()> reads[] = {
        []() { Orvane::LibLocker::ClientUtils::GetAccountUrl(); },
        []() { Orvane::LibLocker::ClientUtils::GetApiUrl(); },
        []() { Orvane::LibLocker::ClientUtils::GetStoreUrl(); },
        []() { WebSiteUrl(); },
        []() { DownloadSiteUrl(); },
    };
    for (const auto& read : reads) {
        try {
            read();
        } catch (const Orvane::CppUtils::InvalidParameterException& error) {
            refusals << QString::fromUtf8(error.what());
        }
    }
    return refusals;
}

std::string AppAddresses::LogCollectorHost()
{
    return _FromEnvironment(LOG_COLLECTOR_HOST_VARIABLE, QString::fromUtf8(LOGGER_HOSTNAME)).toStdString();
}

int AppAddresses::LogCollectorPort()
{
    const char* value = std::getenv(LOG_COLLECTOR_PORT_VARIABLE);
    if (value == nullptr || *value == '\0')
        return _LOG_COLLECTOR_PORT;
    bool ok = false;
    const int port = QString::fromUtf8(value).toInt(&ok);
    // For example, "8514" gives 8514, while "abc" (toInt fails), "0" and "70000" all give 514.
    return ok && port > 0 && port < 65536 ? port : _LOG_COLLECTOR_PORT;
}

QString AppAddresses::SupportEmail()
{
    return QString::fromUtf8(_SUPPORT_EMAIL);
}

bool AppAddresses::IsSignInPage(const QUrl& page)
{
    const QUrl account(AccountSiteUrl());
    // The port and path are not compared, and hosts are compared without regard to case. An empty
    // page host is refused, so an account address without a host matches nothing. AccountSiteUrl
    // may throw, and that exception is passed on.
    return page.isValid() && page.scheme() == QLatin1String("https") && page.userInfo().isEmpty() &&
           !page.host().isEmpty() && page.host().compare(account.host(), Qt::CaseInsensitive) == 0;
}
