#include "AppConstants.h"
#include "LogCollector.h"
#include "MainWindow.h"
#include "PrivateFiles.h"
#include "UiTest.h"

#include <LibLocker/EvpCrypto.h>

#include <StandIn.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardPaths>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace Orvane::Test;
using Orvane::LibLocker::EvpCrypto;

namespace {

class MainWindowTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        PointAddressesAtNothing();
    }

    static QString DataDir() { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // Closes the next dialog that opens (the settings dialog is closed with its window's button).
    static void CloseNextDialog()
    {
        QTimer::singleShot(100, []() {
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
    }
};

TEST_F(MainWindowTest, OpensOnTheDropAreaAndSignInStrip)
{
    MainWindow window;
    ASSERT_TRUE(window.IsUsable());
    window.show();
    EXPECT_EQ(window.windowTitle(), "Orvane Vantel");
    EXPECT_EQ(window.width(), 525);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(window.acceptDrops());
    EXPECT_EQ(window.findChild<QStackedWidget*>("stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(window.findChild<QStackedWidget*>("statusStackedWidget")->currentIndex(), 0);
    EXPECT_FALSE(window.findChild<QPushButton*>("btnSettingsOnErr")->isVisible());
    EXPECT_FALSE(window.findChild<QLabel*>("lblDropArea")->isEnabled());
    EXPECT_EQ(window.findChild<QPushButton*>("btnLogin")->text(), "Sign in   ");
    EXPECT_EQ(window.findChild<QLabel*>("lblConnectionLost")->text(), "Unable to connect to 127.0.0.1:1!");
    EXPECT_FALSE(window.windowIcon().isNull());
}

// The sign-out button looks disabled while jobs run (it is disabled then).
TEST_F(MainWindowTest, DisabledSignOutLooksDisabled)
{
    MainWindow window;
    window.show();
    auto* signOut = window.findChild<QPushButton*>("btnSignOut");
    signOut->setEnabled(true);
    const QImage enabled = signOut->grab().toImage();
    signOut->setEnabled(false);
    const QImage disabled = signOut->grab().toImage();
    ASSERT_EQ(enabled.size(), disabled.size());
    // Text and border are drawn lighter: the darkest pixel of the disabled button is lighter.
    const auto darkest = [](const QImage& image) {
        int value = 255;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                value = std::min(value, qGray(image.pixel(x, y)));
        return value;
    };
    EXPECT_GT(darkest(disabled), darkest(enabled) + 40);
}

TEST_F(MainWindowTest, MaxParallelUploadIsRepairedAndHeldInRange)
{
    struct Case {
        QVariant stored; // invalid: no value
        int used;
        QVariant storedAfterStart;
    };
    const std::vector<Case> cases = {
        {QVariant(), 64, 64}, {0, 64, 64}, {-3, 64, 64}, {"many", 64, 64}, {12, 12, 12}, {200, 128, 200},
    };
    for (const Case& c : cases) {
        QSettings().remove(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD);
        if (c.stored.isValid())
            QSettings().setValue(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD, c.stored);
        {
            MainWindow window;
            EXPECT_EQ(QSettings().value(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD), c.storedAfterStart) << c.stored.toString().toStdString();
        }
        EXPECT_EQ(QSettings().value(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD).toInt(), c.used) << c.stored.toString().toStdString();
    }
}

// The upload settings are stored when the settings dialog closes, not only at exit; HTTPS off
// removes the key so that the next start uses HTTPS again.
TEST_F(MainWindowTest, UploadSettingsAreStoredWhenTheDialogCloses)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, true);
    MainWindow window;
    auto* dialog = window.findChild<SettingsDialog*>();
    ASSERT_EQ(dialog, nullptr) << "the dialog has no parent";

    QTimer::singleShot(100, []() {
        auto* settings = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr);
        settings->findChild<QCheckBox*>("chkHttpUpload")->click();
        settings->findChild<QSlider*>("sliderParallelUpload")->setValue(5);
        settings->reject();
    });
    window.findChild<QPushButton*>("btnSettings")->click();
    EXPECT_FALSE(QSettings().contains(CONFIG_KEY_HTTP_UPLOAD));
    EXPECT_EQ(QSettings().value(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD).toInt(), 5);

    QTimer::singleShot(100, []() {
        auto* settings = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr);
        settings->findChild<QCheckBox*>("chkHttpUpload")->click();
        settings->reject();
    });
    window.findChild<QPushButton*>("btnSettingsOnErr")->click();
    EXPECT_TRUE(QSettings().value(CONFIG_KEY_HTTP_UPLOAD).toBool());
}

TEST_F(MainWindowTest, HttpsOffAtExitStartsWithHttpsAgain)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, false);
    {
        MainWindow window;
    }
    EXPECT_FALSE(QSettings().contains(CONFIG_KEY_HTTP_UPLOAD));
    {
        MainWindow window;
    }
    EXPECT_TRUE(QSettings().value(CONFIG_KEY_HTTP_UPLOAD).toBool());
}

TEST_F(MainWindowTest, SecretsAreKeptInFilesOfTheUserOnly)
{
    {
        MainWindow window;
    }
    for (const QString& path : {SettingsFilePath(), DataDir() + "/TokenKey"}) {
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << path.toStdString();
    }
}

// A token stored by an earlier version with the built-in key is read once and stored again with
// this installation's key; afterwards the built-in key no longer opens it.
TEST_F(MainWindowTest, TokenStoredWithTheBuiltInKeyIsStoredAgainWithTheInstallationKey)
{
    const std::string token = "refresh+token/with=Base64-ish+characters";
    const std::string legacy = EvpCrypto().GetEncryptedValue(token);
    QSettings().setValue(CONFIG_KEY_TOKEN, QString::fromStdString(legacy));
    ModalAnswerer answers;
    {
        MainWindow window;
        EXPECT_TRUE(window.IsUsable());
    }
    const std::string stored = QSettings().value(CONFIG_KEY_TOKEN).toString().toStdString();
    ASSERT_FALSE(stored.empty());
    EXPECT_NE(stored, legacy);
    const TokenKey key = TokenKey::LoadOrCreate(DataDir());
    EXPECT_EQ(EvpCrypto(key.Key(), key.Iv()).GetDecryptedValue(stored), token);
    EXPECT_NE(EvpCrypto().GetDecryptedValue(stored), token);

    // Already on the installation key: left as it is.
    {
        MainWindow window;
    }
    EXPECT_EQ(QSettings().value(CONFIG_KEY_TOKEN).toString().toStdString(), stored);
    EXPECT_TRUE(answers.Boxes().empty());
}

// The engine cannot be made: the error box, no exit from inside the window, and main ends with 1.
TEST_F(MainWindowTest, EngineThatCannotBeMadeIsReportedAndTheWindowIsUnusable)
{
    std::filesystem::create_directories(std::filesystem::path(DataDir().toStdString()).parent_path());
    std::ofstream(DataDir().toStdString()) << "a file where the data folder belongs";
    ModalAnswerer answers;
    {
        MainWindow window;
        EXPECT_FALSE(window.IsUsable());
    }
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].title, "Orvane Vantel");
    EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_TRUE(answers.Boxes()[0].text.startsWith("Locker creation failed as Unable to write the stored-token key file"))
        << answers.Boxes()[0].text.toStdString();
}

TEST_F(MainWindowTest, CloseWithoutRunningJobsAsksNothing)
{
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(answers.Boxes().empty());
}

// Before anybody is known, the cloud logger sends the library's simple layout; a stored token that
// the service refuses is revoked and the records become JSON with the message alone.
TEST_F(MainWindowTest, CloudLoggerFromTheStart)
{
    LogCollector collector;
    setenv("ORVANE_LOG_COLLECTOR_PORT", std::to_string(collector.Port()).c_str(), 1);
    {
        MainWindow window;
    }
    std::vector<QByteArray> messages = collector.Messages(1);
    EXPECT_NE(std::find(messages.begin(), messages.end(), "INFO - Max parallel upload configured: 64\n"), messages.end());
    for (const QByteArray& message : messages)
        EXPECT_FALSE(message.startsWith("DEBUG") || message.startsWith("TRACE")) << message.toStdString();

    LogCollector second;
    setenv("ORVANE_LOG_COLLECTOR_PORT", std::to_string(second.Port()).c_str(), 1);
    // An account service that answers, and refuses the token (one that cannot be asked keeps it).
    StandIn services;
    services.ExportEnvironment();
    const TokenKey key = TokenKey::LoadOrCreate(DataDir());
    QSettings().setValue(CONFIG_KEY_TOKEN,
                         QString::fromStdString(EvpCrypto(key.Key(), key.Iv()).GetEncryptedValue("refused-token")));
    {
        MainWindow window;
        EXPECT_EQ(window.findChild<QStackedWidget*>("statusStackedWidget")->currentIndex(), 0);
    }
    messages = second.Messages(2);
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        R"({"message":"Unable to sign in to Orvane Account using existing token"})"),
              messages.end());
    EXPECT_NE(std::find(messages.begin(), messages.end(), R"({"message":"Exited Orvane Vantel application successfully!"})"),
              messages.end());
}

} // namespace
