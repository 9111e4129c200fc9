// The window as a whole: construction in order, shut-down in order, and the close question.
#include "MainWindow.h"

#include "AccordionProgressBar.h"
#include "AppAddresses.h"
#include "AppConstants.h"
#include "CloudLogger.h"
#include "PrivateFiles.h"
#include "VersionCheck.h"
#include "ui_MainWindow.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <QCloseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QMetaType>
#include <QSettings>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <log4cplus/loggingmacros.h>

#include <functional>

using Orvane::CppUtils::StringUtils;

namespace {

const int _DEFAULT_MAX_PARALLEL_HTTP_UPLOAD = 64;
const int _MIN_GLOBAL_POOL_THREADS = 4;

// The saved queue as the log may show it: the token that an in-place job's repair marker carries stays out,
// and a text that is not the queue's JSON is not shown at all.
QString _SavedQueueForLog(const QString& savedQueue)
{
    QJsonParseError error{};
    QJsonDocument document = QJsonDocument::fromJson(savedQueue.toUtf8(), &error);
    if (savedQueue.isEmpty() || error.error != QJsonParseError::NoError || !document.isObject())
        return savedQueue.isEmpty() ? savedQueue : QStringLiteral("(not readable, %1 characters)").arg(savedQueue.size());
    QJsonObject root = document.object();
    // The saved jobs, and the repairs of in-place encryptions that wait for their packages.
    for (const QString& list : {QStringLiteral("jobs"), QStringLiteral("pendingRepairs")}) {
        if (!root.contains(list))
            continue;
        QJsonArray entries = root.value(list).toArray();
        for (QJsonValueRef item : entries) {
            QJsonObject entry = item.toObject();
            entry.remove(QStringLiteral("replaceToken"));
            item = entry;
        }
        root.insert(list, entries);
    }
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

} // namespace

MainWindow::MainWindow(QWidget* parent, std::unique_ptr<QLockFile> singleInstanceLock)
    : QMainWindow(parent)
    , _ui(new Ui::MainWindow())
    , _locker(nullptr)
    , _readSpeedCheckTime()
    , _loginInProgress(false)
    , _cancelLogin(false)
    , _loggedIn(false)
    , _readSpeedDoneBytes(0)
    , _jobCompleted(false)
    , _jobsRunning(false)
    , _closing(false)
    , _verificationDisabled(false)
    , _lastJobStatus(Locker::None)
    , _connectionCheckerStop(false)
    , _connectionState(CONNECTION_OK)
    , _userPending(false)
    , _fetchingPendingUser(false)
    , _runningJobStatus(Locker::None)
    , _unhandledSignIns(0)
    , _intakeRunning(false)
    , _intakeAbandoned(false)
    , _intakeWait(nullptr)
    , _intakeWaits(0)
    , _intakeStatus(nullptr)
{
    // The connection checker and the sign-in task hold threads of the global pool for long; with
    // fewer threads than that (one- or two-core machines) a sign-in would never start.
    if (QThreadPool::globalInstance()->maxThreadCount() < _MIN_GLOBAL_POOL_THREADS)
        QThreadPool::globalInstance()->setMaxThreadCount(_MIN_GLOBAL_POOL_THREADS);
    _ioPool.setMaxThreadCount(1);
    _engineCalls.setMaxThreadCount(1);

    // The settings will hold the stored token: the file is made private before anything is written.
    if (!PrivateFiles::ProtectSettingsFile())
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOGGER_NAME),
                       "Unable to make the settings file readable by its user only");
    _ui->setupUi(this);
    qRegisterMetaType<ConnectionError>("ConnectionError");
    _ui->btnSettingsOnErr->hide();
    // Laid over the bottom of the drop area or the rows while the intake reads a package, in the status strip's look.
    _intakeStatus = new QLabel(_ui->centralWidget);
    _intakeStatus->setObjectName(QStringLiteral("lblIntakeStatus"));
    _intakeStatus->setFont(_ui->lblEmail->font());
    _intakeStatus->setStyleSheet(
        QStringLiteral("background-color: rgb(220, 220, 220); color: rgb(91, 91, 91); padding: 6px 12px;"));
    _intakeStatus->setAlignment(Qt::AlignCenter);
    _intakeStatus->hide();
    _ui->lblConnectionLost->setText(_ui->lblConnectionLost->text().arg(AppAddresses::WebSiteHost()));
    _logger = log4cplus::Logger::getInstance(LOGGER_NAME);

    CloudLogger::Install(AppAddresses::LogCollectorHost(), AppAddresses::LogCollectorPort());

    connect(&_networkAccessManager, &QNetworkAccessManager::finished, this, &MainWindow::_OnVersionInfoRetrieved);
    _networkAccessManager.get(VersionCheck::MakeRequest(
        AppAddresses::DownloadSiteUrl(), VersionCheck::REQUEST_TIMEOUT_MS, VersionCheck::ExtraRootCertificates()));

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint | Qt::CustomizeWindowHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(DRLOCKER_MESSAGE_BOX_TITLE);

    connect(_ui->btnBrowse, &QPushButton::clicked, this, &MainWindow::_OnBrowseButtonClicked);
    connect(_ui->btnLogin, &QPushButton::clicked, this, &MainWindow::_StartLogin);
    connect(_ui->btnKnowMore, &QPushButton::clicked, this, &MainWindow::_OnKnowMoreButtonClicked);
    connect(_ui->btnSettings, &QPushButton::clicked, this, &MainWindow::_OnSettingsClicked);
    connect(_ui->btnSettingsOnErr, &QPushButton::clicked, this, &MainWindow::_OnSettingsClicked);
    connect(_ui->btnLogo, &QPushButton::clicked, this, &MainWindow::_LaunchDralikWebPage);
    connect(_ui->btnSignOut, &QPushButton::clicked, this, &MainWindow::_SignOut);

    connect(this, &MainWindow::dralikLoginCompleted, this, &MainWindow::_OnDralikLoginCompleted);
    connect(this, &MainWindow::lockerErrorOccurred, this, &MainWindow::_ShowErrorMessage);
    connect(this, &MainWindow::savedJobNotRestored, this, &MainWindow::_OnSavedJobNotRestored);
    connect(this, &MainWindow::dropped, this, &MainWindow::_OnDcpsDropped);

    qRegisterMetaType<UuidType>("UuidType");
    connect(this, &MainWindow::assetProgressed, this, &MainWindow::_OnAssetProgressed);
    connect(this, &MainWindow::jobProgressTextChanged, this, &MainWindow::_OnJobProgressTextChanged);
    connect(this, &MainWindow::jobProgressStatusTextChanged, this, &MainWindow::_OnJobProgressStatusTextChanged);
    connect(this, &MainWindow::jobStatusChanged, this, &MainWindow::_OnJobStatusChanged);
    connect(this, &MainWindow::enableProgress, this, &MainWindow::_OnEnableProgress);
    connect(this, &MainWindow::showPauseResume, this, &MainWindow::_OnShowPauseResume);
    connect(this, &MainWindow::updateStatus, this, &MainWindow::_UpdateStatusWindow);

    _connectionChecker = QtConcurrent::run(QThreadPool::globalInstance(), &MainWindow::_ConnectionCheckerLoop, this);

    _verificationDisabled = QSettings().value(CONFIG_KEY_DISABLE_VERIFICATION, false).toBool();

    int maxParallelUpload = QSettings().value(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD).toInt();
    if (maxParallelUpload < 1) {
        maxParallelUpload = _DEFAULT_MAX_PARALLEL_HTTP_UPLOAD;
        QSettings().setValue(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD, maxParallelUpload);
    }
    _settingsDialog.SetMaxParallelUpload(maxParallelUpload);
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Max parallel upload configured: %d",
                                                      _settingsDialog.GetMaxParallelUpload()));

    const bool httpUpload = QSettings().value(CONFIG_KEY_HTTP_UPLOAD, true).toBool();
    _settingsDialog.SetHttpUpload(httpUpload);
    _settingsDialog.SetMaxParallelUploadSliderEnabled(httpUpload);
    _settingsDialog.SetMaxParallelUploadSpinBoxEnabled(httpUpload);

    // The engine: the stored token is read with this installation's own key.
    std::string token;
    try {
        const TokenKey tokenKey = TokenKey::LoadOrCreate(_GetApplicationSupportDirPath());
        token = _ReadStoredToken(tokenKey);
        auto locker = std::make_unique<Locker>(token, tokenKey.Key(), tokenKey.Iv());
        locker->SetHttpUploadParams(_settingsDialog.GetHttpUpload(), _settingsDialog.GetMaxParallelUpload());
        _locker = locker.release();
    } catch (const std::exception& e) {
        // No exit() here: the checker task runs already. main sees IsUsable() false, destroys the
        // window in order and ends with exit code 1.
        _ShowErrorMessage(QStringLiteral("Locker creation failed as ") + QString::fromUtf8(e.what()));
        return;
    }

    if (!token.empty()) {
        try {
            _UpdateUserInfo();
            _loggedIn = true;
        } catch (const Locker::ServiceUnreachableException& error) {
            // Nothing was refused: the stored sign-in stands as it is, and its user is fetched once the web
            // site answers again.
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString(
                                        "Unable to reach Orvane Account to sign in using existing token: %s", error.what()));
            _loggedIn = true;
            _userPending = true;
            _ShowStatusPage();
        } catch (const std::exception&) {
            try {
                _locker.load()->ResetToken();
            } catch (const std::exception&) {
            }
            _UpdateCloudLoggerLayout({});
            LOG4CPLUS_WARN(_logger, "Unable to sign in to Orvane Account using existing token");
            // Refused while the service's web host answers: the token is no good and goes. Without a
            // connection it is kept for the next start.
            if (_ProbeWebSite(nullptr))
                _StoreToken(std::string());
            _ui->statusStackedWidget->setCurrentIndex(0);
        }
    }

    _locker.load()->SetProgressFunction(std::bind(&MainWindow::_UpdateProgress, this, std::placeholders::_1));

    if (_singleInstanceLock = std::move(singleInstanceLock); _singleInstanceLock && _singleInstanceLock->isLocked())
        LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Successfully enabled single instance for %s", APPLICATION_NAME));
    else
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Failed to enable single instance for %s", APPLICATION_NAME));

    _replayConnection = std::make_shared<QMetaObject::Connection>();

    try {
        const QString jobsStatus = QSettings().value(CONFIG_KEY_JOBS_STATUS).toString();
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Saved Job Status: %s",
                                                           _SavedQueueForLog(jobsStatus).toUtf8().constData()));
        if (!jobsStatus.isEmpty()) {
            // Saved jobs run once somebody is signed in; repairs that wait for their packages need nobody.
            const bool savedJobs =
                !QJsonDocument::fromJson(jobsStatus.toUtf8()).object().value(QStringLiteral("jobs")).toArray().isEmpty();
            if (!_loggedIn && savedJobs)
                _StartLogin();
            _savedQueue = jobsStatus;
            _locker.load()->LoadState(jobsStatus.toStdString());
            _ShowRepairNotes();
            const std::vector<Locker::Job> jobs = _locker.load()->GetJobs();
            if (!jobs.empty())
                _ProcessJobs(jobs);
        }
    } catch (...) {
        _ShowErrorMessage(QStringLiteral("Unable to load previously saved state"));
    }
}

QString MainWindow::_SavedSourcePath(const UuidType& jobId) const
{
    const QJsonArray jobs = QJsonDocument::fromJson(_savedQueue.toUtf8()).object().value(QStringLiteral("jobs")).toArray();
    for (const QJsonValue& job : jobs)
        if (job.toObject().value(QStringLiteral("id")).toString() == QString::fromStdString(jobId.ToString()))
            return job.toObject().value(QStringLiteral("sourcePath")).toString();
    return QString();
}

// The engine keeps a job it could not restore in the saved queue, for a start at which its folder is back;
// the user may take it out instead.
void MainWindow::_OnSavedJobNotRestored(const UuidType& jobId, const QString& message)
{
    LOG4CPLUS_ERROR(_logger, message.toStdString());
    const QString folder = _SavedSourcePath(jobId);
    const QString question =
        (folder.isEmpty() ? QStringLiteral("Remove this job from the queue?")
                          : QStringLiteral("Remove the job of the DCP at \"%1\" from the queue?").arg(folder)) +
        QStringLiteral(" The DCP itself is not touched. With No, the job is tried again at the next start.");
    if (_ShowBox(QMessageBox::Critical, message + QStringLiteral("\n\n") + question, QMessageBox::Yes | QMessageBox::No,
                 QMessageBox::No) != QMessageBox::Yes)
        return;
    // The engine's Cancelled report stores the queue without the job before the store's cancellation goes out, so
    // the removal is kept even when the window closes before this answer comes.
    _CallEngine([jobId](Locker& engine) { engine.RemoveJob(jobId); },
                [this](std::exception_ptr failure) {
                    std::string reason;
                    if (_CallFailed(failure, reason))
                        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Removing the saved job failed: %s", reason.c_str()));
                });
}

MainWindow::~MainWindow()
{
    try {
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Destroying %s!", APPLICATION_NAME));
        _SaveUploadSettings();

        _connectionCheckerStop = true;
        _connectionChecker.cancel();
        {
            const QMutexLocker locker(&_connectionCheckerMutex);
            _connectionCheckerWait.wakeAll();
        }
        // The pauses, resumes and cancels the user asked for reach the engine in order before it stops, and each
        // still saves the queue. The engine bounds the waits of each.
        _engineCalls.waitForDone();
        // A look or a listing of an intake given up at the close ends before the engine goes; what its repair
        // kept is saved with the queue, to be told at the next start.
        _ioPool.waitForDone();
        if (_intakeAbandoned)
            _SaveJobsStatus();
        // Stopped first: the engine's stop ends the worker's calls to the services, and the checker's UDP test,
        // which may be waiting for them, so that neither the waits below nor a job pay for them. Reports that the
        // ending worker still makes find no engine, and the queue is not saved from them.
        Locker* locker = _locker.exchange(nullptr);
        if (locker != nullptr)
            locker->Stop();

        LOG4CPLUS_INFO(_logger, "Waiting for connection checker thread to complete!");
        _connectionChecker.waitForFinished();
        LOG4CPLUS_INFO(_logger, "Done waiting for connection checker thread");

        if (!_loginFuture.isFinished()) {
            _cancelLogin = true;
            _loginFuture.waitForFinished();
        }

        delete locker;

        _assetProgressBars.clear();
        _progressBars.clear();
        delete _ui;
        _ui = nullptr;

        if (_singleInstanceLock)
            _singleInstanceLock->unlock();
        LOG4CPLUS_INFO(_logger, "Exited Orvane Vantel application successfully!");
    } catch (...) {
        // The destructor must not throw; what is left goes with the members.
    }
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    if (!_jobsRunning) {
        _closing = true;
        _AbandonIntake();
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer =
        QMessageBox::warning(this, DRLOCKER_MESSAGE_BOX_TITLE,
                             tr("DCP processing is in progress. Are you sure you want to quit?"),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        _closing = true;
        _AbandonIntake();
        event->accept();
    } else {
        event->ignore();
    }
}
