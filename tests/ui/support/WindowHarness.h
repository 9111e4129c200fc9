#pragma once

#include "UiTest.h"

#include <StandIn.h>

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class MainWindow;
class QWidget;

namespace Orvane::Test {

// Stands in for the user's browser: every https and http address the program opens is recorded
// here instead, with whether it was opened on the GUI thread.
class BrowserCatcher : public QObject {
    Q_OBJECT

public:
    BrowserCatcher();
    ~BrowserCatcher() override;

    std::vector<QUrl> Urls() const { return _urls; }
    // Sign-in pages ("/dialog/authorize") opened so far.
    std::vector<QUrl> SignInPages() const;
    bool AllOnGuiThread() const { return _allOnGuiThread; }

public slots:
    void Open(const QUrl& url);

private:
    std::vector<QUrl> _urls;
    bool _allOnGuiThread = true;
};

// One job of the queue the window stored under "JobsStatus".
struct SavedJob {
    std::string sourcePath;
    std::string destinationPath;
    unsigned flags = 0;
};

// A window test against a stand-in of its own: the clients, the web site probe and the browser are
// pointed at it; the download site and the log collector at loopback ports where nothing answers.
class StandInWindowTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    StandIn& Services() { return *_standIn; }
    BrowserCatcher& Browser() { return *_browser; }

    // Presses "Sign in", approves the sign-in page the window opened and waits for the user strip.
    void SignIn(MainWindow& window);
    // Points the web site probe at a loopback port where nothing answers, or back at the stand-in.
    void MakeWebSiteUnreachable(bool unreachable);

    // A copy of a fixture package (fixtures/dcp/<name>) in this test's folder, under another
    // folder name when one is given.
    std::string CopyPackage(const std::string& name, const std::string& folderName = "");
    // The queue the window stored under "JobsStatus" (empty when none).
    static std::string StoredJobs();
    // The same, read job by job in queue order.
    static std::vector<SavedJob> SavedJobs();
    // The named widget of the window; fails the test when there is none.
    template <typename T>
    static T* Widget(QWidget& window, const char* name);

private:
    std::unique_ptr<StandIn> _standIn;
    std::unique_ptr<BrowserCatcher> _browser;
    int _packages = 0;
};

// Drops the addresses on the window as a file manager would.
void Drop(QWidget& window, const QList<QUrl>& urls);
// A user's click on the widget, and a press of its window's close button, as the window system hands
// them over: they wait in the window system's queue until the application takes its input.
void PostClick(QWidget& widget);
void PostClose(QWidget& window);
QList<QUrl> LocalUrls(const std::vector<std::string>& paths);

// The line the window shows about the package the intake reads or repairs; empty when none shows.
QString IntakeLine(QWidget& window);

// Changes one byte inside the picture track file ("video.mxf") of a package copy: its verification fails.
void DamagePicture(const std::string& package);

// Answers the next actions dialog: checks Encrypt on the rows listed (by row number) and presses OK,
// or Cancel when accept is false. The rows the dialog showed (DCP names) are recorded.
class ActionsDialogAnswerer {
public:
    explicit ActionsDialogAnswerer(std::vector<int> encryptRows = {}, bool accept = true);
    ~ActionsDialogAnswerer();
    const QStringList& Names() const { return *_names; }
    bool Seen() const { return *_seen; }

private:
    std::shared_ptr<QStringList> _names;
    std::shared_ptr<bool> _seen;
    std::unique_ptr<QTimer> _timer;
};

// Answers folder dialogs as they come, each with the next folder of the list (an empty one cancels).
class FolderDialogAnswerer {
public:
    explicit FolderDialogAnswerer(std::vector<QString> folders);
    ~FolderDialogAnswerer();
    int Answered() const { return *_answered; }

private:
    std::shared_ptr<int> _answered;
    std::unique_ptr<QTimer> _timer;
};

template <typename T>
T* StandInWindowTest::Widget(QWidget& window, const char* name)
{
    T* widget = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

} // namespace Orvane::Test
