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
#include <QMessageBox>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWaitCondition>

#include <log4cplus/logger.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class AccordionProgressBar;
class TokenKey;
class QCloseEvent;
class QDragEnterEvent;
class QDragLeaveEvent;
class QDragMoveEvent;
class QDropEvent;
class QEventLoop;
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
    // Creates the log folder with all missing parents, readable by the user only (0700), and takes
    // group and others' rights off the log files in it.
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
    // A job of the saved queue could not be restored (it has no row); message: the engine's report.
    void savedJobNotRestored(const UuidType& jobId, const QString& message);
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
    // Reports the job and offers to take it out of the saved queue.
    void _OnSavedJobNotRestored(const UuidType& jobId, const QString& message);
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
    // Queues one job; false when the engine refused it (the user has been told) or the intake was given up.
    bool _AddJob(const QString& src, const QString& dst, bool encrypt, bool upload);
    // The first of path, path_1, path_2, ... that names no entry of any kind and is not in taken;
    // throws InvalidParameterException once the search passes its bound.
    std::string _GetUniqueDirectoryName(const std::string& path, const std::set<std::string>& taken);
    // Carries out a drop or browse that waited for a sign-in.
    void _ReplayAfterSignIn(const QList<QUrl>& urls);
    // Runs work on the window's own pool while the window keeps painting (user input waits); the
    // work's exception is thrown again here.
    void _RunOffGuiThread(const std::function<void()>& work);
    // Runs the intake's work on the window's own pool while the window answers clicks and keys. False when
    // the intake was given up meanwhile (the window closed or the user signed out): the work then ends on
    // its own, so it holds nothing of the caller's. Otherwise the work's exception is thrown again here.
    bool _RunForIntake(std::function<void()> work);
    // A close or a sign-out ends the intake at its next step; nothing of it is shown any more.
    void _AbandonIntake();
    // The line under the rows that names the package the intake reads or repairs; hidden when empty.
    void _ShowIntakeStatus(const QString& text);
    // Shows the notes of the intake's repairs on the folders they kept, once they are saved with the queue.
    void _ShowRepairNotes();
    // The same on the engine's calling thread, after the calls asked for before it.
    void _WaitForEngine(const std::function<void(Locker&)>& call);
    // Runs the engine call on the engine's calling thread, one call at a time in the order asked, and then
    // done on the GUI thread with the call's exception (null when it succeeded); the window goes on at once.
    // Calls that stop the worker (pause, cancel) or may reach the services go this way.
    void _CallEngine(std::function<void(Locker&)> call, std::function<void(std::exception_ptr)> done);
    static void _RunAndWait(QThreadPool& pool, const std::function<void()>& work);
    // Whether the engine call that ended with this exception failed, and why.
    static bool _CallFailed(const std::exception_ptr& failure, std::string& reason);
    // Waits for the future while the window keeps painting.
    static void _WaitWithoutFreezing(QFuture<void> future);
    // A message box titled with the application name; texts are shown as plain text.
    QMessageBox::StandardButton _ShowBox(QMessageBox::Icon icon, const QString& text,
                                         QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                         QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
    // A warning with Yes and No (default No); true for Yes.
    bool _AskYesNo(const QString& question);

    // Job rows and progress
    void _ProcessJobs(const std::vector<Locker::Job>& jobs);
    // The folder of a job in the saved queue read at start (empty when it names none).
    QString _SavedSourcePath(const UuidType& jobId) const;
    // Rows for the jobs that have none (jobs hidden at a sign-out excepted); true when any row exists.
    // lastNewRow: the job row made last, unchanged when none was made.
    bool _BuildRows(const std::vector<Locker::Job>& jobs, AccordionProgressBar** lastNewRow = nullptr);
    // Deletes every row; the engine keeps its jobs.
    void _RemoveRows();
    // The job whose row sent the current signal; nil when there is none.
    UuidType _SenderJobId(AccordionProgressBar** row);
    // The worker's run has ended (queue finished, service error, UDP blocked).
    void _OnRunEnded();
    // Rows of jobs that could run but wait: the resume look and why they wait.
    void _MarkWaitingRows(const QString& why);
    // Rows marked waiting go back to the plain queued look (a new run takes their jobs).
    void _ClearWaitingRows();
    // The failed job's row and the row of the file that failed (when the reason names one).
    void _MarkJobFailed(const UuidType& jobId, const QString& reason);
    // A completed job's note (a folder an interrupted encryption left): a warning box, and the row's tool tip.
    void _ShowJobNote(const UuidType& jobId, const QString& note);
    void _ShowFailedRows(AccordionProgressBar* row, const Locker::Job& job, const QString& reason);
    // The job whose upload is being transferred right now; nil when none is.
    UuidType _UploadingJobId();
    // Calls the engine for the row's job while the row waits with the text. A failure is logged ("<action>
    // failed: ...") and gives the row its earlier text back; success hands `done` the row, null when it has gone.
    void _CallEngineForRow(const UuidType& jobId, AccordionProgressBar* row, const QString& waitingText,
                           const char* action, std::function<void(Locker&)> call,
                           std::function<void(AccordionProgressBar*)> done);
    // The row waits for the engine's answer to a pause or cancel: it says so and offers no button meanwhile.
    void _AwaitEngine(const UuidType& jobId, AccordionProgressBar* row, const QString& text);
    // The answer came: the row's buttons are back as its job now stands; the row, null when it has gone.
    AccordionProgressBar* _EndEngineWait(const UuidType& jobId);
    void _StartLocker();
    void _UpdateProgress(Locker::ProgressInfo info);
    void _UpdateStatus(Locker::JobStatus status, const std::string& text);
    void _HaltIndefiniteProgressBar();
    void _SetElidedTextIfNeeded(QLabel& label, const std::string& text, Qt::TextElideMode mode);
    static int _TranslateProgressValue(float value);

    // Sign-in and account
    void _StopAndStartLogin();
    void _LoginPollingThreadMain();
    // Fetches and shows the signed-in user; it waits for the services, so only the constructor calls it,
    // before the window is shown.
    void _UpdateUserInfo();
    // Shows the signed-in user in the strip and puts the user into the cloud log.
    void _ShowUser(const std::string& email, const std::string& company);
    // The user of a sign-in kept at start while the services could not be asked, fetched now (off the GUI
    // thread); a refused sign-in is signed out, services that still cannot be asked leave it pending.
    void _FetchPendingUser();
    bool _AskRestartSignIn();
    // Shows the rows of jobs hidden at the sign-out of the user who signed in again, and lets a
    // queue that waited for the sign-in go on.
    void _ContinueAfterSignIn();

    // Connection status
    bool _IsInternetConnectionExist();
    void _ConnectionCheckerLoop();
    // One pass of the checker.
    ConnectionError _CheckConnection();
    // TCP connection to the web site's host (port 443 unless its address names one), given up after
    // 3000 ms. With a stop flag it runs an event loop of its own (the GUI thread keeps painting and
    // user input waits) and ends as soon as the flag is set; without one it blocks.
    static bool _ProbeWebSite(const std::atomic<bool>* stop);
    // The status strip's page for the sign-in state and the last connection state.
    void _ShowStatusPage();
    // The error page's texts of a web site that cannot be reached.
    void _ShowConnectionLostTexts();
    // Makes the checker run its next pass now.
    void _WakeConnectionChecker();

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
    // Held by _SaveJobsStatus from reading the engine's state to writing it.
    std::mutex _saveMutex;
    // The checker ends as soon as this is set (tested under _connectionCheckerMutex before it waits).
    std::atomic<bool> _connectionCheckerStop;
    // Last state the checker reported.
    std::atomic<int> _connectionState;
    // A stored sign-in kept at start while the services could not be asked for its user: the strip says that
    // the service cannot be reached until the user is fetched, at the checker's next report of a reachable web
    // site. Read by the checker.
    std::atomic<bool> _userPending;
    // GUI thread: _FetchPendingUser is waiting for the engine.
    bool _fetchingPendingUser;
    // Under _progressMutex: the job the worker reported on last while a stage ran, and that status.
    UuidType _runningJobId;
    Locker::JobStatus _runningJobStatus;
    // GUI thread: sign-in tasks started whose completion has not been handled yet.
    int _unhandledSignIns;
    // GUI thread: e-mail of the signed-in user, and the jobs whose rows went with a sign-out, with
    // the e-mail of the user who signed out.
    std::string _signedInEmail;
    std::map<UuidType, std::string> _hiddenJobs;
    // GUI thread: jobs whose rows say they wait, and the reasons of failed jobs (for rows made again).
    std::set<UuidType> _waitingJobs;
    std::map<UuidType, QString> _failureReasons;
    // GUI thread: jobs whose rows wait for the engine's answer to a pause or cancel, with the text they show.
    std::map<UuidType, QString> _jobsAwaitingEngine;
    // GUI thread: the saved queue read at start, as handed to the engine.
    QString _savedQueue;
    // Package loads and file-system look-ups of the intake; never the global pool, which the
    // checker and the sign-in task hold for long.
    QThreadPool _ioPool;
    // GUI thread: an intake is under way (a second one is refused), and it was given up.
    bool _intakeRunning;
    bool _intakeAbandoned;
    // GUI thread: the loop the intake waits in, and the number of its current wait (a report of an older
    // one is not shown).
    QEventLoop* _intakeWait;
    std::uint64_t _intakeWaits;
    QLabel* _intakeStatus;
    // The engine calls of the rows and the sign-out, one at a time in the order the user asked for them:
    // a pause then a resume reach the engine in that order, and neither waits on the GUI thread.
    QThreadPool _engineCalls;
};

Q_DECLARE_METATYPE(ConnectionError)
Q_DECLARE_METATYPE(UuidType)
