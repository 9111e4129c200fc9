// The settings dialog as the window opens it, and the upload settings the window stores.
#include "MainWindow.h"

#include "AppConstants.h"

#include <QSettings>

void MainWindow::_OnSettingsClicked()
{
    // The transport can change while no upload is being transferred: a queued, paused or waiting job
    // takes the new one when its upload starts (a stopped upload resumes where the store left it).
    const bool httpUpload = _settingsDialog.GetHttpUpload();
    _settingsDialog.SetUploadJobPending(_UploadingJobId() != UuidType::NIL);
    _settingsDialog.exec();
    if (Locker* locker = _locker.load())
        locker->SetHttpUploadParams(_settingsDialog.GetHttpUpload(), _settingsDialog.GetMaxParallelUpload());
    _SaveUploadSettings();
    // The strip follows a changed upload choice at once, not at the checker's next period.
    _WakeConnectionChecker();
    // Jobs that waited for the old transport go on with the new one.
    if (_settingsDialog.GetHttpUpload() != httpUpload && !_waitingJobs.empty() && !_jobsRunning && _loggedIn)
        _StartLocker();
}

// Written as soon as the dialog closes and again at exit. HTTPS off removes the key, so the next
// start reads the default (HTTPS on) again.
void MainWindow::_SaveUploadSettings()
{
    QSettings settings;
    if (_settingsDialog.GetHttpUpload())
        settings.setValue(CONFIG_KEY_HTTP_UPLOAD, true);
    else
        settings.remove(CONFIG_KEY_HTTP_UPLOAD);
    settings.setValue(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD, _settingsDialog.GetMaxParallelUpload());
}
