/*
 * Helpers for window tests built on UiTest. BrowserCatcher takes over http and https URL opening
 * and records each address instead of opening a browser. StandInWindowTest sets up a StandIn
 * object, its addresses and a BrowserCatcher, and signs in by approving the code from the captured
 * sign-in page. Free functions post drops, clicks and closes, copy fixture packages, damage a
 * picture file and read saved jobs from settings. Two answerers handle the actions dialog and
 * folder dialogs from a 20 ms timer on the GUI thread.
 */
#include "WindowHarness.h"

#include "DcpActionsDialog.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Orvane::Test {

namespace {

// Polls from a timer on the GUI thread; handle says whether it took the modal widget.
std::unique_ptr<QTimer> _WhenModal(const std::function<bool(QWidget*)>& handle)
{
    // The caller owns the timer, and polling stops when it is destroyed.
    auto timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [handle]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal != nullptr && modal->isVisible())
            handle(modal);
    });
    timer->start(20);
    return timer;
}

} // namespace

BrowserCatcher::BrowserCatcher()
{
    // QDesktopServices then calls this object's "Open" for every http or https address instead of
    // launching a browser.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "Open");
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "Open");
}

BrowserCatcher::~BrowserCatcher()
{
    // Unset so no later openUrl reaches a destroyed object.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
}

std::vector<QUrl> BrowserCatcher::SignInPages() const
{
    std::vector<QUrl> pages;
    for (const QUrl& url : _urls)
        if (url.path() == QLatin1String("/dialog/authorize"))
            pages.push_back(url);
    return pages;
}

void BrowserCatcher::Open(const QUrl& url)
{
    // Once any address is opened off the GUI thread, the flag stays false.
    _allOnGuiThread = _allOnGuiThread && QThread::currentThread() == qApp->thread();
    _urls.push_back(url);
}

void StandInWindowTest::SetUp()
{
    // Order matters: HOME comes first, then every address points at loopback, and only then does
    // the StandIn object export its own environment, so the blanket addresses are never written
    // over it.
    UiTest::SetUp();
    PointAddressesAtNothing();
    _standIn = std::make_unique<StandIn>();
    _standIn->ExportEnvironment();
    // Signing answers at once, so encryptions take no pauses.
    _standIn->SetSigningPendingPolls(0);
    // false points the web site at the StandIn object's ApiUrl; true points it at an address where
    // nothing answers.
    MakeWebSiteUnreachable(false);
    _browser = std::make_unique<BrowserCatcher>();
}

void StandInWindowTest::TearDown()
{
    // Torn down in reverse order of SetUp.
    _browser.reset();
    _standIn.reset();
    UiTest::TearDown();
}

void StandInWindowTest::MakeWebSiteUnreachable(bool unreachable)
{
    setenv("ORVANE_WEB_URL", unreachable ? "https://127.0.0.1:1" : _standIn->ApiUrl().c_str(), 1);
}

void StandInWindowTest::SignIn(MainWindow& window)
{
    // Page 0 of statusStackedWidget is the signed-out state and page 1 the signed-in state.
    ASSERT_EQ(Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex(), 0) << "already signed in";
    // Counting first means a page left from an earlier sign-in is not taken for the new one.
    const std::size_t pagesBefore = _browser->SignInPages().size();
    Widget<QPushButton>(window, "btnLogin")->click();
    ASSERT_TRUE(WaitUntil([&]() { return _browser->SignInPages().size() > pagesBefore; })) << "no sign-in page opened";
    const QUrl page = _browser->SignInPages().back();
    // The code query item from the captured page is what the StandIn object approves.
    _standIn->ApproveSignIn(QUrlQuery(page).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded).toStdString());
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex() == 1; }))
        << "not signed in";
}

std::string StandInWindowTest::CopyPackage(const std::string& name, const std::string& folderName)
{
    // Each copy gets its own numbered parent folder, so one package can be copied twice. For
    // example, the second call with name "x" gives HOME/packages/2/x.
    const std::string parent = Home().Path() + "/packages/" + std::to_string(++_packages);
    const std::string folder = parent + "/" + (folderName.empty() ? name : folderName);
    CopyTree(SharedPath("fixtures/dcp/" + name), folder);
    return folder;
}

void Drop(QWidget& window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    const QPointF at(window.width() / 2.0, window.height() / 2.0);
    // A drag-enter is sent before the drop, at the window's centre. Both sends are synchronous, so
    // the stack MIME data outlives them.
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
}

void PostClick(QWidget& widget)
{
    QWindow* window = widget.window()->windowHandle();
    const QPoint center = widget.rect().center();
    const QPointF local = widget.mapTo(widget.window(), center);
    const QPointF global = widget.mapToGlobal(center);
    // Asynchronous delivery only queues the press and release; they happen when the event loop
    // next runs, so a click that opens a modal dialog does not block the test.
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress);
    QWindowSystemInterface::handleMouseEvent<QWindowSystemInterface::AsynchronousDelivery>(
        window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
}

void PostClose(QWidget& window)
{
    // The close is queued the same way and happens on the next event-loop pass.
    QWindowSystemInterface::handleCloseEvent<QWindowSystemInterface::AsynchronousDelivery>(window.windowHandle());
}

QList<QUrl> LocalUrls(const std::vector<std::string>& paths)
{
    QList<QUrl> urls;
    for (const std::string& path : paths)
        urls << QUrl::fromLocalFile(QString::fromStdString(path));
    return urls;
}

QString IntakeLine(QWidget& window)
{
    // Returns the first visible label that starts with either intake prefix, or an empty string
    // when there is none.
    for (const QLabel* label : window.findChildren<QLabel*>())
        if (label->isVisible() && (label->text().startsWith(QLatin1String("Reading DCP")) ||
                                   label->text().startsWith(QLatin1String("Repairing DCP"))))
            return label->text();
    return QString();
}

void DamagePicture(const std::string& package)
{
    std::fstream video(package + "/video.mxf", std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(video.is_open()) << package;
    // Overwrites one byte inside video.mxf at a fixed offset, leaving the file's size unchanged.
    video.seekp(20000);
    video.put('\x5a');
}

std::string StandInWindowTest::StoredJobs()
{
    // The saved jobs are stored as a single JSON text under the JobsStatus key.
    return QSettings().value(QStringLiteral("JobsStatus")).toString().toStdString();
}

std::vector<SavedJob> StandInWindowTest::SavedJobs()
{
    std::vector<SavedJob> jobs;
    const std::string text = StoredJobs();
    // No stored text means no jobs. Malformed JSON, a missing "jobs" member or a missing
    // sourcePath makes the Boost calls below throw.
    if (text.empty())
        return jobs;
    boost::property_tree::ptree root;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, root);
    for (const auto& entry : root.get_child("jobs")) {
        SavedJob job;
        job.sourcePath = entry.second.get<std::string>("sourcePath");
        job.destinationPath = entry.second.get<std::string>("encryption.destinationPath", "");
        // flags is stored as a string and read with stoul; a missing destination reads as "".
        job.flags = static_cast<unsigned>(std::stoul(entry.second.get<std::string>("flags")));
        jobs.push_back(job);
    }
    return jobs;
}

ActionsDialogAnswerer::ActionsDialogAnswerer(std::vector<int> encryptRows, bool accept)
    : _names(std::make_shared<QStringList>())
    , _seen(std::make_shared<bool>(false))
{
    // The names and the flag live in shared_ptr, so the timer's lambda and this object see the
    // same values.
    auto names = _names;
    auto seen = _seen;
    _timer = _WhenModal([names, seen, encryptRows, accept](QWidget* modal) {
        auto* dialog = qobject_cast<DcpActionsDialog*>(modal);
        // Only the first actions dialog is answered; later ones are left open.
        if (dialog == nullptr || *seen)
            return false;
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("tableActions"));
        // Action names come from column 0; each row in encryptRows gets its column-1 box ticked
        // before the button is pressed.
        for (int row = 0; row < table->rowCount(); ++row)
            names->append(table->item(row, 0)->text());
        for (int row : encryptRows)
            table->item(row, 1)->setCheckState(Qt::Checked);
        *seen = true;
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        buttons->button(accept ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)->click();
        return true;
    });
}

ActionsDialogAnswerer::~ActionsDialogAnswerer() = default;

FolderDialogAnswerer::FolderDialogAnswerer(std::vector<QString> folders)
    : _answered(std::make_shared<int>(0))
{
    auto answered = _answered;
    _timer = _WhenModal([answered, folders](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // Each folder answers one file dialog in order; once all are used, later dialogs are left
        // alone.
        if (dialog == nullptr || *answered >= static_cast<int>(folders.size()))
            return false;
        const QString folder = folders[static_cast<std::size_t>((*answered)++)];
        // An empty entry cancels that dialog.
        if (folder.isEmpty()) {
            dialog->reject();
        } else {
            // With nothing typed, the dialog answers the folder it shows.
            dialog->setDirectory(folder);
            QMetaObject::invokeMethod(dialog, "accept");
        }
        return true;
    });
}

FolderDialogAnswerer::~FolderDialogAnswerer() = default;

} // namespace Orvane::Test
