/*
 * Gives each test its own temporary HOME and XDG folders and clears the service-address variables,
 * so settings and files never cross between tests. It also holds helpers for window tests.
 * ModalAnswerer answers message boxes from a 20 ms timer. EventLoopWatch measures how long the
 * event loop stood still. WaitUntil and ProcessEventsFor pump the event loop, waking every few
 * milliseconds.
 */
#include "UiTest.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QSettings>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace Orvane::Test {

void UiTest::SetUp()
{
    _home = std::make_unique<TempDir>();
    const std::string home = _home->Path();
    // The folders are made before the variables point at them, so code that expects them to exist
    // finds them.
    for (const char* folder : {"/.config", "/.local/share", "/.local/state", "/.cache"})
        std::filesystem::create_directories(home + folder);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/.local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // Built-in addresses unless a test points them elsewhere.
    for (const char* variable : {"ORVANE_WEB_URL", "ORVANE_DOWNLOAD_URL", "ORVANE_LOG_COLLECTOR_HOST",
                                 "ORVANE_LOG_COLLECTOR_PORT"})
        unsetenv(variable);
    // QSettings keeps the folder it found first; each test points it at its own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(home + "/.config"));
}

void UiTest::TearDown()
{
    // The folder is removed, but the variables keep naming it until the next SetUp replaces them.
    _home.reset();
}

QString UiTest::SettingsFilePath()
{
    // A default QSettings uses the organization and application names set in main, under this
    // test's config folder.
    return QSettings().fileName();
}

ModalAnswerer::ModalAnswerer(std::vector<QMessageBox::StandardButton> answers)
    : _answers(std::move(answers))
{
    QObject::connect(&_timer, &QTimer::timeout, [this]() { _Poll(); });
    _timer.start(20);
}

ModalAnswerer::~ModalAnswerer()
{
    _timer.stop();
}

QStringList ModalAnswerer::Texts() const
{
    QStringList texts;
    for (const Seen& seen : _seen)
        texts << seen.text;
    return texts;
}

void ModalAnswerer::_Poll()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible())
        return;
    _seen.push_back(Seen{box->windowTitle(), box->text(), box->icon()});
    // answers must hold at least one button. With {Yes, No}, the first box gets Yes, and the
    // second and every later box get No.
    const std::size_t index = std::min(_seen.size() - 1, _answers.size() - 1);
    QAbstractButton* button = box->button(_answers[index]);
    // A box without the chosen button is rejected, so it never stays open.
    if (button != nullptr)
        button->click();
    else
        box->reject();
}

void PointAddressesAtNothing()
{
    setenv("ORVANE_WEB_URL", "https://127.0.0.1:1", 1);
    setenv("ORVANE_DOWNLOAD_URL", "https://127.0.0.1:1/downloads", 1);
    setenv("ORVANE_LOG_COLLECTOR_HOST", "127.0.0.1", 1);
    setenv("ORVANE_LOG_COLLECTOR_PORT", "9", 1);
    setenv("ORVANE_ACCOUNT_URL", "https://127.0.0.1:1", 1);
    setenv("ORVANE_API_URL", "https://127.0.0.1:1", 1);
    setenv("ORVANE_STORE_URL", "https://127.0.0.1:1", 1);
}

EventLoopWatch::EventLoopWatch()
{
    QObject::connect(&_timer, &QTimer::timeout, [this]() {
        // restart returns the time since the last tick and starts counting again.
        _longest = std::max(_longest, _sinceTick.restart());
    });
    _sinceTick.start();
    _timer.start(50);
}

qint64 EventLoopWatch::LongestStillMs() const
{
    // The current still period counts too, so a loop blocked right now is seen before its next
    // tick.
    return std::max(_longest, _sinceTick.elapsed());
}

bool WaitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is checked before the deadline, so one that holds on the last pass still
    // returns true.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // Events are processed for up to 20 ms, then the loop sleeps 5 ms so polling does not
        // spin.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

void ProcessEventsFor(int milliseconds)
{
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

} // namespace Orvane::Test
