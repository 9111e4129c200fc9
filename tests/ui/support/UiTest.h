#pragma once

#include <TestPaths.h>

#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace Orvane::Test {

// Each test gets its own HOME and XDG folders (settings, data, logs), so nothing leaks between
// tests or from the machine.
class UiTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    const TempDir& Home() const { return *_home; }
    // Path of the application's settings file in this test's HOME.
    static QString SettingsFilePath();

private:
    std::unique_ptr<TempDir> _home;
};

// Points every service address of the program (web site, download site, log collector, account,
// web service, store) at loopback ports where nothing answers; a test then points the ones it
// serves at its own servers.
void PointAddressesAtNothing();

// Answers modal boxes as they appear, from a timer on the GUI thread: each box that shows up is
// recorded and answered with the next button of the list (the last one repeats).
class ModalAnswerer {
public:
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };

    explicit ModalAnswerer(std::vector<QMessageBox::StandardButton> answers = {QMessageBox::Ok});
    ~ModalAnswerer();

    const std::vector<Seen>& Boxes() const { return _seen; }
    QStringList Texts() const;

private:
    void _Poll();

    std::vector<QMessageBox::StandardButton> _answers;
    std::vector<Seen> _seen;
    QTimer _timer;
};

// A timer on the GUI thread that ticks every 50 ms from its construction on: how long the window's event
// loop stood still at most, between two ticks or since the last one.
class EventLoopWatch {
public:
    // The longest the loop may stand still for a moment's work on a busy machine running sanitized tests; a
    // wait on a service held for seconds is far longer.
    static constexpr qint64 MOMENT_MS = 1000;

    EventLoopWatch();
    qint64 LongestStillMs() const;

private:
    QTimer _timer;
    QElapsedTimer _sinceTick;
    qint64 _longest = 0;
};

// Runs the event loop until the condition holds or the time is up; returns the condition.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 10000);

// Runs the event loop for a while.
void ProcessEventsFor(int milliseconds);

} // namespace Orvane::Test
