// The browser sign-in against the stand-in's account service: approved, denied, expired, cancelled
// and restarted; the stored token; sign-out online and offline; the cloud log never carries a secret.
#include "AppConstants.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "PrivateFiles.h"
#include "WindowHarness.h"

#include <LibLocker/EvpCrypto.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUrlQuery>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

using namespace Orvane::Test;

namespace {

class SignInTest : public StandInWindowTest {
protected:
    static std::string StoredToken() { return QSettings().value(CONFIG_KEY_TOKEN).toString().toStdString(); }

    // The refresh token behind the stored text, opened with this installation's key.
    static std::string PlainToken()
    {
        const TokenKey key = TokenKey::LoadOrCreate(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
        return Orvane::LibLocker::EvpCrypto(key.Key(), key.Iv()).GetDecryptedValue(StoredToken());
    }

    static int StatusPage(MainWindow& window) { return Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex(); }

    static std::string CodeOf(const QUrl& page)
    {
        return QUrlQuery(page).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString();
    }

    // Presses "Sign in" and waits for the page the window opened.
    QUrl StartSignIn(MainWindow& window)
    {
        const std::size_t before = Browser().SignInPages().size();
        Widget<QPushButton>(window, "btnLogin")->click();
        EXPECT_TRUE(WaitUntil([&]() { return Browser().SignInPages().size() > before; }));
        return Browser().SignInPages().empty() ? QUrl() : Browser().SignInPages().back();
    }
};

// Approved in the browser: the user strip with e-mail and company, the token stored under the
// installation key, the drop area enabled; the page was opened on the GUI thread and is an https
// address of the account service. No secret reaches the cloud log.
TEST_F(SignInTest, ApprovedSignInShowsTheUserAndStoresTheToken)
{
    LogCollector collector;
    setenv("ORVANE_LOG_COLLECTOR_PORT", std::to_string(collector.Port()).c_str(), 1);
    ModalAnswerer answers;
    std::string code;
    {
        MainWindow window;
        window.show();
        EXPECT_FALSE(Widget<QLabel>(window, "lblDropArea")->isEnabled());
        const QUrl page = StartSignIn(window);
        code = CodeOf(page);
        ASSERT_FALSE(code.empty());
        EXPECT_EQ(page.scheme(), "https");
        EXPECT_EQ(page.host(), QUrl(QString::fromStdString(Services().AccountUrl())).host());
        EXPECT_TRUE(Browser().AllOnGuiThread());
        Services().ApproveSignIn(code);
        ASSERT_TRUE(WaitUntil([&]() { return StatusPage(window) == 1; }));
        EXPECT_FALSE(Widget<QLabel>(window, "lblEmail")->text().isEmpty());
        EXPECT_FALSE(Widget<QLabel>(window, "lblCompany")->text().isEmpty());
        EXPECT_TRUE(Widget<QLabel>(window, "lblDropArea")->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left behind";
    }
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
    const std::string stored = StoredToken();
    const std::string token = PlainToken();
    ASSERT_FALSE(token.empty());
    EXPECT_EQ(Orvane::LibLocker::EvpCrypto().GetDecryptedValue(stored).find(token), std::string::npos)
        << "stored with the built-in key";

    // The cloud log: JSON records with the user's fields, and none carries the code or a token.
    const std::vector<QByteArray> messages = collector.Messages(3);
    bool signedInRecord = false;
    for (const QByteArray& message : messages) {
        EXPECT_FALSE(message.contains(QByteArray::fromStdString(code))) << message.toStdString();
        EXPECT_FALSE(message.contains(QByteArray::fromStdString(token))) << message.toStdString();
        EXPECT_FALSE(message.contains(QByteArray::fromStdString(stored))) << message.toStdString();
        EXPECT_FALSE(message.contains("dialog/authorize")) << message.toStdString();
        signedInRecord = signedInRecord || (message.startsWith("{\"companyName\":") && message.contains("Signed in as"));
    }
    EXPECT_TRUE(signedInRecord);

    // The next start signs in with the stored token, without the browser.
    const std::size_t pages = Browser().SignInPages().size();
    MainWindow again;
    EXPECT_EQ(StatusPage(again), 1);
    EXPECT_EQ(Browser().SignInPages().size(), pages);
}

// Refused in the browser: the service's reason in an error box, nobody signed in, no token.
TEST_F(SignInTest, DeniedAndExpiredSignInsAreReported)
{
    struct Case {
        const char* name;
        void (StandIn::*decide)(const std::string&);
        const char* message;
    };
    const std::vector<Case> cases = {
        {"denied", &StandIn::DenySignIn, "Unable to sign-in to Orvane Account: User denied access."},
        {"expired", &StandIn::ExpireSignIn, "Unable to sign-in to Orvane Account: Session timed out."},
    };
    for (const Case& c : cases) {
        ModalAnswerer answers;
        MainWindow window;
        window.show();
        const QUrl page = StartSignIn(window);
        (Services().*c.decide)(CodeOf(page));
        ASSERT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); })) << c.name;
        EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Critical) << c.name;
        EXPECT_TRUE(answers.Boxes()[0].text.startsWith(c.message)) << answers.Boxes()[0].text.toStdString();
        EXPECT_EQ(StatusPage(window), 0) << c.name;
        EXPECT_TRUE(StoredToken().empty()) << c.name;
        EXPECT_TRUE(WaitUntil([]() { return QApplication::overrideCursor() == nullptr; })) << c.name;
    }
}

// A second press while a sign-in runs asks; No keeps the running one, Yes ends it quietly (its
// wait ends at once) and starts a new one, which the service then approves.
TEST_F(SignInTest, RestartingARunningSignInEndsTheOldOneQuietly)
{
    ModalAnswerer answers({QMessageBox::No, QMessageBox::Yes});
    MainWindow window;
    window.show();
    const QUrl first = StartSignIn(window);

    Widget<QPushButton>(window, "btnLogin")->click();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text,
              "Sign in to Orvane Account is already in process. Do you want to restart the sign-in process?");
    EXPECT_EQ(Browser().SignInPages().size(), 1u);

    QElapsedTimer restart;
    restart.start();
    const QUrl second = StartSignIn(window);
    EXPECT_LT(restart.elapsed(), 10000);
    EXPECT_NE(CodeOf(second), CodeOf(first));
    Services().ApproveSignIn(CodeOf(first)); // the abandoned sign-in no longer counts
    Services().ApproveSignIn(CodeOf(second));
    ASSERT_TRUE(WaitUntil([&]() { return StatusPage(window) == 1; }));
    ProcessEventsFor(200);
    EXPECT_EQ(answers.Boxes().size(), 2u) << "an error box after the restart: " << answers.Texts().join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([]() { return QApplication::overrideCursor() == nullptr; }));
}

// The restart question left open while the running sign-in completes: Yes then starts no second
// sign-in, since the window is signed in by then.
TEST_F(SignInTest, RestartAnsweredAfterTheSignInCompletedStartsNoOther)
{
    MainWindow window;
    window.show();
    const QUrl first = StartSignIn(window);
    bool asked = false;
    QStringList others;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        if (!box->text().startsWith("Sign in to Orvane Account is already")) {
            others << box->text();
            box->reject();
            return;
        }
        if (!asked) {
            asked = true;
            Services().ApproveSignIn(CodeOf(first));
        }
        if (StatusPage(window) == 1)
            box->button(QMessageBox::Yes)->click();
    });
    answerer.start(20);
    Widget<QPushButton>(window, "btnLogin")->click();
    answerer.stop();

    ASSERT_TRUE(asked);
    EXPECT_EQ(StatusPage(window), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "a sign-in started";
    ProcessEventsFor(300);
    EXPECT_EQ(Browser().SignInPages().size(), 1u);
    EXPECT_TRUE(others.isEmpty()) << others.join('\n').toStdString();
}

// Closing the window while a sign-in waits ends the sign-in at once, and nothing is stored.
TEST_F(SignInTest, ClosingDuringASignInEndsItPromptly)
{
    QElapsedTimer closing;
    {
        MainWindow window;
        window.show();
        StartSignIn(window);
        ProcessEventsFor(300);
        closing.start();
    }
    EXPECT_LT(closing.elapsed(), 10000);
    EXPECT_TRUE(StoredToken().empty());
    while (QApplication::overrideCursor() != nullptr)
        QApplication::restoreOverrideCursor();
}

// Sign-out forgets the token and the cloud-log fields here whether or not the service can be told,
// returns to the sign-in and drop pages, and the next sign-in shows the company label enabled.
TEST_F(SignInTest, SignOutClearsTheSignInOnlineAndOffline)
{
    for (const bool offline : {false, true}) {
        QSettings().remove(CONFIG_KEY_TOKEN);
        LogCollector collector;
        setenv("ORVANE_LOG_COLLECTOR_PORT", std::to_string(collector.Port()).c_str(), 1);
        MakeWebSiteUnreachable(false);
        ModalAnswerer answers;
        MainWindow window;
        window.show();
        SignIn(window);
        ASSERT_FALSE(StoredToken().empty());
        const std::size_t before = collector.Messages(1).size();

        MakeWebSiteUnreachable(offline);
        Widget<QPushButton>(window, "btnSignOut")->click();
        EXPECT_TRUE(StoredToken().empty()) << offline;
        EXPECT_EQ(StatusPage(window), 0) << offline;
        EXPECT_EQ(Widget<QStackedWidget>(window, "stackedWidget")->currentIndex(), 0);
        EXPECT_FALSE(Widget<QLabel>(window, "lblCompany")->isEnabled());

        // After the sign-out the records carry the message alone.
        LOG4CPLUS_INFO(log4cplus::Logger::getInstance("SignInTest"), "after sign-out");
        const std::vector<QByteArray> messages = collector.Messages(before + 1);
        EXPECT_NE(std::find(messages.begin(), messages.end(), QByteArray(R"({"message":"after sign-out"})")),
                  messages.end())
            << offline;

        MakeWebSiteUnreachable(false);
        SignIn(window);
        EXPECT_TRUE(Widget<QLabel>(window, "lblCompany")->isEnabled()) << offline;
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
    }
}

// A stored token the service refuses is removed while the service's web host answers.
TEST_F(SignInTest, RefusedStoredTokenIsRemoved)
{
    const TokenKey key = TokenKey::LoadOrCreate(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
    QSettings().setValue(CONFIG_KEY_TOKEN, QString::fromStdString(
                                               Orvane::LibLocker::EvpCrypto(key.Key(), key.Iv()).GetEncryptedValue("not-a-token")));
    MainWindow window;
    EXPECT_EQ(StatusPage(window), 0);
    EXPECT_FALSE(QSettings().contains(CONFIG_KEY_TOKEN));
}

// A stored sign-in that meets a fault that passes, on the token renewal or on the user's information, when the
// window starts: the stored "Token" stays as it was and nothing is revoked; while the user cannot be fetched the
// strip says that the service cannot be reached, and the user is fetched once the web site answers again. The
// account service's refusal of the token still signs out.
TEST_F(SignInTest, StoredSignInOutlivesAFaultThatPassesAtStart)
{
    struct Case {
        const char* name;
        const char* service;
        const char* path;
        const char* fault;
        int status;
        int count;
        bool unreachableFirst; // the user cannot be fetched when the window has been made
        bool kept;
    };
    const std::vector<Case> cases = {
        {"renewal 503", "account", "/oauth/token", "server_error", 503, 1, false, true},
        {"renewal 429", "account", "/oauth/token", "server_error", 429, 1, false, true},
        {"renewal page", "account", "/oauth/token", "bad_reply", 0, 1, false, true},
        {"renewal dropped", "account", "/oauth/token", "drop", 0, 1, false, true},
        {"renewal 503 twice", "account", "/oauth/token", "server_error", 503, 2, true, true},
        {"user 503", "api", "/v1/users/me", "server_error", 503, 1, true, true},
        {"user dropped", "api", "/v1/users/me", "drop", 0, 1, true, true},
        {"renewal refused", "account", "/oauth/token", "unauthorized", 0, 1, false, false},
    };
    std::string stored;
    {
        MainWindow window;
        SignIn(window);
        stored = StoredToken();
    }
    ASSERT_FALSE(stored.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(CONFIG_KEY_TOKEN, QString::fromStdString(stored));
        const std::size_t revocations = Services().ReceivedRequests("DELETE", "/oauth/token").size();
        StandIn::FaultOptions options;
        options.service = c.service;
        options.pathPrefix = c.path;
        options.status = c.status;
        Services().Fault(c.fault, c.count, options);
        ModalAnswerer answers;
        MainWindow window;
        window.show();
        if (!c.kept) {
            EXPECT_EQ(StatusPage(window), 0);
            EXPECT_FALSE(QSettings().contains(CONFIG_KEY_TOKEN));
            continue;
        }
        EXPECT_EQ(StoredToken(), stored);
        if (c.unreachableFirst) {
            EXPECT_EQ(StatusPage(window), 2);
            EXPECT_EQ(Widget<QLabel>(window, "lblCheckNetwork")->text(), "Please check your internet connection.");
            EXPECT_TRUE(Widget<QPushButton>(window, "btnSettingsOnErr")->isHidden());
        }
        ASSERT_TRUE(WaitUntil([&]() { return StatusPage(window) == 1; }));
        EXPECT_NE(Widget<QLabel>(window, "lblEmail")->text(), "<Email Id>");
        EXPECT_EQ(StoredToken(), stored);
        EXPECT_EQ(Services().ReceivedRequests("DELETE", "/oauth/token").size(), revocations);
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
    }
}

// The account service holds its replies as a sign-in completes: the user's information finds the access token
// expired, and the renewal waits at the account service. The window's event loop keeps turning meanwhile, and the
// user strip shows the user and the token is stored when the answer comes.
TEST_F(SignInTest, AccountServiceHoldingItsRepliesAsASignInCompletesKeepsTheWindowTurning)
{
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    const QUrl page = StartSignIn(window);
    StandIn::FaultOptions user;
    user.service = "api";
    user.pathPrefix = "/v1/users/me";
    Services().Fault("unauthorized", 1, user);
    StandIn::FaultOptions renewal;
    renewal.service = "account";
    renewal.pathPrefix = "/oauth/token";
    renewal.delayMs = 3000;
    Services().Fault("delay", 2, renewal);

    EventLoopWatch watch;
    Services().ApproveSignIn(CodeOf(page));
    ASSERT_TRUE(WaitUntil([&]() { return StatusPage(window) == 1; }, 30000));
    ProcessEventsFor(100);
    EXPECT_LT(watch.LongestStillMs(), EventLoopWatch::MOMENT_MS) << "the window's event loop stood still";
    EXPECT_GE(Services().ReceivedRequests("GET", "/v1/users/me").size(), 2u) << "the renewal was not asked for";
    EXPECT_NE(Widget<QLabel>(window, "lblEmail")->text(), "<Email Id>");
    EXPECT_FALSE(StoredToken().empty());
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor is left behind";
}

// The know-more box names the web site and the account site.
TEST_F(SignInTest, KnowMoreNamesTheSites)
{
    ModalAnswerer answers;
    MainWindow window;
    Widget<QPushButton>(window, "btnKnowMore")->click();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Information);
    EXPECT_TRUE(answers.Boxes()[0].text.startsWith("The Orvane Vantel encryption application"));
    EXPECT_TRUE(answers.Boxes()[0].text.contains(QString::fromStdString(Services().AccountUrl())));
}

} // namespace
