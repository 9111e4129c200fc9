#pragma once

#include "SettingsDialog.h"

#include <LibLocker/Locker.h>

#include <CppUtils/Uuid.h>

#include <QFuture>
#include <QList>
#include <QLockFile>
#include <QMainWindow>
#include <QMetaObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class AccordionProgressBar;
class TokenKey;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;

namespace Ui {
class MainWindow;
}

using UuidType = Orvane::CppUtils::Uuid;

// State shown in the window's status strip.
enum ConnectionError { CONNECTION_OK = 0, UDP_BLOCKED = 1, INTERNET_UNAVAILABLE = 2 };

// The application's one window. It owns the job engine for its whole life, shows the drop area or
// the job rows, and the sign-in button, the signed-in user or a red connection-error strip.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // singleInstanceLock: the lock main took; the window holds it until its destructor ends.
    explicit MainWindow(QWidget* parent = nullptr, std::unique_ptr<QLockFile> singleInstanceLock = nullptr);
    ~MainWindow() override;

    // False when the engine could not be created; main then ends with exit code 1.
    bool IsUsable() const { return _locker.load() != nullptr; }

    // The single-instance lock file in the application's data folder.
    static QString GetSingleInstanceLockPath();
    // Creates the log folder and configures log4cplus from "Log4cplus.properties" (read once).
    static void InitializeLogging();
    // Creates the log folder with all missing parents.
    static void _CreateLogDirIfNotExists();
    // ${XDG_STATE_HOME:-~/.local/state}/Orvane Cinema/Orvane Vantel
    static QString _GetLogDirPath();
    // The application's data folder (created when missing).
    static QString _GetApplicationSupportDirPath();

signals:
    void dralikLoginCompleted(bool succeeded, const QString& msg);
    void assetProgressed(const UuidType& id, int progressPercent, const QString& statusMessage);
    void jobStatusChanged(const UuidType& id, bool shallCheck);
    void jobProgressTextChanged(const UuidType& id, const QString& text);
    void jobProgressStatusTextChanged(const UuidType& id, const QString& text);
    void enableProgress(UuidType id, bool enable);
    void showPauseResume(UuidType id, bool show);
    void lockerErrorOccurred(const QString& message);
    void dropped(const QList<QUrl>& dcpUrls);
    void updateStatus(ConnectionError error);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private slots:
    void _OnVersionInfoRetrieved(QNetworkReply* response);
    void _UpdateStatusWindow(ConnectionError error);
    void _SaveJobsStatus();
    void _OnSettingsClicked();
    void _LaunchDralikWebPage();
    void _StartLogin();
    void _DoLoginToDralik(const QList<QUrl>& urls);
    void _OnExpandButtonClicked();
    void _OnPauseResumeButtonClicked();
    void _OnCancelButtonClicked();
    void _OnKnowMoreButtonClicked();
    void _OnBrowseButtonClicked();
    void _OnBrowseDcp();
    void _OnDcpsDropped(const QList<QUrl>& urls);
    void _OnDralikLoginCompleted(bool succeeded, const QString& msg);
    void _OnAssetProgressed(const UuidType& id, int progressPercent, const QString& statusMessage);
    void _OnJobProgressTextChanged(const UuidType& id, const QString& text);
    void _OnJobProgressStatusTextChanged(const UuidType& id, const QString& text);
    void _OnJobStatusChanged(const UuidType& id, bool shallCheck);
    void _OnEnableProgress(UuidType id, bool enable);
    void _OnShowPauseResume(UuidType id, bool show);
    void _ShowErrorMessage(const QString& message);
    void _SignOut();

private:
    using Locker = Orvane::LibLocker::Locker;

    // Shell and logging
    void _UpdateCloudLoggerLayout(const std::map<std::string, std::string>& fields);
    // The stored "Token" as the engine reads it with this installation's key; a token stored
    // with the built-in key is re-stored with this installation's key.
    std::string _ReadStoredToken(const TokenKey& tokenKey);
    // Stores the engine's token text (empty removes the key).
    static void _StoreToken(const std::string& encryptedToken);
    // "HttpUpload" and "MaxParallelHttpUpload" from the settings dialog.
    void _SaveUploadSettings();

    // Job intake
    void _AddJobs(const QList<QString>& paths);
    void _AddJob(const QString& src, const QString& dst, bool encrypt, bool upload);
    std::string _GetUniqueDirectoryName(std::string path, int depth);

    // Job rows and progress
    void _ProcessJobs(const std::vector<Locker::Job>& jobs);
    void _StartLocker();
    void _UpdateProgress(Locker::ProgressInfo info);
    void _UpdateStatus(Locker::JobStatus status, const std::string& text);
    void _HaltIndefiniteProgressBar();
    void _SetElidedTextIfNeeded(QLabel& label, const std::string& text, Qt::TextElideMode mode);
    static int _TranslateProgressValue(float value);

    // Sign-in and account
    void _StopAndStartLogin();
    void _LoginPollingThreadMain();
    void _UpdateUserInfo();

    // Connection status
    bool _IsInternetConnectionExist();
    void _ConnectionCheckerLoop();

    Ui::MainWindow* _ui;
    QFuture<void> _connectionChecker;
    QWaitCondition _connectionCheckerWait;
    QMutex _connectionCheckerMutex;
    QTimer _replayTimer;
    QNetworkAccessManager _networkAccessManager;
    SettingsDialog _settingsDialog;
    log4cplus::Logger _logger;
    std::atomic<Locker*> _locker;
    std::chrono::steady_clock::time_point _readSpeedCheckTime;
    QFuture<void> _loginFuture;
    std::atomic<bool> _loginInProgress;
    std::atomic<bool> _cancelLogin;
    std::atomic<bool> _loggedIn;
    std::int64_t _readSpeedDoneBytes;
    std::atomic<bool> _jobCompleted;
    bool _jobsRunning;
    bool _closing;
    bool _verificationDisabled;
    Locker::JobStatus _lastJobStatus;
    std::shared_ptr<QMetaObject::Connection> _replayConnection;
    std::map<AccordionProgressBar*, std::vector<AccordionProgressBar*>> _assetProgressBars;
    std::map<UuidType, AccordionProgressBar*> _progressBars;
    std::unique_ptr<QLockFile> _singleInstanceLock;
    std::mutex _progressMutex;
    // Set once the constructor has stored the checker's future, so the checker never tests the
    // empty future it would see before.
    std::atomic<bool> _connectionCheckerStarted;
    std::atomic<bool> _connectionCheckerStop;
};

Q_DECLARE_METATYPE(ConnectionError)
Q_DECLARE_METATYPE(UuidType)
