// Work the GUI thread hands to other threads while the window keeps painting.
#include "MainWindow.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

void MainWindow::_WaitWithoutFreezing(QFuture<void> future)
{
    if (!future.isFinished()) {
        // Timers, reports and repaints go on; clicks and keys wait, so no second action starts
        // inside this one.
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        if (!future.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        QGuiApplication::restoreOverrideCursor();
    }
    // The loop also ends when the application quits; the work is waited for all the same.
    future.waitForFinished();
}

void MainWindow::_RunOffGuiThread(const std::function<void()>& work)
{
    std::exception_ptr failure;
    const QFuture<void> future = QtConcurrent::run(&_ioPool, [&work, &failure]() {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    _WaitWithoutFreezing(future);
    if (failure)
        std::rethrow_exception(failure);
}
