#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <array>

// The version manifest ("versions.json" on the download site) and what the window makes of it.
namespace VersionCheck {

// The program's own version.
extern const char* const CURRENT_VERSION; // "3.2.1.0"
// A manifest larger than this is not read.
extern const qint64 MAX_MANIFEST_SIZE;
// Whole request, connection to last byte.
extern const int REQUEST_TIMEOUT_MS;

using VersionNumber = std::array<int, 4>;

// Roots trusted besides the system's ones, from ORVANE_EXTRA_ROOT_CERTS as the service clients read
// them (the stand-in's test root in the demo run and the tests). An unreadable file is logged and
// adds nothing: the check never stops the program.
QList<QSslCertificate> ExtraRootCertificates();

// The GET of the manifest below the download site's base address; with extra roots, it trusts them
// in addition to the system's ones.
QNetworkRequest MakeRequest(const QString& downloadSiteUrl, int timeoutMs = REQUEST_TIMEOUT_MS,
                            const QList<QSslCertificate>& extraRoots = {});

// "latest" and the "mac" address of the "versions" entry whose "version" equals it (same JSON type
// and value). False, with both left alone, when the text is not JSON or no entry matches.
bool _ParseLatestVersionInfo(const QByteArray& json, QString& latestVersion, QString& downloadUrl);

// Exactly four dot-separated decimal numbers of digits only (no sign, no blank, at most nine digits
// each). False, with number left alone, for anything else.
bool _GetVersionNo(const QString& version, VersionNumber& number);

// Part by part, most significant first.
bool IsNewer(const VersionNumber& candidate, const VersionNumber& current);

// A download address is shown only when it is https on the download site's own host and port,
// without user information.
bool IsAcceptedDownloadUrl(const QString& url, const QString& downloadSiteUrl);

// Text of the new-version box: rich text whose one link goes to the address, encoded so that it
// cannot leave its attribute.
QString UpdateMessage(const QString& downloadUrl);

} // namespace VersionCheck
