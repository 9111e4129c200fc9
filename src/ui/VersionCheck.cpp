/*
 * Helpers for the start-up update check. MakeRequest builds the request for versions.json on the
 * download site, and the manifest reply is handed to _ParseLatestVersionInfo. _GetVersionNo turns
 * that version and CURRENT_VERSION into numbers for IsNewer. IsAcceptedDownloadUrl vets the
 * manifest's link, and UpdateMessage wraps it in rich text. MainWindow::_OnVersionInfoRetrieved
 * calls them in that order.
 */
#include "VersionCheck.h"

#include <LibLocker/ClientUtils.h>

#include <CppUtils/StringUtils.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace VersionCheck {

const char* const CURRENT_VERSION = "3.2.1.0";
// 1 MiB; larger manifests are not read.
const qint64 MAX_MANIFEST_SIZE = 1024 * 1024;
const int REQUEST_TIMEOUT_MS = 15000;

namespace {

// Nine digits keep toInt within int, since 999999999 is below 2147483647.
const int _MAX_PART_DIGITS = 9;

log4cplus::Logger _Logger()
{
    return log4cplus::Logger::getInstance("MainWindow");
}

// Outside text goes into the log shortened, so a hostile manifest cannot flood it.
std::string _Shortened(const QString& text)
{
    const int limit = 120;
    // For example, a 200-character string is logged as its first 120 characters followed by "...".
    return (text.size() > limit ? text.left(limit) + QStringLiteral("...") : text).toStdString();
}

int _DefaultPort(const QUrl& url)
{
    // port() returns the given default when the URL has no explicit port, so a link without a port
    // and one with :443 on https compare equal.
    return url.port(url.scheme() == QLatin1String("http") ? 80 : 443);
}

} // namespace

QNetworkRequest MakeRequest(const QString& downloadSiteUrl, int timeoutMs)
{
    // The manifest always sits at "/versions.json" below the site address; TolerantMode accepts
    // some malformed input instead of rejecting it.
    QNetworkRequest request(QUrl(downloadSiteUrl + QStringLiteral("/versions.json"), QUrl::TolerantMode));
    request.setTransferTimeout(timeoutMs);
    // The roots the service clients trust besides the built-in ones (tests, the demo) vouch for the
    // download site too. A file that cannot be read is reported by the service clients.
    std::string extraRoots;
    try {
        // A failure to load the extra roots is swallowed; the request then trusts only the
        // built-in roots.
        extraRoots = Orvane::LibLocker::ClientUtils::GetExtraRootCertificates();
    } catch (const std::exception&) {
    }
    if (!extraRoots.empty()) {
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.addCaCertificates(QSslCertificate::fromData(QByteArray::fromStdString(extraRoots), QSsl::Pem));
        request.setSslConfiguration(ssl);
    }
    // Redirects are followed, but never from https to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    return request;
}

bool _ParseLatestVersionInfo(const QByteArray& json, QString& latestVersion, QString& downloadUrl)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        LOG4CPLUS_WARN(_Logger(), Orvane::CppUtils::StringUtils::FormatString(
                                      "Failed to parse version json string: %s", error.errorString().toUtf8().constData()));
        return false;
    }
    // A document that is not an object yields an empty object, so the loop finds nothing and the
    // result is false.
    const QJsonObject object = document.object();
    const QJsonValue latest = object.value(QStringLiteral("latest"));
    const QJsonArray versions = object.value(QStringLiteral("versions")).toArray();
    for (const QJsonValue& entry : versions) {
        const QJsonObject release = entry.toObject();
        // "latest" must equal an entry's "version" in both JSON type and value; the first matching
        // entry wins.
        if (release.value(QStringLiteral("version")) == latest) {
            // The link comes from the entry's "mac" field; when that field is absent or not a
            // string, the link is empty.
            downloadUrl = release.value(QStringLiteral("mac")).toString();
            latestVersion = latest.toString();
            return true;
        }
    }
    return false;
}

bool _GetVersionNo(const QString& version, VersionNumber& number)
{
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    bool wellFormed = parts.size() == static_cast<qsizetype>(number.size());
    VersionNumber parsed{};
    for (qsizetype i = 0; wellFormed && i < parts.size(); ++i) {
        const QString& part = parts[i];
        wellFormed = !part.isEmpty() && part.size() <= _MAX_PART_DIGITS;
        for (const QChar c : part)
            wellFormed = wellFormed && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (wellFormed)
            parsed[static_cast<std::size_t>(i)] = part.toInt();
    }
    if (!wellFormed) {
        LOG4CPLUS_WARN(_Logger(), Orvane::CppUtils::StringUtils::FormatString(
                                      "Version string is not in expected format: %s", _Shortened(version).c_str()));
        return false;
    }
    // number is written only on success, so a caller's value is untouched after a failure.
    number = parsed;
    return true;
}

bool IsNewer(const VersionNumber& candidate, const VersionNumber& current)
{
    return candidate > current;
}

bool IsAcceptedDownloadUrl(const QString& url, const QString& downloadSiteUrl)
{
    const QUrl link(url, QUrl::StrictMode);
    const QUrl site(downloadSiteUrl, QUrl::StrictMode);
    // The link passes only over https, with no user part, on the site's host compared
    // case-insensitively, and on the same effective port; its path is not checked. An http link,
    // or one on port 8443 against a default-port site, is rejected.
    return link.isValid() && site.isValid() && link.scheme() == QLatin1String("https") &&
           link.userInfo().isEmpty() && !link.host().isEmpty() &&
           link.host().compare(site.host(), Qt::CaseInsensitive) == 0 && _DefaultPort(link) == _DefaultPort(site);
}

QString UpdateMessage(const QString& downloadUrl)
{
    // Fully encoded, the address holds no blank, quote, angle bracket or non-ASCII character; the
    // single quote that closes the attribute is encoded as well. Qt's rich text does not decode
    // entities inside attributes, so the text is not HTML-escaped on top.
    const QString href = QUrl(downloadUrl, QUrl::TolerantMode)
                             .toString(QUrl::FullyEncoded)
                             .replace(QLatin1Char('\''), QStringLiteral("%27"));
    // The href is single-quoted, which the %27 encoding above keeps closed.
    return QStringLiteral("A new version of Orvane Vantel software is available. Please ") +
           QStringLiteral("<a href='") + href + QStringLiteral("'>download</a> and upgrade your installation.");
}

} // namespace VersionCheck
