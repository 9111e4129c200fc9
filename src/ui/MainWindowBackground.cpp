// Work the GUI thread hands to other threads while the window keeps painting.
#include "MainWindow.h"

#include <CppUtils/OrvaneException.h>

#include <QEventLoop>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <utility>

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
    _RunAndWait(_ioPool, work);
}

bool MainWindow::_RunForIntake(std::function<void()> work)
{
    auto failure = std::make_shared<std::exception_ptr>();
    const QFuture<void> future = QtConcurrent::run(&_ioPool, [work = std::move(work), failure]() {
        try {
            work();
        } catch (...) {
            *failure = std::current_exception();
        }
    });
    if (!future.isFinished() && !_intakeAbandoned) {
        // Clicks and keys are answered meanwhile: a second intake is refused, a close or a sign-out ends this one.
        QFutureWatcher<void> watcher;
        QEventLoop loop;
        QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        QEventLoop* const outer = std::exchange(_intakeWait, &loop);
        QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        if (!future.isFinished())
            loop.exec();
        QGuiApplication::restoreOverrideCursor();
        _intakeWait = outer;
        // The loop also ends when the application quits, and the intake with it.
        if (!future.isFinished())
            _AbandonIntake();
    }
    if (_intakeAbandoned)
        return false;
    if (*failure)
        std::rethrow_exception(*failure);
    return true;
}

void MainWindow::_AbandonIntake()
{
    if (!_intakeRunning)
        return;
    _intakeAbandoned = true;
    if (_intakeWait != nullptr)
        _intakeWait->quit();
}

void MainWindow::_WaitForEngine(const std::function<void(Locker&)>& call)
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        throw Orvane::CppUtils::OrvaneException("The engine is not there");
    _RunAndWait(_engineCalls, [locker, &call]() { call(*locker); });
}

void MainWindow::_CallEngine(std::function<void(Locker&)> call, std::function<void(std::exception_ptr)> done)
{
    Locker* locker = _locker.load();
    if (locker == nullptr)
        return;
    // The destructor waits for these calls before the engine goes; an answer that finds the window gone is dropped.
    _engineCalls.start([this, locker, call = std::move(call), done = std::move(done)]() {
        std::exception_ptr failure;
        try {
            call(*locker);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(this, [done, failure]() { done(failure); }, Qt::QueuedConnection);
    });
}

void MainWindow::_RunAndWait(QThreadPool& pool, const std::function<void()>& work)
{
    std::exception_ptr failure;
    const QFuture<void> future = QtConcurrent::run(&pool, [&work, &failure]() {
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

bool MainWindow::_CallFailed(const std::exception_ptr& failure, std::string& reason)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        reason = error.what();
    } catch (...) {
        reason = "unknown failure";
    }
    return true;
}
