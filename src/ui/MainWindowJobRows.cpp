// The job rows, the engine's progress reports and the application's error box.
#include "MainWindow.h"

#include "AppConstants.h"

#include <QMessageBox>

#include <log4cplus/loggingmacros.h>

void MainWindow::_ShowErrorMessage(const QString& message)
{
    LOG4CPLUS_ERROR(_logger, message.toStdString());
    QMessageBox::critical(this, DRLOCKER_MESSAGE_BOX_TITLE, message, QMessageBox::Ok);
}

// TODO(ui-part2): the rows and the progress handling are written with the second half of the window.
void MainWindow::_ProcessJobs(const std::vector<Locker::Job>&)
{
}

void MainWindow::_StartLocker()
{
}

void MainWindow::_UpdateProgress(Locker::ProgressInfo)
{
}

void MainWindow::_UpdateStatus(Locker::JobStatus, const std::string&)
{
}

void MainWindow::_HaltIndefiniteProgressBar()
{
}

void MainWindow::_LaunchDralikWebPage()
{
}

void MainWindow::_SaveJobsStatus()
{
}

void MainWindow::_SetElidedTextIfNeeded(QLabel&, const std::string&, Qt::TextElideMode)
{
}

int MainWindow::_TranslateProgressValue(float value)
{
    return static_cast<int>(value);
}

void MainWindow::_OnAssetProgressed(const UuidType&, int, const QString&)
{
}

void MainWindow::_OnJobProgressTextChanged(const UuidType&, const QString&)
{
}

void MainWindow::_OnJobProgressStatusTextChanged(const UuidType&, const QString&)
{
}

void MainWindow::_OnJobStatusChanged(const UuidType&, bool)
{
}

void MainWindow::_OnEnableProgress(UuidType, bool)
{
}

void MainWindow::_OnShowPauseResume(UuidType, bool)
{
}

void MainWindow::_OnExpandButtonClicked()
{
}

void MainWindow::_OnPauseResumeButtonClicked()
{
}

void MainWindow::_OnCancelButtonClicked()
{
}
