// The browser sign-in, the signed-in user, sign-out and the know-more box.
#include "MainWindow.h"

#include "ui_MainWindow.h"

// TODO(ui-part2): sign-in and account are written with the second half of the window.
void MainWindow::_StartLogin()
{
}

void MainWindow::_DoLoginToDralik(const QList<QUrl>&)
{
}

void MainWindow::_StopAndStartLogin()
{
}

void MainWindow::_LoginPollingThreadMain()
{
}

void MainWindow::_OnDralikLoginCompleted(bool, const QString&)
{
}

void MainWindow::_UpdateUserInfo()
{
    std::string email;
    std::string company;
    _locker.load()->GetDralikUserInfo(email, company);
    _UpdateCloudLoggerLayout({{"userEmail", email}, {"companyName", company}});
    _ui->statusStackedWidget->setCurrentIndex(1);
}

void MainWindow::_SignOut()
{
}

void MainWindow::_OnKnowMoreButtonClicked()
{
}
