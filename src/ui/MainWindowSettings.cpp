// The settings dialog as the window opens it, and the upload settings the window stores.
#include "MainWindow.h"

#include "AppConstants.h"

#include <QSettings>

void MainWindow::_OnSettingsClicked()
{
    if (Locker* locker = _locker.load())
        _settingsDialog.SetUploadJobPending(locker->IsUploadJobPending());
    _settingsDialog.exec();
    if (Locker* locker = _locker.load())
        locker->SetHttpUploadParams(_settingsDialog.GetHttpUpload(), _settingsDialog.GetMaxParallelUpload());
    _SaveUploadSettings();
    // The strip follows a changed upload choice at once, not at the checker's next period.
    _WakeConnectionChecker();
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
