// The job rows, the engine's progress reports, the sign-out (which puts the user's jobs away) and the
// application's error box.
#include "MainWindow.h"

#include "AccordionProgressBar.h"
#include "AppAddresses.h"
#include "AppConstants.h"
#include "ui_MainWindow.h"

#include <CppUtils/StringUtils.h>

#include <QDesktopServices>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QSettings>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstring>

using Orvane::CppUtils::StringUtils;

namespace {

const int _READ_SPEED_WINDOW_S = 60;
const float _LOW_READ_SPEED_MBPS = 15.0f;
// The user strip's fixed spacers (20 and 25 pixels) and a little air on either side of the labels.
const int _USER_STRIP_FIXED_SPACE = 20 + 25 + 2 * 6;

bool _IsStageRunning(Orvane::LibLocker::Locker::JobStatus status)
{
    using Locker = Orvane::LibLocker::Locker;
    return status >= Locker::Verifying && status <= Locker::Uploaded;
}

// Whether the job still has a stage to do (paused or not): a job that completed, failed or was
// cancelled while a question was open stays as it ended.
bool _IsStillToDo(const std::vector<Orvane::LibLocker::Locker::Job>& jobs, const Orvane::CppUtils::Uuid& jobId)
{
    using Locker = Orvane::LibLocker::Locker;
    for (const Locker::Job& job : jobs)
        if (job.id == jobId)
            return (job.flags & (Locker::VerifyRequested | Locker::EncryptRequested | Locker::UploadRequested)) != 0 &&
                   (job.flags & (Locker::JobFailed | Locker::JobCancelled)) == 0;
    return false;
}

// A failure report of a job the engine does not hold: a job of the saved queue it could not restore.
bool _IsSavedJobNotRestored(Orvane::LibLocker::Locker* locker, const Orvane::CppUtils::Uuid& jobId)
{
    if (locker == nullptr || jobId == Orvane::CppUtils::Uuid::NIL)
        return false;
    const auto jobs = locker->GetJobs();
    return std::none_of(jobs.begin(), jobs.end(), [&](const auto& job) { return job.id == jobId; });
}

// The engine's own last text of a completed job: the verification stage always counts.
QString _CompletedText(const Orvane::LibLocker::Locker::Job& job)
{
    using Locker = Orvane::LibLocker::Locker;
    const int stages = 1 + ((job.flags & Locker::EncryptDone) ? 1 : 0) + ((job.flags & Locker::UploadDone) ? 1 : 0);
    return QStringLiteral("Stage %1 of %1: Completed").arg(stages);
}

} // namespace

QMessageBox::StandardButton MainWindow::_ShowBox(QMessageBox::Icon icon, const QString& text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    // Paths, names and service messages are shown as they are, never as markup.
    QMessageBox box(icon, DRLOCKER_MESSAGE_BOX_TITLE, text, buttons, this);
    box.setTextFormat(Qt::PlainText);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    const int result = box.exec();
    return static_cast<QMessageBox::StandardButton>(result);
}

bool MainWindow::_AskYesNo(const QString& question)
{
    return _ShowBox(QMessageBox::Warning, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void MainWindow::_ShowErrorMessage(const QString& message)
{
    LOG4CPLUS_ERROR(_logger, message.toStdString());
    _ShowBox(QMessageBox::Critical, message);
}

bool MainWindow::_BuildRows(const std::vector<Locker::Job>& jobs, AccordionProgressBar** lastNewRow)
{
    for (const Locker::Job& job : jobs) {
        if (_progressBars.count(job.id) != 0 || _hiddenJobs.count(job.id) != 0)
            continue;
        auto* row = new AccordionProgressBar(AccordionProgressBar::JOB, _ui->wgtPageScroll);
        _ui->layoutScrollArea->addWidget(row);
        row->SetTitle(QDir(QString::fromStdString(job.sourcePath)).dirName());
        _progressBars[job.id] = row;
        connect(row, &AccordionProgressBar::expandButtonClicked, this, &MainWindow::_OnExpandButtonClicked);
        connect(row, &AccordionProgressBar::pauseResumeButtonClicked, this, &MainWindow::_OnPauseResumeButtonClicked);
        connect(row, &AccordionProgressBar::cancelButtonClicked, this, &MainWindow::_OnCancelButtonClicked);
        for (const Locker::Task& task : job.tasks) {
            auto* fileRow = new AccordionProgressBar(AccordionProgressBar::ASSET, _ui->wgtPageScroll);
            fileRow->SetTitle(QString::fromStdString(task.path));
            _ui->layoutScrollArea->addWidget(fileRow);
            _assetProgressBars[row].push_back(fileRow);
            _progressBars[task.id] = fileRow;
            fileRow->hide();
        }
        // Jobs that already ended (rows shown again after a sign-in) look the way their end left them.
        if (job.flags & Locker::JobCancelled) {
            row->SetEnabled(false);
            row->SetVisiblePauseResumeButton(false);
            row->SetProgressText(QStringLiteral("Cancelled"));
            row->ClearPercentage();
        } else if (job.flags & Locker::JobFailed) {
            row->SetEnabled(false);
            row->SetVisiblePauseResumeButton(false);
            const auto reason = _failureReasons.find(job.id);
            _ShowFailedRows(row, job, reason == _failureReasons.end() ? QString() : reason->second);
        } else if ((job.flags & (Locker::VerifyRequested | Locker::EncryptRequested | Locker::UploadRequested)) == 0) {
            row->UpdateProgress(100, _CompletedText(job));
            row->SetEnabled(false);
        } else if (job.flags & Locker::JobPaused) {
            row->SetProgressText(QStringLiteral("Paused"));
        }
        if (lastNewRow != nullptr)
            *lastNewRow = row;
    }
    return !_progressBars.empty();
}

void MainWindow::_RemoveRows()
{
    std::set<AccordionProgressBar*> rows;
    for (const auto& entry : _progressBars)
        rows.insert(entry.second);
    for (AccordionProgressBar* row : rows) {
        _ui->layoutScrollArea->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    _progressBars.clear();
    _assetProgressBars.clear();
    _waitingJobs.clear();
}

void MainWindow::_ProcessJobs(const std::vector<Locker::Job>& jobs)
{
    AccordionProgressBar* lastNewRow = nullptr;
    _BuildRows(jobs, &lastNewRow);
    _ui->stackedWidget->setCurrentIndex(1);
    if (lastNewRow != nullptr) {
        // The list scrolls to the rows just added.
        _ui->layoutScrollArea->activate();
        _ui->scrollArea->ensureWidgetVisible(lastNewRow, 0, 0);
    }
    _StartLocker();
}

void MainWindow::_StartLocker()
{
    try {
        _SaveJobsStatus();
        _ui->btnSignOut->setEnabled(false);
        const QString company =
            _ui->lblCompany->toolTip().isEmpty() ? _ui->lblCompany->text() : _ui->lblCompany->toolTip();
        _jobsRunning = true;
        _ClearWaitingRows();
        _locker.load()->Start(company.toStdString());
    } catch (const std::exception& error) {
        // Nothing runs: the close question and the sign-out button go back to how they were.
        _jobsRunning = false;
        _ui->btnSignOut->setEnabled(true);
        _MarkWaitingRows(QStringLiteral("not signed in"));
        _ShowErrorMessage(QString::fromUtf8(error.what()));
    }
}

void MainWindow::_MarkWaitingRows(const QString& why)
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        return;
    for (const Locker::Job& job : locker->GetJobs()) {
        const auto row = _progressBars.find(job.id);
        if (!Locker::IsRunnable(job.flags) || row == _progressBars.end())
            continue;
        row->second->SetCheckedPauseButton(true);
        row->second->SetProgressText(QStringLiteral("Waiting: ") + why);
        _waitingJobs.insert(job.id);
    }
}

void MainWindow::_ClearWaitingRows()
{
    for (const UuidType& jobId : _waitingJobs) {
        const auto row = _progressBars.find(jobId);
        if (row != _progressBars.end() && row->second->ProgressText().startsWith(QStringLiteral("Waiting: ")))
            row->second->SetProgressText(QString());
    }
    _waitingJobs.clear();
}

void MainWindow::_ShowJobNote(const UuidType& jobId, const QString& note)
{
    QString name;
    if (Locker* locker = _locker.load())
        for (const Locker::Job& job : locker->GetJobs())
            if (job.id == jobId)
                name = QDir(QString::fromStdString(job.sourcePath)).dirName();
    if (const auto row = _progressBars.find(jobId); row != _progressBars.end())
        row->second->setToolTip(note);
    const QString text = QStringLiteral("DCP \"%1\" is completed. %2").arg(name, note);
    LOG4CPLUS_WARN(_logger, text.toStdString());
    _ShowBox(QMessageBox::Warning, text);
}

void MainWindow::_MarkJobFailed(const UuidType& jobId, const QString& reason)
{
    _waitingJobs.erase(jobId);
    _failureReasons[jobId] = reason;
    const auto row = _progressBars.find(jobId);
    Locker* locker = _locker.load();
    if (row == _progressBars.end() || locker == nullptr)
        return;
    for (const Locker::Job& job : locker->GetJobs()) {
        if (job.id != jobId)
            continue;
        row->second->SetEnabled(false);
        row->second->SetVisiblePauseResumeButton(false);
        _ShowFailedRows(row->second, job, reason);
    }
}

void MainWindow::_ShowFailedRows(AccordionProgressBar* row, const Locker::Job& job, const QString& reason)
{
    // The stage that failed keeps its number: "Stage 1 of 2: Verifying..." becomes "Stage 1 of 2: Failed".
    const QString stage = row->ProgressText();
    const int colon = stage.indexOf(QStringLiteral(": "));
    row->SetProgressText(stage.startsWith(QStringLiteral("Stage ")) && colon > 0
                             ? stage.left(colon + 2) + QStringLiteral("Failed")
                             : QStringLiteral("Failed"));
    row->MarkFailed(reason);
    // The engine's messages name the failing file in double quotes ("in DCP" names the package).
    for (const Locker::Task& task : job.tasks) {
        const auto fileRow = _progressBars.find(task.id);
        if (fileRow == _progressBars.end())
            continue;
        const QString quoted = QStringLiteral("\"%1\"").arg(QString::fromStdString(task.path));
        for (int at = reason.indexOf(quoted); at >= 0; at = reason.indexOf(quoted, at + 1)) {
            if (!reason.left(at).endsWith(QStringLiteral("DCP "))) {
                fileRow->second->MarkFailed(reason);
                break;
            }
        }
    }
}

UuidType MainWindow::_UploadingJobId()
{
    const std::lock_guard<std::mutex> lock(_progressMutex);
    return _runningJobStatus == Locker::Uploading || _runningJobStatus == Locker::UploadStarted ? _runningJobId
                                                                                                : UuidType::NIL;
}

void MainWindow::_UpdateProgress(Locker::ProgressInfo info)
{
    bool statusChanged = false;
    {
        const std::lock_guard<std::mutex> lock(_progressMutex);
        if (info.status != _lastJobStatus) {
            if (info.status == Locker::Verifying) {
                _readSpeedCheckTime = std::chrono::steady_clock::now();
                _readSpeedDoneBytes = 0;
            }
            _lastJobStatus = info.status;
            statusChanged = true;
        }
        if (_IsStageRunning(info.status) && info.jobId != UuidType::NIL) {
            _runningJobId = info.jobId;
            _runningJobStatus = info.status;
        } else if (info.jobId == _runningJobId || info.jobId == UuidType::NIL) {
            _runningJobId = UuidType::NIL;
            _runningJobStatus = Locker::None;
        }
    }
    // Every removal and pause is stored, also when the status before it was the same (one after another): a job
    // the user removed must never come back at the next start, nor one the user paused run there.
    if (statusChanged || info.status == Locker::Cancelled || info.status == Locker::Paused)
        _SaveJobsStatus();

    // Widgets are touched on the GUI thread only; invocations and signals keep the reports' order.
    const auto onGuiThread = [this](std::function<void()> call) {
        QMetaObject::invokeMethod(this, std::move(call), Qt::AutoConnection);
    };
    const auto commonPath = [this, &info]() {
        const int total = _TranslateProgressValue(static_cast<float>(info.totalBytes));
        if (total == -2) {
            emit enableProgress(info.jobId, false);
            emit showPauseResume(info.jobId, false);
            return;
        }
        const int jobPercent =
            info.totalBytes > 0
                ? static_cast<int>(static_cast<double>(info.doneBytes) / static_cast<double>(info.totalBytes) * 100.0)
                : total;
        const QString text = QString::fromStdString(info.text);
        emit assetProgressed(info.jobId, jobPercent, text);
        const int taskPercent = _TranslateProgressValue(info.progress);
        if (taskPercent != -2)
            emit assetProgressed(info.taskId, taskPercent, text);
    };

    switch (info.status) {
    case Locker::Verifying: {
        std::int64_t windowDone = 0;
        float speed = -1;
        {
            const std::lock_guard<std::mutex> lock(_progressMutex);
            const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                                   _readSpeedCheckTime)
                                     .count();
            if (elapsed >= _READ_SPEED_WINDOW_S) {
                windowDone = info.doneBytes - _readSpeedDoneBytes;
                speed = static_cast<float>(static_cast<double>(windowDone) / static_cast<double>(elapsed) / 1048576.0);
                _readSpeedCheckTime = std::chrono::steady_clock::now();
                _readSpeedDoneBytes = info.doneBytes;
            }
        }
        if (speed >= 0 && speed < _LOW_READ_SPEED_MBPS)
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Source DCP read speed: %.03f MBps", static_cast<double>(speed)));
        emit jobStatusChanged(info.jobId, false);
        commonPath();
        break;
    }
    case Locker::Verified:
    case Locker::Encrypted:
    case Locker::Uploaded:
        commonPath();
        break;
    case Locker::Encrypting:
    case Locker::Uploading:
        emit jobStatusChanged(info.jobId, false);
        commonPath();
        break;
    case Locker::UploadStarted:
        break;
    case Locker::Paused:
        onGuiThread([this]() { _HaltIndefiniteProgressBar(); });
        emit jobStatusChanged(info.jobId, true);
        emit jobProgressTextChanged(info.jobId, QString::fromStdString(info.text));
        break;
    case Locker::Cancelled: {
        const UuidType jobId = info.jobId;
        onGuiThread([this, jobId]() {
            _HaltIndefiniteProgressBar();
            _waitingJobs.erase(jobId);
            // No percentage that reads as almost completed.
            if (const auto row = _progressBars.find(jobId); row != _progressBars.end())
                row->second->ClearPercentage();
        });
        emit enableProgress(info.jobId, false);
        emit showPauseResume(info.jobId, false);
        emit jobProgressTextChanged(info.jobId, QString::fromStdString(info.text));
        break;
    }
    case Locker::Failed: {
        const UuidType jobId = info.jobId;
        const QString reason = QString::fromStdString(info.text);
        if (_IsSavedJobNotRestored(_locker.load(), jobId)) {
            onGuiThread([this]() { _HaltIndefiniteProgressBar(); });
            emit savedJobNotRestored(jobId, reason);
        } else {
            // The row shows what failed before the box about it opens.
            onGuiThread([this, jobId, reason]() {
                _HaltIndefiniteProgressBar();
                _MarkJobFailed(jobId, reason);
            });
            emit lockerErrorOccurred(reason);
        }
        emit jobProgressStatusTextChanged(info.jobId, QStringLiteral("Failed"));
        break;
    }
    case Locker::ServiceError:
    case Locker::QueueFinished:
    case Locker::UdpBlocked: {
        const Locker::JobStatus status = info.status;
        const std::string text = info.text;
        onGuiThread([this, status, text]() { _UpdateStatus(status, text); });
        break;
    }
    case Locker::Completed: {
        _jobCompleted = true;
        // A note after the stage text: the row keeps the stage text, and a box tells the note.
        const std::string word = ": Completed";
        const std::size_t at = info.text.find(word + Locker::NOTE_SEPARATOR);
        if (info.taskId == UuidType::NIL && at != std::string::npos) {
            const QString note =
                QString::fromStdString(info.text.substr(at + word.size() + std::strlen(Locker::NOTE_SEPARATOR)));
            info.text.erase(at + word.size());
            const UuidType jobId = info.jobId;
            onGuiThread([this, jobId, note]() { _ShowJobNote(jobId, note); });
        }
        // The row reads Completed before its buttons go: a row is never finished with the text of a stage.
        commonPath();
        emit enableProgress(info.jobId, false);
        break;
    }
    default:
        commonPath();
        break;
    }
}

void MainWindow::_OnRunEnded()
{
    _jobsRunning = false;
    _HaltIndefiniteProgressBar();
    _ui->btnSignOut->setEnabled(true);
}

void MainWindow::_UpdateStatus(Locker::JobStatus status, const std::string& text)
{
    switch (status) {
    case Locker::ServiceError:
        _OnRunEnded();
        _MarkWaitingRows(QStringLiteral("service unavailable"));
        emit lockerErrorOccurred(QString::fromStdString(text));
        // A sign-in that the account service could not renew for a while was not refused: it stands.
        if (text != Locker::ACCOUNT_SERVICE_UNREACHABLE && _IsInternetConnectionExist())
            _SignOut();
        break;
    case Locker::UdpBlocked:
        // The run ended without a queue-finished report: the rows say they wait, the strip says why.
        _OnRunEnded();
        _MarkWaitingRows(QStringLiteral("UDP blocked"));
        _UpdateStatusWindow(UDP_BLOCKED);
        break;
    case Locker::QueueFinished:
        _jobsRunning = false;
        _ClearWaitingRows();
        if (_settingsDialog.LaunchDralikOnCompletion() && _jobCompleted && !_closing) {
            LOG4CPLUS_INFO(_logger, "Launching Orvane Vantel Webpage");
            _LaunchDralikWebPage();
        }
        _jobCompleted = false;
        _ui->btnSignOut->setEnabled(true);
        break;
    default:
        break;
    }
}

void MainWindow::_HaltIndefiniteProgressBar()
{
    for (const auto& entry : _progressBars)
        if (entry.second->IsIndefiniteProgressBar())
            entry.second->UpdateProgress(0, QString());
}

void MainWindow::_LaunchDralikWebPage()
{
    const QString address = AppAddresses::WebSiteUrl();
    if (!QDesktopServices::openUrl(QUrl(address)))
        _ShowErrorMessage(QStringLiteral("Unable to open ") + address);
}

void MainWindow::_SaveJobsStatus()
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        return;
    // Reports store the queue on the worker thread and on the engine's calling thread while the GUI thread may
    // too: read and written under one lock, the state stored last is always the newest.
    const std::lock_guard<std::mutex> lock(_saveMutex);
    QSettings settings;
    // The state also holds the saved jobs the engine could not restore, which GetJobs does not list.
    const std::string state = locker->SaveState();
    if (state.empty())
        settings.remove(CONFIG_KEY_JOBS_STATUS);
    else
        settings.setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));
}

void MainWindow::_SignOut()
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        return;
    // Packages dropped by this user are not offered to the next.
    _AbandonIntake();
    // Without a connection the service cannot be told, but this computer forgets the sign-in all the
    // same.
    const bool online = _IsInternetConnectionExist();
    if (!online)
        LOG4CPLUS_WARN(_logger, "Signing out without a connection to the service");
    try {
        _RunOffGuiThread([locker]() { locker->ResetToken(); });
    } catch (const std::exception&) {
        LOG4CPLUS_WARN(_logger, "Unable to revoke Orvane Account token");
    }
    _StoreToken(std::string());
    _UpdateCloudLoggerLayout({});

    // The next user never sees or runs this user's jobs: those that could still run are paused,
    // and every row goes. The rows come back when the same user signs in again.
    std::vector<Locker::Job> jobs;
    try {
        jobs = locker->GetJobs();
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to list the jobs at sign-out: %s", error.what()));
    }
    std::vector<UuidType> runnable;
    for (const Locker::Job& job : jobs) {
        if (Locker::IsRunnable(job.flags))
            runnable.push_back(job.id);
        if (_progressBars.count(job.id) != 0 || _hiddenJobs.count(job.id) == 0)
            _hiddenJobs[job.id] = _signedInEmail;
    }
    if (!runnable.empty()) {
        const log4cplus::Logger logger = _logger;
        _WaitForEngine([&runnable, &logger](Locker& engine) {
            for (const UuidType& jobId : runnable) {
                try {
                    engine.Pause(jobId);
                } catch (const std::exception& error) {
                    LOG4CPLUS_WARN(logger, StringUtils::FormatString("Pause failed: %s", error.what()));
                }
            }
        });
    }
    _RemoveRows();
    _SaveJobsStatus();

    _loggedIn = false;
    _userPending = false;
    _signedInEmail.clear();
    _ShowStatusPage();
    _ui->stackedWidget->setCurrentIndex(0);
    _ui->lblCompany->setEnabled(false);
    _ui->lblDropArea->setEnabled(false);
    LOG4CPLUS_DEBUG(_logger, "Signed out successfully!");
}

// Long names are cut to the room the user strip leaves beside its buttons and spacers; the whole
// text stays in the tool tip.
void MainWindow::_SetElidedTextIfNeeded(QLabel& label, const std::string& text, Qt::TextElideMode mode)
{
    const int room = _ui->statusStackedWidget->maximumWidth() - _USER_STRIP_FIXED_SPACE -
                     _ui->btnSettings->maximumWidth() - _ui->btnSignOut->minimumWidth();
    const QString whole = QString::fromStdString(text);
    const QFontMetrics metrics(label.font());
    if (metrics.horizontalAdvance(whole) > room) {
        label.setToolTip(whole);
        label.setText(metrics.elidedText(whole, mode, room));
    } else {
        label.setToolTip(QString());
        label.setText(whole);
    }
}

int MainWindow::_TranslateProgressValue(float value)
{
    return static_cast<int>(value);
}

void MainWindow::_OnAssetProgressed(const UuidType& id, int progressPercent, const QString& statusMessage)
{
    const auto row = _progressBars.find(id);
    if (row == _progressBars.end())
        return;
    row->second->UpdateProgress(progressPercent, statusMessage);
    // Reports the worker made before it let go of the job do not hide the pause or cancel it waits for.
    if (const auto waiting = _jobsAwaitingEngine.find(id); waiting != _jobsAwaitingEngine.end() && progressPercent != -2)
        row->second->SetProgressText(waiting->second);
}

void MainWindow::_OnJobProgressTextChanged(const UuidType& id, const QString& text)
{
    const auto row = _progressBars.find(id);
    if (row != _progressBars.end())
        row->second->SetProgressText(text);
}

void MainWindow::_OnJobProgressStatusTextChanged(const UuidType& id, const QString& text)
{
    const auto row = _progressBars.find(id);
    if (row != _progressBars.end())
        row->second->SetProgressStatusText(text);
}

void MainWindow::_OnJobStatusChanged(const UuidType& id, bool shallCheck)
{
    const auto row = _progressBars.find(id);
    if (row != _progressBars.end())
        row->second->SetCheckedPauseButton(shallCheck);
}

void MainWindow::_OnEnableProgress(UuidType id, bool enable)
{
    const auto row = _progressBars.find(id);
    if (row != _progressBars.end())
        row->second->SetEnabled(enable);
}

void MainWindow::_OnShowPauseResume(UuidType id, bool show)
{
    const auto row = _progressBars.find(id);
    if (row != _progressBars.end())
        row->second->SetVisiblePauseResumeButton(show);
}

void MainWindow::_OnExpandButtonClicked()
{
    auto* row = qobject_cast<AccordionProgressBar*>(sender());
    if (row == nullptr) {
        LOG4CPLUS_WARN(_logger, "Sender Progress Bar is Null");
        return;
    }
    const auto files = _assetProgressBars.find(row);
    if (files == _assetProgressBars.end())
        return;
    for (AccordionProgressBar* file : files->second)
        file->setVisible(row->IsExpanded());
}

UuidType MainWindow::_SenderJobId(AccordionProgressBar** row)
{
    *row = qobject_cast<AccordionProgressBar*>(sender());
    if (*row == nullptr) {
        LOG4CPLUS_WARN(_logger, "Sender Progress Bar is Null");
        return UuidType::NIL;
    }
    if (_assetProgressBars.count(*row) == 0)
        return UuidType::NIL;
    for (const auto& entry : _progressBars)
        if (entry.second == *row)
            return entry.first;
    return UuidType::NIL;
}

void MainWindow::_OnPauseResumeButtonClicked()
{
    AccordionProgressBar* row = nullptr;
    const UuidType jobId = _SenderJobId(&row);
    Locker* locker = _locker.load();
    if (jobId == UuidType::NIL || locker == nullptr || _jobsAwaitingEngine.count(jobId) != 0)
        return;
    if (!_IsInternetConnectionExist()) {
        _ShowBox(QMessageBox::Warning, QStringLiteral("Unable to connect to %1. Please check the internet connection.")
                                           .arg(AppAddresses::WebSiteHost()));
        return;
    }
    // The row may have gone while the probe ran (a sign-out after a service error).
    if (_progressBars.count(jobId) == 0 || _jobsAwaitingEngine.count(jobId) != 0)
        return;

    if (row->IsPaused()) {
        _jobsRunning = true;
        // The running look comes first, so that what the new run reports (UDP still blocked, say) is
        // what the row shows in the end.
        const QString before = row->ProgressText();
        const bool signOutEnabled = _ui->btnSignOut->isEnabled();
        row->SetCheckedPauseButton(false);
        if (before == QLatin1String("Paused"))
            row->SetProgressText(QString());
        _ClearWaitingRows();
        _ui->btnSignOut->setEnabled(false);
        // A resume makes no report of its own: the queue is stored with it, as a pause's report stores it, so that
        // the job does not come back paused at the next start however soon the window closes.
        const auto resume = [this, jobId](Locker& engine) {
            engine.Resume(jobId);
            _SaveJobsStatus();
        };
        _CallEngine(resume,
                    [this, jobId, before, signOutEnabled](std::exception_ptr failure) {
                        std::string reason;
                        if (!_CallFailed(failure, reason))
                            return;
                        _jobsRunning = false;
                        _ui->btnSignOut->setEnabled(signOutEnabled);
                        if (const auto row = _progressBars.find(jobId); row != _progressBars.end()) {
                            row->second->SetCheckedPauseButton(true);
                            row->second->SetProgressText(before);
                        }
                        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Resume failed: %s", reason.c_str()));
                    });
        return;
    }

    // Only a verification or encryption of this very job starts again from the beginning.
    bool restartsStage = false;
    {
        const std::lock_guard<std::mutex> lock(_progressMutex);
        restartsStage = _runningJobId == jobId &&
                        (_runningJobStatus == Locker::Verifying || _runningJobStatus == Locker::Encrypting);
    }
    if (restartsStage) {
        Locker::JobStatus status = Locker::None;
        try {
            status = locker->GetJobStatus();
        } catch (const std::exception& error) {
            // No job is being worked on after all (the worker has just ended).
            LOG4CPLUS_ERROR(_logger, error.what());
            return;
        }
        restartsStage = status == Locker::Verifying || status == Locker::Encrypting;
    }
    if (restartsStage && !_AskYesNo(tr("Pausing verification or encryption will restart the process from the "
                                       "beginning. Do you want to continue?")))
        return;
    if (_progressBars.count(jobId) == 0 || _jobsAwaitingEngine.count(jobId) != 0)
        return;
    // The engine's own Paused report reaches the row before this answer does.
    _CallEngineForRow(jobId, row, QStringLiteral("Pausing..."), "Pause",
                      [jobId](Locker& engine) { engine.Pause(jobId); },
                      [this, jobId](AccordionProgressBar* row) {
                          Locker* locker = _locker.load();
                          if (row != nullptr && locker != nullptr && _IsStillToDo(locker->GetJobs(), jobId)) {
                              row->SetCheckedPauseButton(true);
                              row->SetProgressText(QStringLiteral("Paused"));
                          }
                      });
}

void MainWindow::_OnCancelButtonClicked()
{
    AccordionProgressBar* row = nullptr;
    const UuidType jobId = _SenderJobId(&row);
    Locker* locker = _locker.load();
    if (jobId == UuidType::NIL || locker == nullptr || _jobsAwaitingEngine.count(jobId) != 0)
        return;

    // An upload the store already holds is cancelled there as well and cannot be resumed: ask first.
    bool storeUpload = _UploadingJobId() == jobId;
    for (const Locker::Job& job : locker->GetJobs())
        if (job.id == jobId && !job.uploadId.empty() && (job.flags & Locker::UploadRequested))
            storeUpload = true;
    if (storeUpload && !_AskYesNo(tr("Cancelling this DCP also cancels its upload to the cloud store, which cannot be "
                                     "resumed afterwards. Do you want to continue?")))
        return;
    if (_progressBars.count(jobId) == 0 || _jobsAwaitingEngine.count(jobId) != 0 || !_IsStillToDo(locker->GetJobs(), jobId))
        return;

    // The cancellation of the store's upload may go out before the engine answers.
    _CallEngineForRow(jobId, row, QStringLiteral("Cancelling..."), "Cancel",
                      [jobId](Locker& engine) { engine.RemoveJob(jobId); },
                      [](AccordionProgressBar* row) {
                          if (row != nullptr) {
                              row->SetProgressText(QStringLiteral("Cancelled"));
                              row->ClearPercentage();
                          }
                      });
}

void MainWindow::_CallEngineForRow(const UuidType& jobId, AccordionProgressBar* row, const QString& waitingText,
                                   const char* action, std::function<void(Locker&)> call,
                                   std::function<void(AccordionProgressBar*)> done)
{
    const QString before = row->ProgressText();
    _AwaitEngine(jobId, row, waitingText);
    _CallEngine(std::move(call), [this, jobId, before, waitingText, action,
                                  done = std::move(done)](std::exception_ptr failure) {
        AccordionProgressBar* row = _EndEngineWait(jobId);
        std::string reason;
        if (_CallFailed(failure, reason)) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("%s failed: %s", action, reason.c_str()));
            if (row != nullptr && row->ProgressText() == waitingText)
                row->SetProgressText(before);
            return;
        }
        done(row);
    });
}

void MainWindow::_AwaitEngine(const UuidType& jobId, AccordionProgressBar* row, const QString& text)
{
    _jobsAwaitingEngine[jobId] = text;
    row->SetEnabled(false);
    row->SetVisiblePauseResumeButton(false);
    row->SetProgressText(text);
}

AccordionProgressBar* MainWindow::_EndEngineWait(const UuidType& jobId)
{
    QString waitingText;
    if (const auto waiting = _jobsAwaitingEngine.find(jobId); waiting != _jobsAwaitingEngine.end()) {
        waitingText = waiting->second;
        _jobsAwaitingEngine.erase(waiting);
    }
    const auto row = _progressBars.find(jobId);
    Locker* locker = _locker.load();
    if (row == _progressBars.end() || locker == nullptr)
        return nullptr;
    for (const Locker::Job& job : locker->GetJobs()) {
        if (job.id != jobId || (job.flags & (Locker::JobFailed | Locker::JobCancelled)) != 0)
            continue;
        // A job still to do gets both buttons back; one that completed meanwhile shows its tick.
        const bool toDo = (job.flags & (Locker::VerifyRequested | Locker::EncryptRequested | Locker::UploadRequested)) != 0;
        row->second->SetEnabled(toDo);
        row->second->SetVisiblePauseResumeButton(true);
        if (!toDo && row->second->ProgressText() == waitingText)
            row->second->SetProgressText(_CompletedText(job));
    }
    return row->second;
}
