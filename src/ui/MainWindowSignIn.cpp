// The browser sign-in, the signed-in user and the know-more box.
#include "MainWindow.h"

#include "AccordionProgressBar.h"
#include "AppAddresses.h"
#include "AppConstants.h"
#include "ui_MainWindow.h"

#include <LibLocker/ClientUtils.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <QDesktopServices>
#include <QGuiApplication>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <thread>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::LibLocker::ClientUtils;

namespace {

const char* const _USER_CANCELLED = "User cancelled";
const int _POLL_INTERVAL_MS = 2000;
const int _CANCEL_POLL_MS = 50;
const int _REPLAY_INTERVAL_MS = 2000;

// The browser page of one sign-in, opened on the GUI thread. The task and the GUI thread agree
// through the state whether the page was opened, could not be opened, or is no longer wanted.
struct SignInPage {
    enum State { WAITING = 0, OPENING, OPENED, FAILED, ABANDONED };
    std::atomic<int> state{WAITING};
};

} // namespace

bool MainWindow::_AskRestartSignIn()
{
    return _AskYesNo(tr("Sign in to Orvane Account is already in process. Do you want to restart the sign-in process?"));
}

void MainWindow::_StartLogin()
{
    if (_loginInProgress && !_loggedIn && !_AskRestartSignIn())
        return;
    // The answer may come after the running sign-in has completed: a signed-in window needs no other.
    if (_loggedIn)
        return;
    _StopAndStartLogin();
}

void MainWindow::_DoLoginToDralik(const QList<QUrl>& urls)
{
    const bool asked = _loginInProgress && !_loggedIn;
    if (asked && !_AskRestartSignIn())
        return;
    if (!_loginInProgress && _loggedIn) {
        if (asked) {
            // The sign-in completed while the question was open: the newest request is carried out
            // now, in place of the one that waited.
            QObject::disconnect(*_replayConnection);
            _ReplayAfterSignIn(urls);
            return;
        }
        _ShowBox(QMessageBox::Information, QStringLiteral("Already signed into Orvane Account..."));
        return;
    }
    QObject::disconnect(*_replayConnection);
    _replayTimer.stop();
    _StopAndStartLogin();
    auto connection = std::make_shared<QMetaObject::Connection>(
        connect(&_replayTimer, &QTimer::timeout, &_replayTimer, [this, urls]() { _ReplayAfterSignIn(urls); },
                Qt::DirectConnection));
    _replayConnection = connection;
    _replayTimer.start(_REPLAY_INTERVAL_MS);
}

void MainWindow::_StopAndStartLogin()
{
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    if (!_loginFuture.isFinished()) {
        // The running task sees the request within one short sleep or one poll of the service.
        _cancelLogin = true;
        _WaitWithoutFreezing(_loginFuture);
        _cancelLogin = false;
    }
    // Set here rather than by the task, so that a replay never finds the new sign-in over before it
    // began; cleared once every started task's completion has been handled.
    _loginInProgress = true;
    ++_unhandledSignIns;
    _loginFuture = QtConcurrent::run(QThreadPool::globalInstance(), &MainWindow::_LoginPollingThreadMain, this);
}

void MainWindow::_LoginPollingThreadMain()
{
    auto page = std::make_shared<SignInPage>();
    // A page that has not been opened yet is not wanted once the task has ended.
    const auto abandonPage = [&page]() {
        int waiting = SignInPage::WAITING;
        page->state.compare_exchange_strong(waiting, SignInPage::ABANDONED);
    };
    try {
        Locker* locker = _locker.load();
        if (locker == nullptr)
            throw OrvaneException("Unable to sign-in to Orvane Account");
        const QUrl address = QUrl(QString::fromStdString(locker->GetDralikLoginUrl()), QUrl::TolerantMode);
        if (!AppAddresses::IsSignInPage(address)) {
            abandonPage();
            emit dralikLoginCompleted(false, QStringLiteral("Unable to sign-in to Orvane Account: the sign-in page "
                                                            "is not an https address of %1")
                                                 .arg(QUrl(QString::fromStdString(ClientUtils::GetAccountUrl())).host()));
            return;
        }
        // The browser is opened from the GUI thread.
        QMetaObject::invokeMethod(
            this,
            [page, address]() {
                int waiting = SignInPage::WAITING;
                if (!page->state.compare_exchange_strong(waiting, SignInPage::OPENING))
                    return;
                page->state = QDesktopServices::openUrl(address) ? SignInPage::OPENED : SignInPage::FAILED;
            },
            Qt::QueuedConnection);

        bool signedIn = false;
        while (!_cancelLogin && !signedIn) {
            if (page->state == SignInPage::FAILED) {
                emit dralikLoginCompleted(false, QStringLiteral("Unable to open Orvane Vantel URL"));
                return;
            }
            signedIn = locker->IsLoggedIntoDralik();
            for (int slept = 0; !signedIn && !_cancelLogin && slept < _POLL_INTERVAL_MS; slept += _CANCEL_POLL_MS)
                std::this_thread::sleep_for(std::chrono::milliseconds(_CANCEL_POLL_MS));
        }
        abandonPage();
        if (_cancelLogin.exchange(false)) {
            emit dralikLoginCompleted(false, QString::fromUtf8(_USER_CANCELLED));
            return;
        }
        emit dralikLoginCompleted(true, QString());
    } catch (const std::exception& error) {
        abandonPage();
        _cancelLogin = false;
        emit dralikLoginCompleted(false, QString::fromUtf8(error.what()));
    }
}

void MainWindow::_OnDralikLoginCompleted(bool succeeded, const QString& msg)
{
    QGuiApplication::restoreOverrideCursor();
    if (succeeded) {
        try {
            _loggedIn = true;
            // The services may be slow to answer, and the token waits for the client: the window keeps
            // painting meanwhile.
            std::string email;
            std::string company;
            std::string token;
            Locker* locker = _locker.load();
            _RunOffGuiThread([locker, &email, &company, &token]() {
                locker->GetDralikUserInfo(email, company);
                token = locker->GetEncryptedToken();
            });
            _ShowUser(email, company);
            _StoreToken(std::string());
            _StoreToken(token);
            _ContinueAfterSignIn();
        } catch (const std::exception& error) {
            _loggedIn = false;
            _cancelLogin = false;
            _ShowStatusPage();
            const QString text = QString::fromUtf8(error.what());
            if (text.contains(QStringLiteral("unauthorized"), Qt::CaseInsensitive))
                _ShowErrorMessage(QStringLiteral("Your Orvane account does not have access to Orvane Vantel. Please "
                                                 "ask your company admin to add your account to Orvane Vantel"));
            else
                _ShowErrorMessage(text);
            _SignOut();
        }
    } else if (msg == QLatin1String(_USER_CANCELLED)) {
        LOG4CPLUS_INFO(_logger, "User cancelled sign-in");
    } else {
        _ShowErrorMessage(msg);
    }
    if (--_unhandledSignIns <= 0) {
        _unhandledSignIns = 0;
        _loginInProgress = false;
    }
}

void MainWindow::_UpdateUserInfo()
{
    std::string email;
    std::string company;
    _locker.load()->GetDralikUserInfo(email, company);
    _ShowUser(email, company);
}

void MainWindow::_FetchPendingUser()
{
    Locker* locker = _locker.load();
    // One fetch at a time: the wait lets the checker's next report in.
    if (locker == nullptr || _fetchingPendingUser)
        return;
    _fetchingPendingUser = true;
    std::string email;
    std::string company;
    try {
        _RunOffGuiThread([locker, &email, &company]() { locker->GetDralikUserInfo(email, company); });
        _fetchingPendingUser = false;
        if (!_userPending)
            return;
        _userPending = false;
        _ShowUser(email, company);
    } catch (const Locker::ServiceUnreachableException& error) {
        _fetchingPendingUser = false;
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Account still cannot be reached: %s", error.what()));
    } catch (const std::exception&) {
        _fetchingPendingUser = false;
        if (!_userPending)
            return;
        _userPending = false;
        LOG4CPLUS_WARN(_logger, "Unable to sign in to Orvane Account using existing token");
        _SignOut();
    }
}

void MainWindow::_ShowUser(const std::string& email, const std::string& company)
{
    _UpdateCloudLoggerLayout({{"userEmail", email}, {"companyName", company}});
    _SetElidedTextIfNeeded(*_ui->lblEmail, email, Qt::ElideMiddle);
    _SetElidedTextIfNeeded(*_ui->lblCompany, company, Qt::ElideRight);
    _ui->lblCompany->setEnabled(true);
    _ui->lblDropArea->setEnabled(true);
    _signedInEmail = email;
    if (_connectionState == CONNECTION_OK)
        _ui->statusStackedWidget->setCurrentIndex(1);
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Signed in as %s", email.c_str()));
}

void MainWindow::_ContinueAfterSignIn()
{
    _ShowStatusPage();
    Locker* locker = _locker.load();
    std::vector<Locker::Job> jobs = locker->GetJobs();
    // Rows of this user's jobs that went with their sign-out come back (the jobs were paused then).
    for (auto hidden = _hiddenJobs.begin(); hidden != _hiddenJobs.end();)
        hidden = hidden->second == _signedInEmail ? _hiddenJobs.erase(hidden) : std::next(hidden);
    if (_BuildRows(jobs))
        _ui->stackedWidget->setCurrentIndex(1);
    // A queue that could not start before anybody was signed in goes on now.
    bool waiting = false;
    for (const Locker::Job& job : jobs)
        waiting = waiting || (Locker::IsRunnable(job.flags) && _progressBars.count(job.id) != 0);
    if (waiting && !_jobsRunning)
        _StartLocker();
}

void MainWindow::_OnKnowMoreButtonClicked()
{
    const QString application = QString::fromUtf8(APPLICATION_NAME);
    const QString account = AppAddresses::AccountSiteUrl();
    _ShowBox(QMessageBox::Information,
             QStringLiteral("The %1 encryption application for Digital Cinema Packages (aka DCPs) ties into the online "
                            "KDM management service %2 to securely store the Distribution KDM or DKDM. \n"
                            "An account on %3 is therefore a requirement to use the %1 App. Signing up at %3 is "
                            "quick, painless and absolutely free!")
                 .arg(application, AppAddresses::WebSiteUrl(), account));
}
