// Dropped or browsed DCP folders becoming jobs.
#include "MainWindow.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>

// TODO(ui-part2): the intake is written with the second half of the window.
void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    event->ignore();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    event->ignore();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    event->ignore();
}

void MainWindow::_OnBrowseButtonClicked()
{
}

void MainWindow::_OnBrowseDcp()
{
}

void MainWindow::_OnDcpsDropped(const QList<QUrl>&)
{
}

void MainWindow::_AddJobs(const QList<QString>&)
{
}

void MainWindow::_AddJob(const QString&, const QString&, bool, bool)
{
}

std::string MainWindow::_GetUniqueDirectoryName(std::string path, int)
{
    return path;
}
