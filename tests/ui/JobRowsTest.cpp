// Job rows against the stand-in: live progress to Completed, expanding, pause, resume and cancel,
// the close question, a close during an outage of the account service, a queue restored at start, pauses
// and resumes kept however soon the window closes, and the ends of a run that free the window.
#include "AccordionProgressBar.h"
#include "AppConstants.h"
#include "MainWindow.h"
#include "WindowHarness.h"

#include <LibLocker/Locker.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QStackedWidget>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

using namespace Orvane::Test;
using Orvane::LibLocker::Locker;
namespace fs = std::filesystem;

namespace {

class JobRowsTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        _destination = Home().Path() + "/encrypted";
        QSettings().setValue(CONFIG_KEY_ENCRYPTED_DCP_PATH, QString::fromStdString(_destination));
        // One chunk at a time, so that a slowed store keeps an upload running.
        QSettings().setValue(CONFIG_KEY_MAX_PARALLEL_HTTP_UPLOAD, 1);
        Services().SetStoreChunkSizes(16 * 1024);
    }

    const std::string& Destination() const { return _destination; }

    // Signs in, drops the package to upload it alone and waits until its upload runs (on a slowed
    // store); returns its row.
    AccordionProgressBar* StartUpload(MainWindow& window, const std::string& package)
    {
        window.show();
        SignIn(window);
        ActionsDialogAnswerer dialog;
        Drop(window, LocalUrls({package}));
        AccordionProgressBar* row = JobRows(window).back();
        EXPECT_TRUE(WaitUntil([&]() { return Stored(Services(), 1, "uploading"); }, 30000)) << RowText(row).toStdString();
        return row;
    }

    // Every chunk the store receives waits a while, until the faults are cleared.
    void SlowTheStore()
    {
        StandIn::FaultOptions options;
        options.service = "chunks";
        options.delayMs = 150;
        Services().Fault("delay", 100000, options);
    }

    static std::vector<AccordionProgressBar*> AllRows(MainWindow& window)
    {
        std::vector<AccordionProgressBar*> rows;
        for (auto* row : Widget<QWidget>(window, "wgtPageScroll")->findChildren<AccordionProgressBar*>())
            rows.push_back(row);
        return rows;
    }

    static QPushButton* Button(AccordionProgressBar* row, int index) { return row->findChildren<QPushButton*>()[index]; }
    static QPushButton* PauseButton(AccordionProgressBar* row) { return Button(row, 0); }
    static QPushButton* ExpandButton(AccordionProgressBar* row) { return Button(row, 1); }
    static QPushButton* CancelButton(AccordionProgressBar* row) { return Button(row, 2); }

    // Job rows in the order they were made.
    static std::vector<AccordionProgressBar*> JobRows(MainWindow& window)
    {
        std::vector<AccordionProgressBar*> rows;
        for (auto* row : AllRows(window))
            if (!ExpandButton(row)->isHidden())
                rows.push_back(row);
        return rows;
    }

    // The texts a row shows, joined.
    static QString RowText(AccordionProgressBar* row)
    {
        QStringList texts;
        for (auto* label : row->findChildren<QLabel*>())
            texts << label->text();
        return texts.join(QStringLiteral(" | "));
    }

    // The percentage (or status) a row shows: the label before the title.
    static QString StatusOf(AccordionProgressBar* row)
    {
        const QList<QLabel*> labels = row->findChildren<QLabel*>();
        return labels.at(labels.size() - 2)->text();
    }

    // The title a row shows: its last label.
    static QString TitleOf(AccordionProgressBar* row) { return row->findChildren<QLabel*>().back()->text(); }

    // Job rows by their titles.
    static std::map<QString, AccordionProgressBar*> JobRowsByTitle(MainWindow& window)
    {
        std::map<QString, AccordionProgressBar*> rows;
        for (AccordionProgressBar* row : JobRows(window))
            rows[TitleOf(row)] = row;
        return rows;
    }

    // File rows of a job row by their titles.
    static std::map<QString, AccordionProgressBar*> FileRows(MainWindow& window, AccordionProgressBar* jobRow)
    {
        std::map<QString, AccordionProgressBar*> files;
        const std::vector<AccordionProgressBar*> all = AllRows(window);
        const auto at = std::find(all.begin(), all.end(), jobRow);
        for (auto file = at + 1; file != all.end() && ExpandButton(*file)->isHidden(); ++file)
            files[TitleOf(*file)] = *file;
        return files;
    }

    // Opens the settings from the strip's settings button, clicks the HTTPS box (unless told not to) and closes
    // the dialog; the connection checker looks again at once.
    static void SwitchUploadTransport(MainWindow& window, bool toggle = true)
    {
        QTimer::singleShot(100, [toggle]() {
            auto* settings = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(settings, nullptr);
            if (toggle)
                settings->findChild<QCheckBox*>("chkHttpUpload")->click();
            settings->reject();
        });
        auto* onError = Widget<QPushButton>(window, "btnSettingsOnErr");
        (onError->isHidden() ? Widget<QPushButton>(window, "btnSettings") : onError)->click();
    }

    // Flags of the saved jobs by source path.
    static std::map<std::string, unsigned> SavedFlags()
    {
        std::map<std::string, unsigned> flags;
        for (const SavedJob& job : SavedJobs())
            flags[job.sourcePath] = job.flags;
        return flags;
    }

    // Whether closing the window now asks first; the test's answerer says No.
    static bool CloseAsks(MainWindow& window, const ModalAnswerer& answers)
    {
        const std::size_t before = CloseQuestions(answers);
        QCloseEvent event;
        QApplication::sendEvent(&window, &event);
        return CloseQuestions(answers) > before;
    }

    static std::size_t CloseQuestions(const ModalAnswerer& answers)
    {
        return static_cast<std::size_t>(
            answers.Texts().count(QStringLiteral("DCP processing is in progress. Are you sure you want to quit?")));
    }

    // Boxes other than the close question.
    static QStringList OtherBoxes(const ModalAnswerer& answers)
    {
        QStringList texts = answers.Texts();
        texts.removeAll(QStringLiteral("DCP processing is in progress. Are you sure you want to quit?"));
        return texts;
    }

    // The identifiers of the store's uploads.
    std::set<std::string> UploadIds()
    {
        std::set<std::string> ids;
        for (const QJsonValue& upload : QJsonDocument::fromJson(QByteArray::fromStdString(Services().StoreUploadsJson())).array())
            ids.insert(upload.toObject().value("id").toString().toStdString());
        return ids;
    }

    static bool Stored(StandIn& services, std::size_t uploads, const char* status)
    {
        const std::string json = services.StoreUploadsJson();
        std::size_t count = 0;
        for (std::size_t at = json.find("\"status\": \""); at != std::string::npos; at = json.find("\"status\": \"", at + 1))
            count += json.compare(at + 11, std::strlen(status), status) == 0 ? 1 : 0;
        return count >= uploads;
    }

private:
    std::string _destination;
};

// Encrypt and upload: the rows show each stage as it goes, the file rows open and close with the
// expand button, and at the end the job row shows the tick, the store holds the upload, the queue
// is no longer saved, the sign-out button is back and closing asks nothing.
TEST_F(JobRowsTest, JobRunsToCompletedWithLiveProgress)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    QStringList stages;
    QObject::connect(&window, &MainWindow::assetProgressed, &window, [&stages](const UuidType&, int, const QString& text) {
        if (!text.isEmpty() && (stages.isEmpty() || stages.back() != text))
            stages << text;
    });
    ActionsDialogAnswerer dialog({0});
    Drop(window, LocalUrls({film}));
    ASSERT_EQ(JobRows(window).size(), 1u);
    AccordionProgressBar* row = JobRows(window)[0];
    EXPECT_TRUE(RowText(row).contains("Film"));
    EXPECT_FALSE(Widget<QPushButton>(window, "btnSignOut")->isEnabled());
    EXPECT_TRUE(CloseAsks(window, answers));

    const std::vector<AccordionProgressBar*> all = AllRows(window);
    ASSERT_EQ(all.size(), 6u) << "a row for the job and one for each of its five files";
    for (auto* file : all)
        if (file != row)
            EXPECT_TRUE(file->isHidden());
    ExpandButton(row)->click();
    for (auto* file : all)
        EXPECT_FALSE(file->isHidden());
    ExpandButton(row)->click();
    for (auto* file : all)
        if (file != row)
            EXPECT_TRUE(file->isHidden());

    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(row)->isEnabled(); }, 60000)) << RowText(row).toStdString();
    EXPECT_TRUE(RowText(row).contains("Stage 3 of 3: Completed")) << RowText(row).toStdString();
    EXPECT_TRUE(RowText(row).contains("100% Completed")) << RowText(row).toStdString();
    EXPECT_TRUE(CancelButton(row)->isHidden());
    for (const char* stage : {"Stage 1 of 3: Verifying...", "Stage 2 of 3: Encrypting...", "Stage 3 of 3: Uploading...",
                              "Stage 3 of 3: Completed"})
        EXPECT_TRUE(stages.contains(stage)) << stage << " not among " << stages.join(", ").toStdString();
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }));
    EXPECT_FALSE(CloseAsks(window, answers));
    EXPECT_TRUE(StoredJobs().empty()) << StoredJobs();
    EXPECT_TRUE(Stored(Services(), 2, "uploaded")) << Services().StoreUploadsJson();
    EXPECT_TRUE(fs::exists(Destination() + "/Film/ASSETMAP.xml"));
    // The queue finished with a completed job: the web site opens.
    EXPECT_TRUE(WaitUntil([&]() {
        for (const QUrl& url : Browser().Urls())
            if (url.toString() == QString::fromStdString(Services().ApiUrl()))
                return true;
        return false;
    }));
    EXPECT_TRUE(OtherBoxes(answers).empty()) << answers.Texts().join('\n').toStdString();
}

// The question is about the job clicked: a job whose upload was resumed while another job encrypts
// waits with the pause look; pausing it asks nothing. Pausing the encrypting job asks, No changes
// nothing, Yes pauses it. Both complete after their resume.
TEST_F(JobRowsTest, PauseAsksOnlyAboutTheJobThatWouldStartAgain)
{
    const std::string uploading = CopyPackage("smpte-plain", "Sent");
    const std::string encrypting = CopyPackage("smpte-plain", "Locked");
    SlowTheStore();
    ModalAnswerer answers({QMessageBox::No, QMessageBox::Yes});
    MainWindow window;
    AccordionProgressBar* upload = StartUpload(window, uploading);
    PauseButton(upload)->click();
    ASSERT_TRUE(WaitUntil([&]() { return upload->IsPaused(); }));

    Services().SetSigningPendingPolls(1000);
    {
        ActionsDialogAnswerer dialog({0});
        Drop(window, LocalUrls({encrypting}));
    }
    AccordionProgressBar* encrypt = JobRows(window).at(1);
    ASSERT_TRUE(WaitUntil([&]() { return RowText(encrypt).contains("Encrypting..."); }, 30000));
    PauseButton(upload)->click();
    ASSERT_FALSE(upload->IsPaused()) << "resumed, it waits for the running job";
    ASSERT_TRUE(answers.Boxes().empty());

    PauseButton(upload)->click();
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
    EXPECT_TRUE(WaitUntil([&]() { return upload->IsPaused(); }));
    EXPECT_TRUE(WaitUntil([&]() { return SavedFlags()[uploading] & 0x40; }));

    PauseButton(encrypt)->click();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, "Pausing verification or encryption will restart the process from the "
                                       "beginning. Do you want to continue?");
    EXPECT_FALSE(encrypt->IsPaused());
    EXPECT_EQ(SavedFlags()[encrypting] & 0x40, 0u);

    PauseButton(encrypt)->click();
    ASSERT_EQ(answers.Boxes().size(), 2u);
    EXPECT_TRUE(WaitUntil([&]() { return encrypt->IsPaused(); }));
    EXPECT_TRUE(WaitUntil([&]() { return SavedFlags()[encrypting] & 0x40; }));
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }, 15000));

    Services().ClearFaults();
    Services().SetSigningPendingPolls(0);
    PauseButton(encrypt)->click();
    PauseButton(upload)->click();
    EXPECT_FALSE(encrypt->IsPaused());
    EXPECT_FALSE(upload->IsPaused());
    for (AccordionProgressBar* row : {encrypt, upload})
        EXPECT_TRUE(WaitUntil([&]() { return !PauseButton(row)->isEnabled(); }, 60000)) << RowText(row).toStdString();
    EXPECT_TRUE(RowText(encrypt).contains("100% Completed"));
    EXPECT_EQ(answers.Boxes().size(), 2u) << answers.Texts().join('\n').toStdString();
}

// Cancelling a job whose upload the store holds asks first: No keeps it uploading; Yes cancels the
// job and its upload at the store.
TEST_F(JobRowsTest, CancelAsksBeforeItCancelsTheStoreUpload)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    SlowTheStore();
    ModalAnswerer answers({QMessageBox::No, QMessageBox::Yes});
    MainWindow window;
    AccordionProgressBar* row = StartUpload(window, film);

    CancelButton(row)->click();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, "Cancelling this DCP also cancels its upload to the cloud store, which cannot "
                                       "be resumed afterwards. Do you want to continue?");
    EXPECT_TRUE(PauseButton(row)->isEnabled());
    EXPECT_FALSE(SavedFlags().empty());

    CancelButton(row)->click();
    ASSERT_EQ(answers.Boxes().size(), 2u);
    EXPECT_TRUE(WaitUntil([&]() { return row->ProgressText() == "Cancelled"; })) << RowText(row).toStdString();
    EXPECT_FALSE(RowText(row).contains("% Completed")) << RowText(row).toStdString();
    EXPECT_TRUE(PauseButton(row)->isHidden());
    EXPECT_TRUE(CancelButton(row)->isHidden());
    EXPECT_TRUE(WaitUntil([&]() { return Stored(Services(), 1, "cancelled"); }, 30000)) << Services().StoreUploadsJson();
    EXPECT_TRUE(StoredJobs().empty());
    Services().ClearFaults();
}

// The engine's answer to a pause or a cancel waits while the store holds a reply (its UDT server's reply to the
// transfer, its reply to the cancellation of the upload): the window's event loop keeps turning meanwhile, the row
// says what it waits for and offers no button, and it shows the outcome when the answer comes.
TEST_F(JobRowsTest, PauseOrCancelWaitingForTheStoreKeepsTheWindowTurning)
{
    struct Case {
        const char* name;
        bool udt;
        bool cancel;
    };
    const std::vector<Case> cases = {
        {"pause while the UDT server holds its reply", true, false},
        {"cancel while the store holds the cancellation", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().remove(CONFIG_KEY_TOKEN);
        QSettings().remove(CONFIG_KEY_JOBS_STATUS);
        QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, !c.udt);
        const std::string film = CopyPackage("smpte-plain", "Film");
        StandIn::FaultOptions held;
        held.delayMs = 4000;
        if (c.udt) {
            held.service = "udt";
            Services().Fault("delay", 1, held);
        } else {
            SlowTheStore();
        }
        // The store and the web service still hold what the cases before made.
        const std::set<std::string> uploadsBefore = UploadIds();
        const auto announcements = [this]() { return Services().ReceivedRequests("POST", "/v1/dcp/uploads").size(); };
        const std::size_t announcementsBefore = announcements();
        ModalAnswerer answers({QMessageBox::Yes});
        MainWindow window;
        AccordionProgressBar* row = StartUpload(window, film);
        ASSERT_TRUE(WaitUntil([&]() { return UploadIds().size() > uploadsBefore.size() && announcements() > announcementsBefore; },
                              30000));
        if (c.udt) {
            // The first track file's header reaches the UDT server, which holds its reply.
            ProcessEventsFor(1500);
        } else {
            held.service = "store";
            std::string uploadId;
            for (const std::string& id : UploadIds())
                if (uploadsBefore.count(id) == 0)
                    uploadId = id;
            held.pathPrefix = "/api/v1/uploads/" + uploadId + "/cancel";
            Services().Fault("delay", 1, held);
        }

        EventLoopWatch watch;
        (c.cancel ? CancelButton(row) : PauseButton(row))->click();
        EXPECT_EQ(row->ProgressText(), c.cancel ? "Cancelling..." : "Pausing...");
        EXPECT_TRUE(PauseButton(row)->isHidden());
        EXPECT_TRUE(CancelButton(row)->isHidden());
        const QString outcome = c.cancel ? "Cancelled" : "Paused";
        ASSERT_TRUE(WaitUntil([&]() { return row->ProgressText() == outcome; }, 60000)) << RowText(row).toStdString();
        ProcessEventsFor(100);
        EXPECT_LT(watch.LongestStillMs(), EventLoopWatch::MOMENT_MS) << "the window's event loop stood still";
        if (c.cancel) {
            EXPECT_TRUE(PauseButton(row)->isHidden());
            EXPECT_TRUE(CancelButton(row)->isHidden());
            EXPECT_FALSE(RowText(row).contains("% Completed")) << RowText(row).toStdString();
            EXPECT_TRUE(StoredJobs().empty()) << StoredJobs();
        } else {
            EXPECT_TRUE(row->IsPaused());
            EXPECT_FALSE(PauseButton(row)->isHidden());
            EXPECT_TRUE(PauseButton(row)->isEnabled());
            EXPECT_FALSE(CancelButton(row)->isHidden());
            EXPECT_TRUE(WaitUntil([&]() { return SavedFlags()[film] & 0x40; })) << StoredJobs();
        }
        EXPECT_EQ(OtherBoxes(answers).size(), c.cancel ? 1 : 0) << answers.Texts().join('\n').toStdString();
        Services().ClearFaults();
    }
}

// A job that completes while the cancel question is open stays completed when the answer is Yes.
TEST_F(JobRowsTest, JobCompletedDuringTheCancelQuestionStaysCompleted)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    SlowTheStore();
    MainWindow window;
    AccordionProgressBar* row = StartUpload(window, film);

    // The question waits for its answer until the upload, no longer slowed, has completed; any other
    // box is recorded and closed.
    QStringList boxes;
    QTimer answerer;
    QObject::connect(&answerer, &QTimer::timeout, [&]() {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        if (boxes.isEmpty() || boxes.back() != box->text()) {
            boxes << box->text();
            Services().ClearFaults();
        }
        if (box->button(QMessageBox::Yes) == nullptr)
            box->reject();
        else if (!PauseButton(row)->isEnabled())
            box->button(QMessageBox::Yes)->click();
    });
    answerer.start(20);
    CancelButton(row)->click();
    answerer.stop();

    ASSERT_EQ(boxes.size(), 1) << boxes.join('\n').toStdString();
    EXPECT_TRUE(boxes[0].startsWith("Cancelling this DCP also cancels its upload")) << boxes[0].toStdString();
    EXPECT_TRUE(RowText(row).contains("Stage 2 of 2: Completed")) << RowText(row).toStdString();
    EXPECT_FALSE(RowText(row).contains("Cancelled")) << RowText(row).toStdString();
    EXPECT_FALSE(PauseButton(row)->isHidden()) << "the tick stays";
    EXPECT_TRUE(Stored(Services(), 2, "uploaded")) << Services().StoreUploadsJson();
    EXPECT_FALSE(Stored(Services(), 1, "cancelled")) << Services().StoreUploadsJson();
}

// Pause and resume during an upload: no question; the job stops, is saved as paused, and after
// the resume completes.
TEST_F(JobRowsTest, PausedUploadResumesAndCompletes)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    SlowTheStore();
    ModalAnswerer answers;
    MainWindow window;
    AccordionProgressBar* row = StartUpload(window, film);

    PauseButton(row)->click();
    EXPECT_TRUE(WaitUntil([&]() { return row->IsPaused(); }));
    EXPECT_TRUE(WaitUntil([&]() { return SavedFlags()[film] & 0x40; }));
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }, 15000));
    EXPECT_FALSE(CloseAsks(window, answers));
    EXPECT_EQ(row->ProgressText(), "Paused");

    Services().ClearFaults();
    PauseButton(row)->click();
    EXPECT_FALSE(row->IsPaused());
    EXPECT_TRUE(CloseAsks(window, answers));
    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(row)->isEnabled(); }, 60000)) << RowText(row).toStdString();
    EXPECT_TRUE(RowText(row).contains("Stage 2 of 2: Completed")) << RowText(row).toStdString();
    EXPECT_TRUE(Stored(Services(), 2, "uploaded")) << Services().StoreUploadsJson();
    EXPECT_TRUE(OtherBoxes(answers).empty()) << answers.Texts().join('\n').toStdString();
}

// Closing while a job runs asks; No keeps the window, Yes closes it with the queue saved. The next
// start rebuilds the row from "JobsStatus" (as wide and high as rows added later) and finishes it.
TEST_F(JobRowsTest, QueueSurvivesARestart)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    const std::string later = CopyPackage("smpte-plain", "Later");
    SlowTheStore();
    {
        MainWindow window;
        StartUpload(window, film);
        {
            ModalAnswerer answers({QMessageBox::No});
            EXPECT_FALSE(window.close());
            ASSERT_EQ(answers.Boxes().size(), 1u);
            EXPECT_EQ(answers.Boxes()[0].text, "DCP processing is in progress. Are you sure you want to quit?");
            EXPECT_TRUE(window.isVisible());
        }
        ModalAnswerer answers({QMessageBox::Yes});
        EXPECT_TRUE(window.close());
    }
    ASSERT_EQ(SavedFlags().count(film), 1u) << StoredJobs();
    Services().ClearFaults();

    ModalAnswerer answers;
    MainWindow window;
    window.show();
    ASSERT_EQ(JobRows(window).size(), 1u);
    EXPECT_EQ(Widget<QStackedWidget>(window, "stackedWidget")->currentIndex(), 1);
    AccordionProgressBar* restored = JobRows(window)[0];
    EXPECT_TRUE(RowText(restored).contains("Film"));
    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(restored)->isEnabled(); }, 60000)) << RowText(restored).toStdString();
    EXPECT_TRUE(StoredJobs().empty());

    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({later}));
    ASSERT_EQ(JobRows(window).size(), 2u);
    AccordionProgressBar* added = JobRows(window)[1];
    const int viewport = Widget<QScrollArea>(window, "scrollArea")->viewport()->width();
    EXPECT_EQ(restored->width(), viewport);
    EXPECT_EQ(restored->size(), added->size());
    EXPECT_EQ(PauseButton(restored)->size(), PauseButton(added)->size());
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
}

// A restored queue: one job runs while the web service holds its reply to the announcement of the job's upload
// (the engine reports nothing meanwhile), and two paused jobs wait. The user resumes the two one after another,
// and pauses them again one after another or not, and the window is closed at once: the stored queue holds each
// as the user left it, and the next start shows it so, runs the resumed ones and leaves the paused ones paused.
TEST_F(JobRowsTest, PausesAndResumesOneAfterAnotherAreKeptHoweverSoonTheWindowCloses)
{
    struct Case {
        const char* name;
        bool pausedAgain;
    };
    const std::vector<Case> cases = {
        {"resumed, then paused again one after another", true},
        {"resumed one after another", false},
    };
    {
        MainWindow window;
        window.show();
        SignIn(window);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string running = CopyPackage("smpte-plain", "Running");
        const std::vector<std::string> waiting = {CopyPackage("smpte-plain", "First"),
                                                  CopyPackage("smpte-plain", "Second")};
        {
            Locker locker("");
            for (const std::string& package : {running, waiting[0], waiting[1]}) {
                Locker::Job job;
                job.sourcePath = package;
                job.flags = Locker::VerifyRequested | Locker::UploadRequested;
                if (package != running)
                    job.flags |= Locker::JobPaused;
                locker.AddJob(job);
            }
            QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(locker.SaveState()));
        }
        StandIn::FaultOptions announcement;
        announcement.service = "api";
        announcement.pathPrefix = "/v1/dcp/uploads";
        announcement.delayMs = 60000;
        Services().Fault("delay", 1, announcement);
        // The hold of the case before may still last: the announcements are counted, received or held.
        const auto announcements = [this]() {
            // Received first, so that one answered in between is not counted twice.
            std::size_t count = Services().ReceivedRequests("POST", "/v1/dcp/uploads").size();
            for (const StandIn::RequestRecord& held : Services().HeldRequests())
                count += held.path == "/v1/dcp/uploads" ? 1 : 0;
            return count;
        };
        const std::size_t announcedBefore = announcements();
        {
            ModalAnswerer answers({QMessageBox::Yes});
            MainWindow window;
            window.show();
            std::map<QString, AccordionProgressBar*> rows = JobRowsByTitle(window);
            ASSERT_EQ(rows.size(), 3u);
            ASSERT_TRUE(WaitUntil([&]() { return announcements() > announcedBefore; }, 60000))
                << RowText(rows["Running"]).toStdString();
            for (const bool pause : {false, true}) {
                if (pause && !c.pausedAgain)
                    break;
                for (const char* title : {"First", "Second"}) {
                    ASSERT_EQ(rows[title]->IsPaused(), !pause) << title;
                    PauseButton(rows[title])->click();
                }
            }
            EXPECT_TRUE(window.close());
        }
        const std::map<std::string, unsigned> stored = SavedFlags();
        for (const std::string& package : waiting) {
            ASSERT_EQ(stored.count(package), 1u) << StoredJobs();
            EXPECT_EQ(stored.at(package) & Locker::JobPaused, c.pausedAgain ? Locker::JobPaused : 0u)
                << package << "\n" << StoredJobs();
        }
        Services().ClearFaults();

        ModalAnswerer answers;
        MainWindow window;
        window.show();
        std::map<QString, AccordionProgressBar*> rows = JobRowsByTitle(window);
        ASSERT_EQ(rows.size(), 3u);
        ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }, 120000))
            << RowText(rows["Running"]).toStdString();
        EXPECT_EQ(rows["Running"]->ProgressText().toStdString(), "Stage 2 of 2: Completed");
        for (const char* title : {"First", "Second"}) {
            EXPECT_EQ(rows[title]->ProgressText().toStdString(), c.pausedAgain ? "Paused" : "Stage 2 of 2: Completed")
                << title;
            EXPECT_EQ(rows[title]->IsPaused(), c.pausedAgain) << title;
        }
        EXPECT_EQ(SavedJobs().size(), c.pausedAgain ? 2u : 0u) << StoredJobs();
        EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
        QSettings().remove(CONFIG_KEY_JOBS_STATUS);
    }
}

// A saved queue while nobody is signed in: the sign-in starts, the engine refuses to start with its
// message, and the window is left free (closing asks nothing, sign-out usable); once the sign-in
// is done the queue goes on by itself.
TEST_F(JobRowsTest, RefusedStartLeavesTheWindowFreeAndTheSignInContinues)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    SlowTheStore();
    {
        MainWindow window;
        StartUpload(window, film);
        ModalAnswerer answers({QMessageBox::Yes});
        window.close();
    }
    Services().ClearFaults();
    QSettings().remove(CONFIG_KEY_TOKEN);

    const std::size_t pages = Browser().SignInPages().size();
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, "You are not signed in to Orvane Account. Please sign-in to continue.");
    EXPECT_FALSE(CloseAsks(window, answers));
    EXPECT_TRUE(Widget<QPushButton>(window, "btnSignOut")->isEnabled());
    ASSERT_EQ(JobRows(window).size(), 1u);
    ASSERT_TRUE(WaitUntil([&]() { return Browser().SignInPages().size() > pages; }));

    Services().ApproveSignIn();
    AccordionProgressBar* row = JobRows(window)[0];
    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(row)->isEnabled(); }, 60000)) << RowText(row).toStdString();
    EXPECT_EQ(OtherBoxes(answers).size(), 1u) << answers.Texts().join('\n').toStdString();
}

// UDP upload chosen and UDP blocked: the engine's report ends the run in the window too (no close
// question, sign-out usable) and the strip says why at once.
TEST_F(JobRowsTest, UdpBlockedReportFreesTheWindow)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, false);
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    Services().BlockUdt(true);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex() == 2; }, 60000));
    EXPECT_EQ(Widget<QLabel>(window, "lblConnectionLost")->text(), "Unable to establish UDP connection!");
    EXPECT_FALSE(Widget<QPushButton>(window, "btnSettingsOnErr")->isHidden());
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }));
    EXPECT_FALSE(CloseAsks(window, answers));
    EXPECT_EQ(SavedFlags()[film], 0x11u);
    Services().BlockUdt(false);
}

// The company has no certificate: the engine's service error is shown, the user is signed out and
// the rows go; the same user signing in again gets them back, paused.
TEST_F(JobRowsTest, ServiceErrorSignsOutAndHidesTheRows)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    Services().SetCertificateGenerated(false);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex() == 0; }, 30000));
    ASSERT_EQ(answers.Boxes().size(), 1u);
    EXPECT_EQ(answers.Boxes()[0].text, "Certificate not available for company");
    EXPECT_FALSE(QSettings().contains(CONFIG_KEY_TOKEN));
    ProcessEventsFor(100);
    EXPECT_TRUE(AllRows(window).empty());
    EXPECT_EQ(Widget<QStackedWidget>(window, "stackedWidget")->currentIndex(), 0);
    EXPECT_EQ(SavedFlags()[film], 0x51u) << "paused, so that nobody else's sign-in runs it";

    Services().SetCertificateGenerated(true);
    SignIn(window);
    ASSERT_EQ(JobRows(window).size(), 1u);
    EXPECT_TRUE(JobRows(window)[0]->IsPaused());
    EXPECT_EQ(Widget<QStackedWidget>(window, "stackedWidget")->currentIndex(), 1);
}

// The account service cannot renew the sign-in for longer than the run asks it again: the engine's service
// error is shown, but nothing was refused, so the user stays signed in with the token stored and the rows kept.
TEST_F(JobRowsTest, AccountServiceFailingAtTheStartOfARunKeepsTheSignIn)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    const QString token = QSettings().value(CONFIG_KEY_TOKEN).toString();
    StandIn::FaultOptions options;
    options.service = "account";
    options.pathPrefix = "/oauth/token";
    Services().Fault("server_error", 100, options);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); }, 120000));
    Services().ClearFaults();
    EXPECT_EQ(answers.Boxes()[0].text, "Unable to connect with Orvane Account");
    ProcessEventsFor(100);
    EXPECT_EQ(Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex(), 1);
    EXPECT_EQ(QSettings().value(CONFIG_KEY_TOKEN).toString(), token);
    EXPECT_EQ(JobRows(window).size(), 1u);
    EXPECT_EQ(SavedFlags()[film], 0x11u);
}

// UDP upload chosen, and the account service fails every renewal of the sign-in while a job waits for its
// signatures: the job's renewal waits to ask again, and the connection checker's UDP test waits for the client the
// renewal holds. Closing the window stops the engine before it waits for the checker: the close ends within seconds,
// and the saved queue keeps the job as it was, not failed, so that the next start completes it.
TEST_F(JobRowsTest, CloseWithUdpChosenDuringAnAccountOutageKeepsTheRunningJob)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, false);
    const std::string film = CopyPackage("smpte-plain", "Film");
    const auto tokenRequests = [this]() { return Services().ReceivedRequests("POST", "/oauth/token").size(); };
    QElapsedTimer closing;
    {
        ModalAnswerer answers({QMessageBox::Yes});
        MainWindow window;
        window.show();
        SignIn(window);
        Services().SetSigningPendingPolls(1000);
        {
            ActionsDialogAnswerer dialog({0});
            Drop(window, LocalUrls({film}));
        }
        ASSERT_TRUE(WaitUntil([&]() { return !Services().ReceivedSigningRequests().empty(); }, 60000));
        // The encryption's next question for its signature renews the expired token at a failing service.
        const std::size_t before = tokenRequests();
        StandIn::FaultOptions options;
        options.service = "account";
        options.pathPrefix = "/oauth/token";
        Services().Fault("server_error", 1000, options);
        Services().ExpireAccessTokens();
        ASSERT_TRUE(WaitUntil([&]() { return tokenRequests() > before; }, 30000));
        // The checker looks again, and its UDP test waits for the client.
        SwitchUploadTransport(window, false);
        ProcessEventsFor(1000);
        closing.start();
        EXPECT_TRUE(window.close());
    }
    EXPECT_LT(closing.elapsed(), 15000);
    EXPECT_EQ(SavedFlags()[film], 0x16u) << StoredJobs();

    Services().ClearFaults();
    Services().SetSigningPendingPolls(-1);
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    ASSERT_EQ(JobRows(window).size(), 1u);
    AccordionProgressBar* restored = JobRows(window)[0];
    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(restored)->isEnabled(); }, 120000)) << RowText(restored).toStdString();
    EXPECT_TRUE(RowText(restored).contains("Stage 3 of 3: Completed")) << RowText(restored).toStdString();
    EXPECT_TRUE(answers.Boxes().empty()) << answers.Texts().join('\n').toStdString();
}

// A job that fails shows the engine's message in an error box and "Failed" in its row.
TEST_F(JobRowsTest, FailedJobIsReported)
{
    const std::string film = CopyPackage("smpte-plain", "Film");
    DamagePicture(film);
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls({film}));
    ASSERT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); }, 30000));
    EXPECT_EQ(answers.Boxes()[0].text, "Integrity verification failed for \"video.mxf\" in DCP \"Film\"");
    AccordionProgressBar* row = JobRows(window).at(0);
    EXPECT_TRUE(WaitUntil([&]() { return RowText(row).contains("| Failed"); })) << RowText(row).toStdString();
    EXPECT_TRUE(PauseButton(row)->isHidden());
}

// UDP upload chosen and UDP blocked: the job's row shows the resume look and says why it waits;
// resuming tries again and the row waits again; the strip's advice works at once: HTTPS upload can be
// chosen while the job waits, and the job goes on over it (while its upload is being transferred the
// choice is refused as before).
TEST_F(JobRowsTest, RowWaitingForUdpSaysSoAndGoesOnOverHttps)
{
    QSettings().setValue(CONFIG_KEY_HTTP_UPLOAD, false);
    const std::string film = CopyPackage("smpte-plain", "Film");
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    Services().BlockUdt(true);
    {
        ActionsDialogAnswerer dialog;
        Drop(window, LocalUrls({film}));
    }
    AccordionProgressBar* row = JobRows(window).at(0);
    const auto waits = [&]() {
        return row->IsPaused() && row->ProgressText() == "Waiting: UDP blocked" &&
               Widget<QPushButton>(window, "btnSignOut")->isEnabled();
    };
    ASSERT_TRUE(WaitUntil(waits, 60000)) << RowText(row).toStdString();
    EXPECT_EQ(Widget<QStackedWidget>(window, "statusStackedWidget")->currentIndex(), 2);

    PauseButton(row)->click();
    EXPECT_FALSE(row->IsPaused()) << "trying again";
    ASSERT_TRUE(WaitUntil(waits, 60000)) << RowText(row).toStdString();
    EXPECT_FALSE(CloseAsks(window, answers));

    const QString refusal = QStringLiteral("Please cancel the existing uploads to change this setting.");
    SlowTheStore();
    SwitchUploadTransport(window);
    EXPECT_FALSE(answers.Texts().contains(refusal)) << answers.Texts().join('\n').toStdString();
    EXPECT_TRUE(QSettings().value(CONFIG_KEY_HTTP_UPLOAD).toBool());

    // While its upload is being transferred, the transport stays as it is.
    ASSERT_TRUE(WaitUntil([&]() { return Stored(Services(), 1, "uploading"); }, 60000)) << RowText(row).toStdString();
    SwitchUploadTransport(window);
    EXPECT_TRUE(answers.Texts().contains(refusal)) << answers.Texts().join('\n').toStdString();
    EXPECT_TRUE(QSettings().value(CONFIG_KEY_HTTP_UPLOAD).toBool());
    Services().ClearFaults();

    ASSERT_TRUE(WaitUntil([&]() { return !PauseButton(row)->isEnabled(); }, 60000)) << RowText(row).toStdString();
    EXPECT_EQ(row->ProgressText(), "Stage 2 of 2: Completed");
    EXPECT_TRUE(Stored(Services(), 2, "uploaded")) << Services().StoreUploadsJson();
    QStringList others = OtherBoxes(answers);
    others.removeAll(refusal);
    EXPECT_TRUE(others.empty()) << others.join('\n').toStdString();
    Services().BlockUdt(false);
}

// A failed job's row says so in its stage text, beside "Failed" on a red bar, with the reason as its
// tool tip; the file that failed is marked the same way and the others are not. The box names the DCP
// and the cause.
TEST_F(JobRowsTest, FailedRowShowsWhatFailedAndWhy)
{
    struct Case {
        const char* name;
        std::vector<int> encrypt;
        std::function<void(const std::string&)> damage;
        QString box;
        QString stage;
        QString failedFile; // empty: none
    };
    const std::vector<Case> cases = {
        {"Corrupt", {}, DamagePicture,
         "Integrity verification failed for \"video.mxf\" in DCP \"Corrupt\"", "Stage 1 of 2: Failed", "video.mxf"},
        {"Refused", {0},
         [this](const std::string&) {
             StandIn::FaultOptions options;
             options.service = "api";
             options.pathPrefix = "/v1/signer/jobs";
             Services().Fault("unauthorized", 100000, options);
         },
         "DCP encryption failed for DCP \"Refused\": the sign-in to Orvane Account has expired or was refused: sign in "
         "again, then add the DCP again",
         "Stage 2 of 3: Failed", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Services().ClearFaults();
        QSettings().remove(CONFIG_KEY_TOKEN);
        const std::string folder = CopyPackage("smpte-plain", c.name);
        c.damage(folder);
        ModalAnswerer answers;
        MainWindow window;
        window.show();
        SignIn(window);
        ActionsDialogAnswerer dialog(c.encrypt);
        Drop(window, LocalUrls({folder}));
        ASSERT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); }, 60000));
        EXPECT_EQ(answers.Boxes()[0].text, c.box);
        AccordionProgressBar* row = JobRows(window).at(0);
        EXPECT_EQ(row->ProgressText(), c.stage);
        EXPECT_EQ(StatusOf(row), "Failed");
        EXPECT_TRUE(row->IsMarkedFailed());
        EXPECT_EQ(row->toolTip(), c.box);
        EXPECT_TRUE(PauseButton(row)->isHidden());
        for (const auto& [title, file] : FileRows(window, row)) {
            SCOPED_TRACE(title.toStdString());
            EXPECT_EQ(file->IsMarkedFailed(), title == c.failedFile);
            EXPECT_EQ(StatusOf(file) == "Failed", title == c.failedFile) << StatusOf(file).toStdString();
            if (title == c.failedFile)
                EXPECT_EQ(file->toolTip(), c.box);
        }
    }
    Services().ClearFaults();
}

// After a sign-out, the rows the same user gets back at the next sign-in look as their jobs stand:
// completed with the engine's own stage text, failed with the stage, the reason and the marked file,
// paused as paused.
TEST_F(JobRowsTest, RowsShownAgainAfterASignInLookAsTheyEnded)
{
    const std::string done = CopyPackage("smpte-plain", "Done");
    const std::string corrupt = CopyPackage("smpte-plain", "Corrupt");
    const std::string paused = CopyPackage("smpte-plain", "Held");
    DamagePicture(corrupt);
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    {
        ActionsDialogAnswerer dialog;
        Drop(window, LocalUrls({done, corrupt}));
    }
    ASSERT_TRUE(WaitUntil([&]() { return StoredJobs().empty() && Widget<QPushButton>(window, "btnSignOut")->isEnabled(); },
                          60000));
    SlowTheStore();
    {
        ActionsDialogAnswerer dialog;
        Drop(window, LocalUrls({paused}));
    }
    AccordionProgressBar* held = JobRows(window).back();
    ASSERT_TRUE(WaitUntil([&]() { return Stored(Services(), 1, "uploading"); }, 30000)) << RowText(held).toStdString();
    PauseButton(held)->click();
    ASSERT_TRUE(WaitUntil([&]() { return Widget<QPushButton>(window, "btnSignOut")->isEnabled(); }, 15000));
    Services().ClearFaults();
    ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
    const QString reason = answers.Boxes()[0].text;

    Widget<QPushButton>(window, "btnSignOut")->click();
    // The rows went with deleteLater(), which no event loop of this test's level carries out by itself.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(JobRows(window).empty());
    SignIn(window);
    const std::vector<AccordionProgressBar*> rows = JobRows(window);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->ProgressText(), "Stage 2 of 2: Completed");
    EXPECT_EQ(StatusOf(rows[0]), "100% Completed");
    EXPECT_EQ(rows[1]->ProgressText(), "Failed");
    EXPECT_EQ(StatusOf(rows[1]), "Failed");
    EXPECT_EQ(rows[1]->toolTip(), reason);
    EXPECT_TRUE(FileRows(window, rows[1]).at("video.mxf")->IsMarkedFailed());
    EXPECT_FALSE(FileRows(window, rows[1]).at("audio.mxf")->IsMarkedFailed());
    EXPECT_EQ(rows[2]->ProgressText(), "Paused");
    EXPECT_TRUE(rows[2]->IsPaused());
}

// A row added below the visible part of the list is scrolled into view.
TEST_F(JobRowsTest, NewRowIsScrolledIntoView)
{
    std::vector<std::string> packages;
    for (int i = 1; i <= 9; ++i)
        packages.push_back(CopyPackage("smpte-plain", "Film" + std::to_string(i)));
    ModalAnswerer answers;
    MainWindow window;
    window.show();
    SignIn(window);
    ActionsDialogAnswerer dialog;
    Drop(window, LocalUrls(packages));
    ASSERT_EQ(JobRows(window).size(), 9u) << answers.Texts().join('\n').toStdString();
    QWidget* viewport = Widget<QScrollArea>(window, "scrollArea")->viewport();
    AccordionProgressBar* last = JobRows(window).back();
    const QRect shown(last->mapTo(viewport, QPoint(0, 0)), last->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << shown.y() << " in " << viewport->height();
}

} // namespace
