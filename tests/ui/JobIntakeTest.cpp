// Dropped folders becoming jobs: what is refused and how it is said, the actions dialog answered from
// a timer, destination names, the in-place choice, a drop that waits for a sign-in, and a package
// read that hangs while the window goes on and answers the user.
#include "AppConstants.h"
#include "DcpActionsDialog.h"
#include "MainWindow.h"
#include "LogRecorder.h"
#include "SettingsDialog.h"
#include "WindowHarness.h"

#include <LibLocker/Utils.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QSettings>
#include <QStackedWidget>
#include <QTableWidget>

#include <log4cplus/loglevel.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <thread>

using namespace Orvane::Test;
namespace fs = std::filesystem;

namespace {

class JobIntakeTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        _destination = Home().Path() + "/encrypted";
        fs::create_directories(_destination);
        QSettings().setValue(CONFIG_KEY_ENCRYPTED_DCP_PATH, QString::fromStdString(_destination));
    }

    const std::string& Destination() const { return _destination; }

    // The worker's first request (the company certificate) is held back, so the queue stays as the
    // intake made it while the test reads it.
    void HoldTheWorker()
    {
        StandIn::FaultOptions options;
        options.service = "api";
        options.pathPrefix = "/v1/users/me/companies/";
        options.delayMs = 2000;
        Services().Fault("delay", 1, options);
    }

private:
    std::string _destination;
};

// Holds the intake's look at the package (where it logs that it looks) and answers the window meanwhile: once
// the look has begun, act() does what a user does, and the look goes on once answered() holds (or after some
// seconds when it never does). Actions dialogs are accepted as they come; settings and folder dialogs are closed.
class HeldRead {
public:
    HeldRead(MainWindow& window, const std::string& package, std::function<void()> act, std::function<bool()> answered)
    {
        _log.HoldAt("Looking at the package in " + package);
        QObject::connect(&_timer, &QTimer::timeout, [this, &window, act, answered]() {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* actions = qobject_cast<DcpActionsDialog*>(modal)) {
                auto* table = actions->findChild<QTableWidget*>(QStringLiteral("tableActions"));
                for (int row = 0; row < table->rowCount(); ++row)
                    offered.append(table->item(row, 0)->text());
                actions->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
            } else if (qobject_cast<SettingsDialog*>(modal) != nullptr || qobject_cast<QFileDialog*>(modal) != nullptr) {
                settingsWhileHeld = settingsWhileHeld || (qobject_cast<SettingsDialog*>(modal) != nullptr && !_log.Released());
                qobject_cast<QDialog*>(modal)->reject();
            }
            if (_log.Released() || !_log.Held())
                return;
            if (_ticks++ == 0) {
                lineWhileHeld = IntakeLine(window);
                act();
            } else if (answered()) {
                answeredWhileHeld = true;
                _log.Release();
            } else if (_ticks > 300) {
                _log.Release();
            }
        });
        _timer.start(20);
    }

    QStringList offered;
    QString lineWhileHeld;
    bool answeredWhileHeld = false;
    bool settingsWhileHeld = false;
    bool Released() const { return _log.Released(); }

private:
    LogRecorder _log;
    QTimer _timer;
    int _ticks = 0;
};

// One drop of six entries: a plain file, an address of another machine and a folder without an
// ASSETMAP are refused one by one with their own messages; the three packages are offered together
// in drop order, and their destinations avoid a folder, a plain file, a dangling link and each other.
TEST_F(JobIntakeTest, DropIsSortedAndDestinationsAreUnique)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    const std::string encrypted = CopyPackage("smpte-encrypted");
    const std::string otherFilm = CopyPackage("interop-signed", "Film");
    const std::string file = Home().Path() + "/notes.txt";
    std::ofstream(file) << "not a package";
    const std::string empty = Home().Path() + "/empty";
    fs::create_directories(empty);
    fs::create_directories(Destination() + "/Film");
    std::ofstream(Destination() + "/Film_1") << "a file";
    fs::create_symlink(Destination() + "/nowhere", Destination() + "/Film_2");

    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    ActionsDialogAnswerer dialog({0, 2});
    QList<QUrl> urls = LocalUrls({film, file, empty, encrypted, otherFilm});
    urls.insert(2, QUrl(QStringLiteral("https://example.com/Film")));
    Drop(window, urls);

    ASSERT_EQ(answers.Boxes().size(), 3u) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(answers.Boxes()[0].text, "Unable to process \"https://example.com/Film\". Only folders on this computer can be added.");
    EXPECT_EQ(answers.Boxes()[1].text,
              QString::fromStdString("Unable to process \"" + file + "\". Please select a folder containing a valid DCP."));
    EXPECT_EQ(answers.Boxes()[2].text, "No valid DCP found in \"empty\"");
    for (const auto& box : answers.Boxes())
        EXPECT_EQ(box.icon, QMessageBox::Critical);
    ASSERT_TRUE(dialog.Seen());
    EXPECT_EQ(dialog.Names(), QStringList({"Film", "smpte-encrypted", "Film"}));

    const std::vector<SavedJob> jobs = SavedJobs();
    ASSERT_EQ(jobs.size(), 3u) << StoredJobs();
    EXPECT_EQ(jobs[0].sourcePath, film);
    EXPECT_EQ(jobs[0].destinationPath, Destination() + "/Film_3");
    EXPECT_EQ(jobs[0].flags, 0x15u);
    EXPECT_EQ(jobs[1].sourcePath, encrypted);
    EXPECT_EQ(jobs[1].destinationPath, "");
    EXPECT_EQ(jobs[1].flags, 0x11u);
    EXPECT_EQ(jobs[2].sourcePath, otherFilm);
    EXPECT_EQ(jobs[2].destinationPath, Destination() + "/Film_4");
    EXPECT_EQ(jobs[2].flags, 0x15u);
    EXPECT_TRUE(fs::is_regular_file(Destination() + "/Film_1"));
    EXPECT_EQ(Widget<QStackedWidget>(window, "stackedWidget")->currentIndex(), 1);
}

// Packages that cannot be read: the box names the failing file relative to the package and the
// package, or the element of a document whose contents could not be read; nothing is offered.
TEST_F(JobIntakeTest, UnreadablePackagesAreReportedAndNotOffered)
{
    struct Case {
        const char* fixture;
        const char* folder;
        std::function<void(const std::string&)> damage;
        QString box;
    };
    const std::vector<Case> cases = {
        {"interop-signed", "Signed", [](const std::string& folder) {
             const std::string pkl = folder + "/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml";
             std::ifstream in(pkl);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             text.replace(text.find("Test_FTR-1"), 10, "Test_FTR-2");
             std::ofstream(pkl, std::ios::trunc) << text;
         },
         "Signature verification failed for \"pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml\" in DCP \"Signed\""},
        {"smpte-plain", "Broken", [](const std::string& folder) {
             std::ofstream(folder + "/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml", std::ios::trunc)
                 << "<CompositionPlaylist xmlns=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\"><Id>";
         },
         "Schema validation failed for \"cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml\" in DCP \"Broken\""},
        {"smpte-plain", "Holey", [](const std::string& folder) { fs::remove(folder + "/ASSETMAP.xml"); fs::create_directory(folder + "/ASSETMAP.xml"); },
         "Asset \"ASSETMAP\" missing in DCP \"Holey\""},
        {"smpte-plain", "Atmos", [](const std::string& folder) {
             const std::string cpl = folder + "/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
             std::ifstream in(cpl);
             std::string text((std::istreambuf_iterator<char>(in)), {});
             text.replace(text.find("</AssetList>"), 0,
                          "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\"><Id>urn:uuid:"
                          "0b3c1e4f-0000-4000-8000-000000000009</Id><EditRate>24 1</EditRate><IntrinsicDuration>24"
                          "</IntrinsicDuration><axd:DataType>urn:smpte:ul:060e2b34.04010105.0e090604.00000001"
                          "</axd:DataType></axd:AuxData>");
             std::ofstream(cpl, std::ios::trunc) << text;
         },
         // {folder} stands for the package's path.
         "Failed to read DCP from {folder}: The given AuxDataType is not supported in axd:AuxData of "
         "{folder}/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"},
    };
    LogRecorder records;
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    for (const Case& c : cases) {
        const std::string folder = CopyPackage(c.fixture, c.folder);
        c.damage(folder);
        const std::size_t before = answers.Boxes().size();
        ActionsDialogAnswerer dialog;
        Drop(window, LocalUrls({folder}));
        ASSERT_EQ(answers.Boxes().size(), before + 1) << c.folder;
        EXPECT_EQ(answers.Boxes().back().icon, QMessageBox::Critical);
        const QString box = QString(c.box).replace(QStringLiteral("{folder}"), QString::fromStdString(folder));
        EXPECT_EQ(answers.Boxes().back().text, box);
        // The log says why; the box does not.
        const auto logged = records.Find((box + " since ").toStdString());
        ASSERT_EQ(logged.size(), 1u) << c.folder;
        EXPECT_EQ(logged[0].level, log4cplus::ERROR_LOG_LEVEL);
        EXPECT_GT(logged[0].message.size(), (box + " since ").toStdString().size());
        EXPECT_FALSE(dialog.Seen()) << c.folder;
        ProcessEventsFor(100);
    }
    EXPECT_TRUE(StoredJobs().empty());
}

// A package the engine refuses to queue: the box names it, says it was not queued and gives the cause in
// words to act on; the packages beside it are queued.
TEST_F(JobIntakeTest, RefusedPackageIsNamedWithItsCause)
{
    // An Interop package whose ASSETMAP lists a file that no packing list holds.
    const std::string trailer = CopyPackage("interop-signed", "Trailer");
    const std::string film = CopyPackage("smpte-plain", "Film");
    {
        std::ofstream(trailer + "/extra.ttf") << "font";
        std::ifstream in(trailer + "/ASSETMAP");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        text.replace(text.find("</AssetList>"), 0,
                     "<Asset><Id>urn:uuid:5d1e6f4a-7b0c-4c3e-9f21-0a9b8c7d6e5f</Id><ChunkList><Chunk><Path>extra.ttf"
                     "</Path><VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>4</Length></Chunk></ChunkList>"
                     "</Asset>");
        std::ofstream(trailer + "/ASSETMAP", std::ios::trunc) << text;
    }
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({trailer, film}));
    ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(answers.Boxes()[0].text,
              "Unable to add DCP \"Trailer\" to the queue: a file of this Interop DCP is in its ASSETMAP but in none of "
              "its packing lists: the DCP is incomplete; export it again");
    ASSERT_EQ(SavedJobs().size(), 1u) << StoredJobs();
    EXPECT_EQ(SavedJobs()[0].sourcePath, film);
}

// Reading packages (the encrypted-package test and the engine's listing) never happens on the GUI
// thread, so a slow disk cannot freeze the window.
TEST_F(JobIntakeTest, PackagesAreReadOffTheGuiThread)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    LogRecorder records;
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    ActionsDialogAnswerer dialog({0});
    Drop(window, LocalUrls({film}));
    ASSERT_EQ(SavedJobs().size(), 1u) << answers.Texts().join('\n').toStdString();
    const auto looked = records.Find("Looking at the package in " + film);
    const auto added = records.Find("Added DCP from " + film + " to job queue");
    ASSERT_EQ(looked.size(), 1u);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_NE(looked[0].thread, records.GuiThread());
    EXPECT_NE(added[0].thread, records.GuiThread());
}

// Without a default destination the folder dialog asks at the first package to encrypt; cancelled,
// that package is skipped with a message and the next one asks again; the chosen folder becomes the
// default. Upload-only packages never ask.
TEST_F(JobIntakeTest, MissingDestinationIsAskedForOnce)
{
    QSettings().remove(CONFIG_KEY_ENCRYPTED_DCP_PATH);
    const std::string first = CopyPackage("smpte-plain", "First");
    const std::string second = CopyPackage("smpte-plain", "Second");
    const std::string third = CopyPackage("smpte-plain", "Third");
    const std::string chosen = Home().Path() + "/chosen";
    fs::create_directories(chosen);

    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    ActionsDialogAnswerer dialog({0, 1});
    FolderDialogAnswerer folders({QString(), QString::fromStdString(chosen)});
    Drop(window, LocalUrls({first, second, third}));
    EXPECT_EQ(folders.Answered(), 2);

    ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(answers.Boxes()[0].text, "Set Encrypted DCP location to continue");
    const std::vector<SavedJob> jobs = SavedJobs();
    ASSERT_EQ(jobs.size(), 2u) << StoredJobs();
    EXPECT_EQ(jobs[0].sourcePath, second);
    EXPECT_EQ(jobs[0].destinationPath, chosen + "/Second");
    EXPECT_EQ(jobs[1].sourcePath, third);
    EXPECT_EQ(jobs[1].destinationPath, "");
    EXPECT_EQ(jobs[1].flags, 0x11u);
}

// A name that is taken a thousand times over ends the search with a message, not a hang.
TEST_F(JobIntakeTest, FreeNameSearchIsBounded)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    fs::create_directories(Destination() + "/Film");
    for (int counter = 1; counter < 1000; ++counter)
        fs::create_directories(Destination() + "/Film_" + std::to_string(counter));
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    ActionsDialogAnswerer dialog({0});
    Drop(window, LocalUrls({film}));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, "Unable to choose a destination folder for DCP \"Film\": Number of duplicate "
                                       "directories exceeds maximum range");
    EXPECT_TRUE(StoredJobs().empty());
}

// A drop while the web site cannot be reached is refused with a warning that names the host that
// failed (the web site's, not the service's, which answers).
TEST_F(JobIntakeTest, DropWithoutConnectionIsRefused)
{
    const std::string film = CopyPackage("smpte-plain");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    MakeWebSiteUnreachable(true);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.Boxes()[0].text, "Unable to initiate DCP processing - connection to 127.0.0.1:1 is currently "
                                       "unavailable. Please check the internet connection.");
    EXPECT_FALSE(dialog.Seen());
    EXPECT_TRUE(Browser().SignInPages().empty());
}

// A drop while signed out starts the sign-in; once it has succeeded the same drop goes on.
TEST_F(JobIntakeTest, DropWhileSignedOutWaitsForTheSignIn)
{
    const std::string film = CopyPackage("smpte-plain");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    HoldTheWorker();
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return !Browser().SignInPages().empty(); }));
    EXPECT_FALSE(dialog.Seen());
    Services().ApproveSignIn();
    ASSERT_TRUE(WaitUntil([&]() { return dialog.Seen(); }, 15000));
    ASSERT_TRUE(WaitUntil([&]() { return !SavedJobs().empty(); }));
    EXPECT_EQ(SavedJobs()[0].sourcePath, film);
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
}

// Replacing the original is confirmed in the settings and then goes through the engine's in-place
// path: no destination, and the package in its own folder comes out encrypted.
TEST_F(JobIntakeTest, ReplaceOriginalEncryptsInPlace)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers({QMessageBox::Yes});
    MainWindow window;
    window.show();
    SignIn(window);
    QTimer::singleShot(100, []() {
        auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(settings, nullptr);
        settings->findChild<QCheckBox*>("chkDeleteDcp")->click();
        settings->reject();
    });
    Widget<QPushButton>(window, "btnSettings")->click();
    ASSERT_EQ(answers.Boxes().size(), 1u) << "the replacement was not confirmed";

    HoldTheWorker();
    ActionsDialogAnswerer dialog({0});
    Drop(window, LocalUrls({film}));
    std::vector<SavedJob> jobs = SavedJobs();
    ASSERT_EQ(jobs.size(), 1u) << StoredJobs();
    EXPECT_EQ(jobs[0].destinationPath, "");
    EXPECT_EQ(jobs[0].flags, 0x15u);
    EXPECT_TRUE(WaitUntil([]() { return StoredJobs().empty(); }, 60000)) << "the job did not finish";
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(film));
    EXPECT_EQ(fs::directory_iterator(Destination()), fs::directory_iterator());
    EXPECT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
}

// While a package is read (a whole feature on a slow drive takes minutes) the window answers: a click opens
// the settings, and a line names the package; the intake then goes on as before.
TEST_F(JobIntakeTest, WindowAnswersWhileAPackageIsRead)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    auto* settings = Widget<QPushButton>(window, "btnSettings");
    HeldRead read(window, film, [settings]() { PostClick(*settings); }, [&read]() { return read.settingsWhileHeld; });
    Drop(window, LocalUrls({film}));
    EXPECT_TRUE(read.settingsWhileHeld) << "the click waited until the package was read";
    EXPECT_EQ(read.lineWhileHeld, "Reading DCP \"Film\"...");
    EXPECT_EQ(read.offered, QStringList({"Film"}));
    ASSERT_EQ(SavedJobs().size(), 1u) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(SavedJobs()[0].sourcePath, film);
    EXPECT_EQ(IntakeLine(window), "");
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
}

// What the user does while a package is read: a close gives the intake up (nothing is offered or queued
// afterwards, and no box comes); a second drop or the add button is refused with a warning, and the first
// intake goes on.
struct WhileReadCase {
    const char* name;
    std::function<void(MainWindow& window, const std::string& otherPackage)> act;
    bool intakeGoesOn;
};

void PrintTo(const WhileReadCase& c, std::ostream* out)
{
    *out << c.name;
}

class JobIntakeWhileReadTest : public JobIntakeTest, public ::testing::WithParamInterface<WhileReadCase> {};

TEST_P(JobIntakeWhileReadTest, IntakeIsGivenUpOrSecondOneRefused)
{
    const QString busy = "Unable to add more DCPs while the DCPs added before are being read. Please try again once "
                         "they are done.";
    const std::string film = CopyPackage("smpte-plain", "Film");
    const std::string other = CopyPackage("interop-signed", "Trailer");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    HoldTheWorker();
    HeldRead read(
        window, film, [&]() { GetParam().act(window, other); },
        [&]() { return GetParam().intakeGoesOn ? answers.Texts().contains(busy) : !window.isVisible(); });
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return read.Released(); }));
    ProcessEventsFor(500);
    EXPECT_TRUE(read.answeredWhileHeld) << "the window did not answer while the package was read";
    EXPECT_EQ(IntakeLine(window), "");
    if (!GetParam().intakeGoesOn) {
        EXPECT_TRUE(read.offered.isEmpty()) << read.offered.join(',').toStdString();
        EXPECT_TRUE(StoredJobs().empty()) << StoredJobs();
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
        return;
    }
    ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
    EXPECT_EQ(answers.Boxes()[0].text, busy);
    EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(read.offered, QStringList({"Film"}));
    ASSERT_EQ(SavedJobs().size(), 1u) << StoredJobs();
    EXPECT_EQ(SavedJobs()[0].sourcePath, film);
}

INSTANTIATE_TEST_SUITE_P(
    UserActions, JobIntakeWhileReadTest,
    ::testing::Values(WhileReadCase{"Close", [](MainWindow& window, const std::string&) { PostClose(window); }, false},
                      WhileReadCase{"SecondDrop",
                                    [](MainWindow& window, const std::string& other) {
                                        QTimer::singleShot(0, &window, [&window, other]() { Drop(window, LocalUrls({other})); });
                                    },
                                    true},
                      WhileReadCase{"AddButton",
                                    [](MainWindow& window, const std::string&) {
                                        PostClick(*window.findChild<QPushButton*>(QStringLiteral("btnBrowse")));
                                    },
                                    true}),
    [](const ::testing::TestParamInfo<WhileReadCase>& info) { return std::string(info.param.name); });

} // namespace
