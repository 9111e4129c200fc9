// orvane-screenshot-tour FOLDER: drives the application's window against the stand-in services and
// saves PNGs of what a user sees on the way: the load page, the sign-in, the actions dialog, job rows
// in progress, completed, failed (with the file that failed), pausing, paused and waiting under the UDP strip,
// the line naming the package being read (over the drop area and over the rows),
// the settings dialog's two tabs, the red strip (no connection, UDP blocked) and the new-version box.
// scripts/screenshot-tour runs it under Xvfb.
#include "AccordionProgressBar.h"
#include "AppConstants.h"
#include "DcpActionsDialog.h"
#include "LogRecorder.h"
#include "MainWindow.h"
#include "ManifestServer.h"
#include "PlatformHelpers.h"
#include "SettingsDialog.h"
#include "UiTest.h"
#include "WindowHarness.h"

#include <StandIn.h>
#include <TestPaths.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrlQuery>

#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

using namespace Orvane::Test;

namespace {

QString _folder;
int _saved = 0;

[[noreturn]] void _Fail(const std::string& message)
{
    throw std::runtime_error(message);
}

void _Require(bool condition, const std::string& what)
{
    if (!condition)
        _Fail("the tour got stuck: " + what);
}

void _Shot(QWidget* widget, const char* name)
{
    const QString path = _folder + "/" + QString::fromLatin1(name) + ".png";
    _Require(widget != nullptr, std::string("nothing to take for ") + name);
    if (!widget->grab().save(path))
        _Fail("cannot write " + path.toStdString());
    std::printf("%s\n", path.toUtf8().constData());
    ++_saved;
}

// Hands every visible modal widget to take() from a timer until take() accepts one. The caller
// keeps the returned timer while the widget may come.
std::unique_ptr<QTimer> _OnModal(const std::function<bool(QWidget*)>& take)
{
    auto timer = std::make_unique<QTimer>();
    auto done = std::make_shared<bool>(false);
    QObject::connect(timer.get(), &QTimer::timeout, [take, done]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (*done || modal == nullptr || !modal->isVisible())
            return;
        *done = take(modal);
    });
    timer->start(50);
    return timer;
}

template <typename T>
T* _Child(QWidget* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    _Require(child != nullptr, name);
    return child;
}

// Job rows in the order they were made (file rows have no expand button).
std::vector<AccordionProgressBar*> _JobRows(MainWindow& window)
{
    std::vector<AccordionProgressBar*> rows;
    for (auto* row : _Child<QWidget>(&window, "wgtPageScroll")->findChildren<AccordionProgressBar*>())
        if (!row->findChildren<QPushButton*>().at(1)->isHidden())
            rows.push_back(row);
    return rows;
}

// Drops one package, answering the actions dialog with its defaults (upload only).
void _DropUploadOnly(MainWindow& window, const std::string& package)
{
    const auto actions = _OnModal([](QWidget* modal) {
        auto* dialog = qobject_cast<DcpActionsDialog*>(modal);
        if (dialog == nullptr)
            return false;
        _Child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        return true;
    });
    Drop(window, LocalUrls({package}));
}

// Holds the intake's look at the package and takes the window meanwhile: the line that names the package.
struct _ReadingStop {
    LogRecorder log;
    QTimer timer;
};

std::unique_ptr<_ReadingStop> _ShotWhileReading(MainWindow& window, const std::string& package, const char* name)
{
    auto stop = std::make_unique<_ReadingStop>();
    stop->log.HoldAt("Looking at the package in " + package);
    LogRecorder* log = &stop->log;
    QObject::connect(&stop->timer, &QTimer::timeout, [&window, log, name]() {
        if (!log->Held() || log->Released())
            return;
        ProcessEventsFor(300);
        _Shot(&window, name);
        log->Release();
    });
    stop->timer.start(50);
    return stop;
}

void _ScrollListToEnd(MainWindow& window)
{
    ProcessEventsFor(200);
    QScrollBar* bar = _Child<QScrollArea>(&window, "scrollArea")->verticalScrollBar();
    bar->setValue(bar->maximum());
}

int _StripPage(MainWindow& window)
{
    return _Child<QStackedWidget>(&window, "statusStackedWidget")->currentIndex();
}

// Opens the settings, lets change() act on the dialog, and closes it (the connection checker then
// looks again at once).
void _UseSettings(MainWindow& window, const std::function<void(SettingsDialog*)>& change)
{
    const auto answer = _OnModal([change](QWidget* modal) {
        auto* settings = qobject_cast<SettingsDialog*>(modal);
        if (settings == nullptr)
            return false;
        ProcessEventsFor(200);
        change(settings);
        settings->reject();
        return true;
    });
    auto* onError = _Child<QPushButton>(&window, "btnSettingsOnErr");
    (_StripPage(window) == 2 && !onError->isHidden() ? onError : _Child<QPushButton>(&window, "btnSettings"))->click();
}

void _Tour(StandIn& services, const std::string& home)
{
    BrowserCatcher browser;
    const std::string feature = home + "/packages/Feature_SMPTE_OV";
    const std::string trailer = home + "/packages/Trailer_Interop_OV";
    const std::string teaser = home + "/packages/Teaser_Encrypted";
    const std::string damaged = home + "/packages/Promo_Damaged";
    const std::string held = home + "/packages/Short_Held";
    const std::string waiting = home + "/packages/Spot_Waiting";
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), feature);
    CopyTree(SharedPath("fixtures/dcp/interop-signed"), trailer);
    CopyTree(SharedPath("fixtures/dcp/smpte-encrypted"), teaser);
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), damaged);
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), held);
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), waiting);
    DamagePicture(damaged);

    MainWindow window;
    window.show();
    ProcessEventsFor(1500);
    _Shot(&window, "01-load-page");

    _Child<QPushButton>(&window, "btnLogin")->click();
    _Require(WaitUntil([&]() { return !browser.SignInPages().empty(); }), "no sign-in page");
    services.ApproveSignIn(QUrlQuery(browser.SignInPages().back())
                               .queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded)
                               .toStdString());
    _Require(WaitUntil([&]() { return _StripPage(window) == 1; }, 20000), "no sign-in");
    ProcessEventsFor(300);
    _Shot(&window, "02-signed-in");

    // A slow store keeps the uploads going while the rows are taken.
    StandIn::FaultOptions slow;
    slow.service = "chunks";
    slow.delayMs = 250;
    services.Fault("delay", 100000, slow);
    const auto actions = _OnModal([](QWidget* modal) {
        auto* dialog = qobject_cast<DcpActionsDialog*>(modal);
        if (dialog == nullptr)
            return false;
        ProcessEventsFor(300);
        _Child<QTableWidget>(dialog, "tableActions")->item(0, 1)->setCheckState(Qt::Checked);
        ProcessEventsFor(100);
        _Shot(dialog, "03-actions-dialog");
        _Child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        return true;
    });
    {
        const auto reading = _ShotWhileReading(window, feature, "15-reading-package");
        Drop(window, LocalUrls({feature, trailer, teaser}));
    }
    _Require(_saved == 4, "no actions dialog");
    const QList<QPushButton*> rowButtons = _Child<QWidget>(&window, "wgtPageScroll")->findChildren<QPushButton*>();
    _Require(rowButtons.size() >= 3, "no rows");
    // The first job's row is the first child row; its labels: stage text, percentage, title.
    QWidget* firstRow = rowButtons[0]->parentWidget();
    _Require(WaitUntil([&]() {
                 const QList<QLabel*> labels = firstRow->findChildren<QLabel*>();
                 return labels.size() == 3 && labels[0]->text().contains(QStringLiteral("Uploadin")) &&
                        labels[1]->text() != QLatin1String("0% Completed") &&
                        labels[1]->text() != QLatin1String("100% Completed");
             }, 60000),
             "no upload");
    rowButtons[1]->click(); // the first job's files
    ProcessEventsFor(300);
    _Shot(&window, "04-rows-in-progress");

    services.ClearFaults();
    _Require(WaitUntil([&]() { return _Child<QPushButton>(&window, "btnSignOut")->isEnabled(); }, 120000),
             "the queue did not finish");
    ProcessEventsFor(500);
    _Shot(&window, "05-rows-completed");

    // A failed job: its stage, "Failed" on a red bar, and the file that failed marked the same way.
    {
        const auto failureBox = _OnModal([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr)
                return false;
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        _DropUploadOnly(window, damaged);
        _Require(WaitUntil([&]() { return _JobRows(window).back()->IsMarkedFailed(); }, 60000), "no failed row");
        _Require(WaitUntil([&]() { return QApplication::activeModalWidget() == nullptr; }, 20000), "the box stays");
    }
    _JobRows(window).back()->findChildren<QPushButton*>().at(1)->click();
    _ScrollListToEnd(window);
    ProcessEventsFor(300);
    _Shot(&window, "11-row-failed");
    _JobRows(window).back()->findChildren<QPushButton*>().at(1)->click();

    // A paused upload.
    services.Fault("delay", 100000, slow);
    {
        const auto reading = _ShotWhileReading(window, held, "16-reading-package-over-rows");
        _DropUploadOnly(window, held);
    }
    AccordionProgressBar* heldRow = _JobRows(window).back();
    _Require(WaitUntil([&]() {
                 const QString percent = heldRow->findChildren<QLabel*>().at(1)->text();
                 return heldRow->ProgressText().contains(QStringLiteral("Uploading")) &&
                        percent != QLatin1String("0% Completed") && percent != QLatin1String("100% Completed");
             }, 60000),
             "no upload to pause");
    _ScrollListToEnd(window);
    heldRow->findChildren<QPushButton*>().at(0)->click();
    // Until the engine answers, the row says that it pauses and offers no button (only the layout catches up
    // before the picture; the answer waits in the event queue).
    _Require(heldRow->ProgressText() == QLatin1String("Pausing..."), "no pausing row");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    _Shot(&window, "14-row-pausing");
    _Require(WaitUntil([&]() { return _Child<QPushButton>(&window, "btnSignOut")->isEnabled(); }, 30000),
             "the pause did not end the run");
    services.ClearFaults();
    _ScrollListToEnd(window);
    ProcessEventsFor(300);
    _Shot(&window, "13-row-paused");
    heldRow->findChildren<QPushButton*>().at(0)->click();
    _Require(WaitUntil([&]() { return !heldRow->findChildren<QPushButton*>().at(0)->isEnabled(); }, 60000),
             "the resumed upload did not complete");
    _Require(WaitUntil([&]() { return _Child<QPushButton>(&window, "btnSignOut")->isEnabled(); }, 30000),
             "the queue did not finish");

    _UseSettings(window, [](SettingsDialog* settings) {
        _Shot(settings, "08-settings-general");
        _Child<QTabWidget>(settings, "wgtTab")->setCurrentIndex(1);
        ProcessEventsFor(200);
        _Shot(settings, "09-settings-about");
        _Child<QTabWidget>(settings, "wgtTab")->setCurrentIndex(0);
    });

    setenv("ORVANE_WEB_URL", "https://127.0.0.1:1", 1);
    _UseSettings(window, [](SettingsDialog*) {});
    _Require(WaitUntil([&]() { return _StripPage(window) == 2; }, 20000), "no red strip");
    ProcessEventsFor(300);
    _Shot(&window, "06-error-connection");

    setenv("ORVANE_WEB_URL", services.ApiUrl().c_str(), 1);
    services.BlockUdt(true);
    _UseSettings(window, [](SettingsDialog* settings) { _Child<QCheckBox>(settings, "chkHttpUpload")->click(); });
    _Require(WaitUntil([&]() {
                 return _StripPage(window) == 2 &&
                        _Child<QLabel>(&window, "lblConnectionLost")->text().contains(QStringLiteral("UDP"));
             }, 60000),
             "no UDP strip");
    ProcessEventsFor(300);
    _Shot(&window, "07-error-udp");

    // A job that needs UDP while it is blocked waits, and says so under the strip.
    _DropUploadOnly(window, waiting);
    AccordionProgressBar* waitingRow = _JobRows(window).back();
    _Require(WaitUntil([&]() {
                 return waitingRow->ProgressText().startsWith(QStringLiteral("Waiting")) &&
                        _Child<QPushButton>(&window, "btnSignOut")->isEnabled();
             }, 60000),
             "no waiting row");
    _ScrollListToEnd(window);
    ProcessEventsFor(300);
    _Shot(&window, "12-row-waiting-udp");

    // The strip's advice: HTTPS upload, which the waiting job takes at once.
    services.BlockUdt(false);
    _UseSettings(window, [](SettingsDialog* settings) { _Child<QCheckBox>(settings, "chkHttpUpload")->click(); });
    _Require(WaitUntil([&]() { return !waitingRow->findChildren<QPushButton*>().at(0)->isEnabled(); }, 60000),
             "the waiting job did not go on over HTTPS");

    // A newer version on the download site: the box at the next start.
    ManifestServer site;
    const QString link = QStringLiteral("https://127.0.0.1:%1/downloads/OrvaneVantel-3.3.0.0.dmg").arg(site.Port());
    const QJsonObject release{{"version", "3.3.0.0"}, {"mac", link}};
    site.Serve(200, QJsonDocument(QJsonObject{{"latest", "3.3.0.0"}, {"versions", QJsonArray{release}}}).toJson());
    setenv("ORVANE_DOWNLOAD_URL", site.SiteUrl().toUtf8().constData(), 1);
    const auto newVersion = _OnModal([](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr || !box->text().contains(QStringLiteral("new version")))
            return false;
        ProcessEventsFor(300);
        _Shot(box, "10-new-version");
        box->button(QMessageBox::Ok)->click();
        return true;
    });
    {
        MainWindow second;
        _Require(WaitUntil([&]() { return _saved == 16; }, 20000), "no new-version box");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvane-screenshot-tour FOLDER\n");
        return 2;
    }
    log4cplus::Initializer logInitializer;
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));

    const TempDir home;
    for (const char* folder : {"/.config", "/.local/share", "/.local/state", "/.cache"})
        std::filesystem::create_directories(home.Path() + folder);
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.Path() + "/.local/share").c_str(), 1);
    setenv("XDG_STATE_HOME", (home.Path() + "/.local/state").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.Path() + "/.cache").c_str(), 1);

    // A runtime folder of our own, as a desktop session would give one.
    const TempDir runtime;
    std::filesystem::permissions(runtime.Path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);

    QCoreApplication::setOrganizationName(QString::fromUtf8(ORGANIZATION_NAME));
    QCoreApplication::setApplicationName(QString::fromUtf8(APPLICATION_NAME));
    QApplication application(argc, argv);
    AddFontFallbacks();
    _folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    QDir().mkpath(_folder);

    int status = 0;
    try {
        PointAddressesAtNothing();
        StandIn services;
        services.ExportEnvironment();
        services.SetSigningPendingPolls(0);
        services.SetStoreChunkSizes(16 * 1024);
        setenv("ORVANE_WEB_URL", services.ApiUrl().c_str(), 1);
        QSettings().setValue(QString::fromUtf8(CONFIG_KEY_ENCRYPTED_DCP_PATH),
                             QString::fromStdString(home.Path() + "/encrypted"));
        QSettings().setValue(QString::fromUtf8(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD), 1);
        _Tour(services, home.Path());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "orvane-screenshot-tour: %s\n", error.what());
        status = 1;
    }
    return status;
}
