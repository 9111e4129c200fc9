// Once per start: is a newer version on the download site?
#include "MainWindow.h"

#include "AppAddresses.h"
#include "AppConstants.h"
#include "VersionCheck.h"

#include <LibLocker/Url.h>

#include <CppUtils/StringUtils.h>

#include <QMessageBox>
#include <QNetworkReply>

#include <log4cplus/loggingmacros.h>

using Orvane::CppUtils::StringUtils;

void MainWindow::_OnVersionInfoRetrieved(QNetworkReply* response)
{
    // deleteLater frees the reply once control returns to the event loop, so every return below
    // leaves it to be cleaned up.
    response->deleteLater();
    // A failed request only logs a warning: the check is skipped for this run and no message is
    // shown.
    if (response->error() != QNetworkReply::NoError) {
        // Qt's error text quotes the address, user part included.
        const std::string reason = Orvane::LibLocker::Url::WithoutUserInfo(response->errorString().toStdString());
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to check if updates are available: %s",
                                                          reason.c_str()));
        return;
    }
    // The size limit is checked before readAll, so an oversized manifest is never read into
    // memory; for example, a 2 MiB body against the 1 MiB limit is dropped here.
    if (response->bytesAvailable() > VersionCheck::MAX_MANIFEST_SIZE) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to check if updates are available: the version "
                                                          "manifest is larger than %lld bytes",
                                                          static_cast<long long>(VersionCheck::MAX_MANIFEST_SIZE)));
        return;
    }
    // The body is outside text: only its size goes to the log.
    const QByteArray body = response->readAll();
    LOG4CPLUS_TRACE(_logger, StringUtils::FormatString("Version info: %lld bytes", static_cast<long long>(body.size())));

    QString latestVersion;
    QString downloadUrl;
    VersionCheck::VersionNumber latest{};
    VersionCheck::VersionNumber current{};
    // A malformed manifest, an unreadable latest version or an unreadable own version each end the
    // check silently; _GetVersionNo logs its own warning.
    if (!VersionCheck::_ParseLatestVersionInfo(body, latestVersion, downloadUrl) ||
        !VersionCheck::_GetVersionNo(latestVersion, latest) ||
        !VersionCheck::_GetVersionNo(QString::fromUtf8(VersionCheck::CURRENT_VERSION), current))
        return;
    // Only a strictly newer version leads to a message; an equal or older one returns quietly.
    if (!VersionCheck::IsNewer(latest, current))
        return;

    const QString downloadSite = AppAddresses::DownloadSiteUrl();
    // A link off the download site is not offered; the site root is linked instead, so the user
    // still gets a working address.
    if (!VersionCheck::IsAcceptedDownloadUrl(downloadUrl, downloadSite)) {
        LOG4CPLUS_WARN(_logger, "The version manifest's download address is not on the download site; the site itself is linked instead");
        downloadUrl = downloadSite;
    }
    // UpdateMessage builds the rich-text message around the chosen address.
    QMessageBox::information(nullptr, DRLOCKER_MESSAGE_BOX_TITLE, VersionCheck::UpdateMessage(downloadUrl),
                             QMessageBox::Ok);
}
