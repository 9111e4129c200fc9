// Reachability of the web site and of UDP uploads, and the status strip.
#include "MainWindow.h"

#include "AppAddresses.h"
#include "AppConstants.h"
#include "ui_MainWindow.h"

#include <CppUtils/StringUtils.h>

#include <QEventLoop>
#include <QMutexLocker>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <log4cplus/loggingmacros.h>

using Orvane::CppUtils::StringUtils;

namespace {

// Port used when the web site's address names none; QUrl::port returns the address's own port
// otherwise.
const int _WEB_SITE_PORT = 443;
// Upper bound of one probe in both modes: a host that never answers costs at most 3000 ms, even
// when the stop flag stays clear.
const int _CONNECT_LIMIT_MS = 3000;
// Pause between two checker passes, cut short by _WakeConnectionChecker or by a stop.
const unsigned long _CHECK_INTERVAL_MS = 30000;
// How often a probe with a stop flag looks at it.
const int _STOP_POLL_MS = 50;

} // namespace

bool MainWindow::_ProbeWebSite(const std::atomic<bool>* stop)
{
    const QUrl webSite(AppAddresses::WebSiteUrl());
    const QString host = webSite.host();
    QTcpSocket socket;
    socket.connectToHost(host, static_cast<quint16>(webSite.port(_WEB_SITE_PORT)), QIODevice::ReadWrite,
                         QAbstractSocket::AnyIPProtocol);
    // Without a stop flag the calling thread blocks for up to 3000 ms and nothing else runs on it.
    if (stop == nullptr) {
        socket.waitForConnected(_CONNECT_LIMIT_MS);
    } else if (socket.state() != QAbstractSocket::ConnectedState &&
               socket.state() != QAbstractSocket::UnconnectedState) {
        // Reached only while the connect is still pending; a socket that already connected or
        // already failed skips the loop. The loop ends on the first of: connected, error, the 3000
        // ms limit, or the flag seen set.
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QTimer stopPoll;
        QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
        QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        // The flag is looked at every 50 ms, so a stop is noticed about 50 ms late at most.
        QObject::connect(&stopPoll, &QTimer::timeout, &loop, [&loop, stop]() {
            if (stop->load())
                loop.quit();
        });
        limit.start(_CONNECT_LIMIT_MS);
        stopPoll.start(_STOP_POLL_MS);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    // Only the final state counts: a timeout leaves the socket still connecting, which counts as
    // unreachable.
    const bool connected = socket.state() == QAbstractSocket::ConnectedState;
    const log4cplus::Logger logger = log4cplus::Logger::getInstance(LOGGER_NAME);
    if (connected)
        LOG4CPLUS_TRACE(logger, StringUtils::FormatString("Able to connect with OrvaneVantel (%s)", host.toUtf8().constData()));
    else
        LOG4CPLUS_TRACE(logger, StringUtils::FormatString("Failed to connect with OrvaneVantel (%s): %s",
                                                          host.toUtf8().constData(),
                                                          socket.errorString().toUtf8().constData()));
    // The probe needs only the connect, so the connection is dropped at once rather than closed
    // gracefully.
    socket.abort();
    return connected;
}

// On the GUI thread the window keeps painting while the probe runs.
bool MainWindow::_IsInternetConnectionExist()
{
    // The flag is never set; passing it only picks the event-loop mode, so the GUI thread keeps
    // painting while the probe waits.
    static const std::atomic<bool> neverStop(false);
    return _ProbeWebSite(&neverStop);
}

ConnectionError MainWindow::_CheckConnection()
{
    try {
        // The checker's stop flag lets a close cut a pending probe short; the unreachable result
        // that follows is dropped by the loop.
        if (!_ProbeWebSite(&_connectionCheckerStop)) {
            LOG4CPLUS_INFO(_logger, "Internet connection lost!");
            return INTERNET_UNAVAILABLE;
        }
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Connection check failed: %s", error.what()));
        // A probe that throws is shown as having no internet, not as OK.
        return INTERNET_UNAVAILABLE;
    }
    // Loaded once, so the test below and the call use the same engine.
    Locker* locker = _locker.load();
    // The UDP test asks the store for its endpoint on behalf of the user: without one (or while the
    // services could not be asked for the user) there is nothing to test.
    if (locker == nullptr || _settingsDialog.GetHttpUpload() || !_loggedIn || _userPending)
        return CONNECTION_OK;
    try {
        if (locker->IsUdpUploadBlocked()) {
            LOG4CPLUS_INFO(_logger, "UDP connection not possible!");
            return UDP_BLOCKED;
        }
        return CONNECTION_OK;
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("UDP connection check failed: %s", error.what()));
        // A failing UDP test is shown as blocked, which offers the settings button for the HTTP
        // upload.
        return UDP_BLOCKED;
    }
}

void MainWindow::_ConnectionCheckerLoop()
{
    LOG4CPLUS_INFO(_logger, "Started updating internet/UDP status");
    while (!_connectionCheckerStop) {
        const ConnectionError state = _CheckConnection();
        // A stop during the pass drops its result, so no report reaches a closing window.
        if (_connectionCheckerStop)
            break;
        emit updateStatus(state);
        // The flag is tested again under the mutex. A stopper that sets it and then wakes under
        // the same mutex is either seen here or wakes the wait below; otherwise the check would
        // sit out the full 30 s.
        const QMutexLocker lock(&_connectionCheckerMutex);
        if (_connectionCheckerStop)
            break;
        _connectionCheckerWait.wait(&_connectionCheckerMutex, _CHECK_INTERVAL_MS);
    }
    LOG4CPLUS_INFO(_logger, "Stopped updating internet/UDP status");
}

void MainWindow::_WakeConnectionChecker()
{
    const QMutexLocker lock(&_connectionCheckerMutex);
    // Only a checker already in its wait is woken; one still in a pass finishes it and then waits
    // the full interval.
    _connectionCheckerWait.wakeAll();
}

void MainWindow::_UpdateStatusWindow(ConnectionError error)
{
    // Kept for _ShowStatusPage, which picks the strip's page from it.
    _connectionState = error;
    if (error == UDP_BLOCKED) {
        _ui->btnSettingsOnErr->setVisible(true);
        _ui->lblConnectionLost->setText(QStringLiteral("Unable to establish UDP connection!"));
        _ui->lblCheckNetwork->setText(QStringLiteral("Make sure UDP is not blocked in firewall. Alternatively,\n"
                                                     "you can switch to less performant HTTP based upload.\n"
                                                     "Reach out %1 for further help.")
                                          .arg(AppAddresses::SupportEmail()));
    } else if (error == INTERNET_UNAVAILABLE) {
        // This page has no settings button, since no setting helps without a connection.
        _ShowConnectionLostTexts();
    } else if (_userPending) {
        // A sign-in kept while the services could not be asked: its user, now that the web site answers.
        _FetchPendingUser();
    }
    // The page is chosen after its texts are set, so it never shows stale ones.
    _ShowStatusPage();
}

void MainWindow::_ShowConnectionLostTexts()
{
    _ui->btnSettingsOnErr->setVisible(false);
    _ui->lblConnectionLost->setText(QStringLiteral("Unable to connect to %1!").arg(AppAddresses::WebSiteHost()));
    _ui->lblCheckNetwork->setText(QStringLiteral("Please check your internet connection."));
}

void MainWindow::_ShowStatusPage()
{
    // Page 2 is the error strip; any state other than OK wins over the sign-in state.
    if (_connectionState != CONNECTION_OK) {
        _ui->statusStackedWidget->setCurrentIndex(2);
    } else if (_userPending) {
        // The service could not be asked for the signed-in user: said as without a connection.
        _ShowConnectionLostTexts();
        _ui->statusStackedWidget->setCurrentIndex(2);
    } else {
        // Page 1 shows the signed-in user, page 0 the sign-in button.
        _ui->statusStackedWidget->setCurrentIndex(_loggedIn ? 1 : 0);
    }
}
