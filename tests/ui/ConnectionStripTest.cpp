// The status strip as the connection checker finds the web site and UDP uploads.
#include "AppConstants.h"
#include "MainWindow.h"
#include "WindowHarness.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>

using namespace Orvane::Test;

namespace {

class ConnectionStripTest : public StandInWindowTest {
protected:
    static int StripPage(MainWindow& window) { return Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex(); }

    // Opens the settings from the strip's own settings button (the red page's, or the user page's),
    // optionally clicks the HTTPS box, and closes the dialog; the checker then looks again at once.
    static void UseSettings(MainWindow& window, bool toggleHttps)
    {
        QTimer::singleShot(100, [toggleHttps]() {
            auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            if (toggleHttps)
                settings->findChild<QCheckBox*>("chkHttpUpload")->click();
            settings->reject();
        });
        auto* onError = Widget<QPushButton>(window, "btnSettingsOnErr");
        (StripPage(window) == 2 && !onError->isHidden() ? onError : Widget<QPushButton>(window, "btnSettings"))->click();
    }
};

// No answer from the web site's host: the red page naming that host and no settings button;
// when the host answers again, the sign-in page comes back.
TEST_F(ConnectionStripTest, UnreachableWebSiteShowsTheRedPage)
{
    MakeWebSiteUnreachable(true);
    MainWindow window;
    window.show();
    ASSERT_TRUE(WaitUntil([&]() { return StripPage(window) == 2; }));
    // The host that failed, with its port: another service may answer on the same host.
    EXPECT_EQ(Widget<QLabel>(window, "lblConnectionLost")->text(), "Unable to connect to 127.0.0.1:1!");
    EXPECT_EQ(Widget<QLabel>(window, "lblCheckNetwork")->text(), "Please check your internet connection.");
    EXPECT_TRUE(Widget<QPushButton>(window, "btnSettingsOnErr")->isHidden());

    MakeWebSiteUnreachable(false);
    UseSettings(window, false);
    EXPECT_TRUE(WaitUntil([&]() { return StripPage(window) == 0; }));
}

// UDP upload chosen and UDP blocked: the red page with the UDP texts and its settings button;
// switching to HTTPS upload there brings the user page back. HTTPS upload never tests UDP.
TEST_F(ConnectionStripTest, BlockedUdpShowsTheRedPageUntilHttpsIsChosen)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, false);
    MainWindow window;
    window.show();
    SignIn(window);
    Services().BlockUdt(true);
    UseSettings(window, false);
    ASSERT_TRUE(WaitUntil([&]() { return StripPage(window) == 2; }, 60000));
    EXPECT_EQ(Widget<QLabel>(window, "lblConnectionLost")->text(), "Unable to establish UDP connection!");
    EXPECT_EQ(Widget<QLabel>(window, "lblCheckNetwork")->text(),
              "Make sure UDP is not blocked in firewall. Alternatively,\nyou can switch to less performant HTTP based "
              "upload.\nReach out support@orvane.com for further help.");
    EXPECT_FALSE(Widget<QPushButton>(window, "btnSettingsOnErr")->isHidden());

    UseSettings(window, true);
    EXPECT_TRUE(WaitUntil([&]() { return StripPage(window) == 1; }, 60000));
    // Another look with HTTPS chosen: still fine although UDP is still blocked.
    UseSettings(window, false);
    ProcessEventsFor(500);
    EXPECT_EQ(StripPage(window), 1);
    Services().BlockUdt(false);
}

// The checker waits thirty seconds between looks; closing the window ends it at once.
TEST_F(ConnectionStripTest, ClosingEndsTheCheckerAtOnce)
{
    QElapsedTimer closing;
    {
        MainWindow window;
        window.show();
        ProcessEventsFor(500);
        closing.start();
    }
    EXPECT_LT(closing.elapsed(), 10000);
}

} // namespace
