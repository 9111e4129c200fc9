// A saved queue at start whose job can no longer be loaded: the window reports it and offers to take it
// out of the queue; Yes removes it from the stored queue for good, No keeps it for the next start. Such a job's
// in-place encryption that a crash interrupted is repaired when its package is dropped at its new path, and a
// folder that repair keeps is named once, whatever the user answers next.
#include "AccordionProgressBar.h"
#include "AppConstants.h"
#include "KilledReplacement.h"
#include "LogRecorder.h"
#include "MainWindow.h"
#include "PreviousMarkerFormat.h"
#include "WindowHarness.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <CppUtils/Uuid.h>

#include <QCoreApplication>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>

using namespace Orvane::Test;
using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
namespace fs = std::filesystem;

namespace {

// Paused jobs: the queue comes back without running anything.
constexpr std::uint32_t PAUSED_VERIFICATION = Locker::VerifyRequested | Locker::JobPaused;

class SavedQueueTest : public StandInWindowTest {
protected:
    void SetUp() override
    {
        StandInWindowTest::SetUp();
        // Signed in once: later starts sign in with the stored token and start the restored queue.
        MainWindow window;
        window.show();
        SignIn(window);
    }

    // The queue as an engine saves it: a job that still loads, then one whose folder is gone by the next start.
    static void StoreQueue(const std::string& kept, const std::string& gone, const Uuid& goneId)
    {
        std::string state;
        {
            Locker locker("");
            Locker::Job first;
            first.sourcePath = kept;
            first.flags = PAUSED_VERIFICATION;
            locker.AddJob(first);
            Locker::Job second;
            second.sourcePath = gone;
            second.flags = PAUSED_VERIFICATION;
            second.id = goneId;
            locker.AddJob(second);
            state = locker.SaveState();
        }
        QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));
        fs::remove_all(gone);
    }

    // The queue an engine saves with one in-place job of the package (whose entry carries the job's token),
    // paused unless flags are given; the job's id and token come back too.
    static std::string SavedInPlaceJob(const std::string& package, Uuid& jobId, std::string& token,
                                       std::uint32_t flags = Locker::EncryptRequested | Locker::JobPaused)
    {
        std::string state;
        {
            Locker locker("");
            Locker::Job job;
            job.sourcePath = package;
            job.flags = flags; // in place: the job gets its token
            locker.AddJob(job);
            jobId = locker.GetJobs().front().id;
            state = locker.SaveState();
        }
        boost::property_tree::ptree saved;
        std::istringstream text(state);
        boost::property_tree::read_json(text, saved);
        token = saved.get_child("jobs").front().second.get<std::string>("replaceToken", "");
        return state;
    }

    // Stands in for the encrypter of an in-place job: its work folder gets a copy of the package.
    static std::function<void(const std::string&)> CopyOf(const std::string& package)
    {
        return [package](const std::string& work) { fs::copy(package, work, fs::copy_options::recursive); };
    }

    // The saved state of a repair that waits for the package, as the engine saves it once the job has ended.
    static std::string PendingRepairState(const Uuid& jobId, const std::string& package, const std::string& token)
    {
        boost::property_tree::ptree record;
        record.put("id", jobId.ToString());
        record.put("sourcePath", package);
        record.put("replaceToken", token);
        boost::property_tree::ptree records;
        records.push_back({"", record});
        boost::property_tree::ptree root;
        root.add_child("jobs", boost::property_tree::ptree());
        root.add_child("pendingRepairs", records);
        std::ostringstream state;
        boost::property_tree::write_json(state, root);
        return state.str();
    }

    // A start of the window with the drive back tells that the package has been repaired, and nothing else.
    static void ExpectTheStartToTellTheUndoAlone(const std::string& package)
    {
        ModalAnswerer answers({QMessageBox::Ok});
        MainWindow window;
        ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
        EXPECT_EQ(answers.Boxes()[0].text.toStdString(),
                  "The interrupted in-place encryption of " + package +
                      " has been undone: the DCP is as it was before. Add the DCP again to encrypt it.");
    }

    // The package's in-place encryption killed while encrypting, under a marker of the previous format, which
    // names no mark of the work folder: a repair keeps that folder under a name of its own.
    static void KillWhileEncryptingUnderAnOldMarker(const std::string& package, const Uuid& jobId,
                                                    const std::string& token)
    {
        ASSERT_NO_FATAL_FAILURE(KillReplacement(package, jobId, token, CopyOf(package), ""));
        const fs::path path(package);
        TakeIdentitiesOut((path.parent_path() / ("." + path.filename().string() + ".vantel-replace")).string());
    }

    // That kill on a drive that then comes back at another path: the queue saved with the job at its old path is
    // stored for the next start, whose engine knows the job's token but cannot restore the job. The package at
    // its new path comes back.
    void KillWhileEncryptingAndBringTheDriveBackElsewhere(std::string& package, Uuid& jobId)
    {
        const std::string drive = Home().Path() + "/drive-before";
        fs::create_directories(drive);
        fs::rename(CopyPackage("smpte-plain"), drive + "/Film");
        std::string token;
        const std::string state =
            SavedInPlaceJob(drive + "/Film", jobId, token, Locker::VerifyRequested | Locker::EncryptRequested);
        ASSERT_NO_FATAL_FAILURE(KillWhileEncryptingUnderAnOldMarker(drive + "/Film", jobId, token));
        fs::rename(drive, Home().Path() + "/drive-after");
        package = Home().Path() + "/drive-after/Film";
        QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));
    }

    // The queue an engine of an earlier start saves with an upload job of each package, each paused once the
    // store has created its upload and the web service has heard of it: the uploads stay open at the store. The
    // ids of the uploads come back in queue order.
    std::string SavedOpenUploads(const std::vector<std::string>& packages, std::vector<std::string>& uploadIds)
    {
        // The store holds every chunk, so that no upload gets further than its start.
        StandIn::FaultOptions chunks;
        chunks.service = "chunks";
        chunks.delayMs = 60000;
        Services().Fault("delay", 1000, chunks);
        Locker locker("");
        locker.GetDralikLoginUrl();
        Services().ApproveSignIn();
        EXPECT_TRUE(locker.IsLoggedIntoDralik());
        locker.SetHttpUploadParams(true, 1);
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        for (const std::string& package : packages) {
            Locker::Job job;
            job.sourcePath = package;
            job.flags = Locker::UploadRequested;
            locker.AddJob(job);
        }
        locker.Start("Company");
        for (const Locker::Job& job : locker.GetJobs()) {
            std::string uploadId;
            const bool open = WaitUntil(
                [&]() {
                    for (const Locker::Job& now : locker.GetJobs())
                        if (now.id == job.id && now.uploadAnnounced)
                            uploadId = now.uploadId;
                    return !uploadId.empty();
                },
                60000);
            EXPECT_TRUE(open) << job.sourcePath;
            locker.Pause(job.id);
            if (open)
                uploadIds.push_back(uploadId);
        }
        Services().ClearFaults();
        return locker.SaveState();
    }
};

} // namespace

TEST_F(SavedQueueTest, JobThatCannotBeLoadedIsOfferedForRemoval)
{
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        const bool remove = answer == QMessageBox::Yes;
        SCOPED_TRACE(remove ? "Yes" : "No");
        const std::string kept = CopyPackage("smpte-plain");
        const std::string gone = CopyPackage("smpte-plain", remove ? "Removed" : "Kept");
        const Uuid goneId = Uuid::Generate();
        StoreQueue(kept, gone, goneId);
        {
            // The box comes while the window restores the queue, before it is shown.
            ModalAnswerer answers({answer});
            MainWindow window;
            ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
            const auto& box = answers.Boxes()[0];
            EXPECT_EQ(box.icon, QMessageBox::Critical);
            // The engine's report first, then the question naming the package folder.
            EXPECT_TRUE(box.text.startsWith(QStringLiteral("Unable to restore the job of DCP \"%1\": ")
                                                .arg(QString::fromStdString(fs::path(gone).filename().string()))))
                << box.text.toStdString();
            EXPECT_TRUE(box.text.contains(QStringLiteral("Remove the job of the DCP at \"%1\" from the queue?")
                                              .arg(QString::fromStdString(gone))))
                << box.text.toStdString();
        }
        // The loaded job stays stored; the other one only after No.
        const std::vector<SavedJob> saved = SavedJobs();
        ASSERT_EQ(saved.size(), remove ? 1u : 2u) << StoredJobs();
        EXPECT_EQ(saved[0].sourcePath, kept);
        EXPECT_EQ(saved[0].flags, PAUSED_VERIFICATION);
        EXPECT_EQ(StoredJobs().find(goneId.ToString()) != std::string::npos, !remove) << StoredJobs();

        // The next start asks again after No, and nothing after Yes.
        {
            ModalAnswerer answers({QMessageBox::No});
            MainWindow window;
            EXPECT_EQ(answers.Boxes().size(), remove ? 0u : 1u) << answers.Texts().join('\n').toStdString();
        }
        EXPECT_EQ(SavedJobs().size(), saved.size()) << StoredJobs();
        QSettings().remove(CONFIG_KEY_JOBS_STATUS);
    }
}

// Saved upload jobs whose folders are gone at start (their drive not connected), each removed with Yes: every
// removal reaches the stored queue however soon the window closes, also while the store holds its replies to the
// cancellations of the uploads, which still go out. With the folders back, the next start neither asks about the
// jobs nor shows them.
TEST_F(SavedQueueTest, RemovedJobsStayRemovedHoweverSoonTheWindowCloses)
{
    struct Case {
        const char* name;
        int storeHoldsMs; // how long the store holds its reply to each cancellation; 0: it answers at once
        int closeAfterMs;
    };
    const std::vector<Case> cases = {
        {"closed at once, the store answering", 0, 0},
        // Longer than the engine waits for a cancellation: each removal takes that whole wait.
        {"closed two seconds later, the store holding its replies", 5000, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> packages;
        for (const char* name : {"First", "Second", "Third"})
            packages.push_back(CopyPackage("smpte-plain", name));
        std::vector<std::string> uploadIds;
        const std::string state = SavedOpenUploads(packages, uploadIds);
        ASSERT_EQ(uploadIds.size(), packages.size()) << state;
        QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));
        const auto cancellation = [](const std::string& uploadId) { return "/api/v1/uploads/" + uploadId + "/cancel"; };
        for (const std::string& uploadId : uploadIds) {
            if (c.storeHoldsMs == 0)
                continue;
            StandIn::FaultOptions held;
            held.service = "store";
            held.pathPrefix = cancellation(uploadId);
            held.delayMs = c.storeHoldsMs;
            Services().Fault("delay", 1, held);
        }
        for (const std::string& package : packages)
            fs::rename(package, package + ".unplugged");
        LogRecorder log;
        {
            ModalAnswerer answers({QMessageBox::Yes});
            MainWindow window;
            ASSERT_EQ(answers.Boxes().size(), packages.size()) << answers.Texts().join('\n').toStdString();
            for (const std::string& package : packages) {
                const QString question = QStringLiteral("Remove the job of the DCP at \"%1\" from the queue?")
                                             .arg(QString::fromStdString(package));
                EXPECT_EQ(answers.Texts().filter(question).size(), 1) << answers.Texts().join('\n').toStdString();
            }
            ProcessEventsFor(c.closeAfterMs);
        }
        EXPECT_EQ(StoredJobs(), "");
        // The close waits for every removal, and each removal's cancellation has gone out by then: the store has
        // it (answered, or held back), or the engine gave it up within its time limit and said so.
        const std::vector<StandIn::RequestRecord> held = Services().HeldRequests();
        for (std::size_t i = 0; i < packages.size(); ++i) {
            const std::string path = cancellation(uploadIds[i]);
            const bool reached = !Services().ReceivedRequests("POST", path).empty() ||
                                 std::any_of(held.begin(), held.end(),
                                             [&](const StandIn::RequestRecord& request) { return request.path == path; });
            const std::string name = fs::path(packages[i]).filename().string();
            const bool givenUp = !log.Find("Cancelling DCP \"" + name + "\" failed: ").empty();
            EXPECT_TRUE(reached || givenUp) << "the cancellation of the upload of " << name << " was lost";
        }

        for (const std::string& package : packages)
            fs::rename(package + ".unplugged", package);
        {
            ModalAnswerer answers({QMessageBox::No});
            MainWindow window;
            window.show();
            ProcessEventsFor(100);
            EXPECT_EQ(answers.Boxes().size(), 0u) << answers.Texts().join('\n').toStdString();
            EXPECT_EQ(Widget<QWidget>(window, "wgtPageScroll")->findChildren<AccordionProgressBar*>().size(), 0);
        }
        EXPECT_EQ(StoredJobs(), "");
        Services().ClearFaults();
        QSettings().remove(CONFIG_KEY_JOBS_STATUS);
    }
}

// The window logs the saved queue as it starts, but never the token that an in-place job's repair marker
// carries: the log may leave the machine.
TEST_F(SavedQueueTest, SavedQueueIsLoggedWithoutItsSecrets)
{
    const std::string package = CopyPackage("smpte-plain");
    Uuid jobId;
    std::string token;
    const std::string state = SavedInPlaceJob(package, jobId, token);
    ASSERT_EQ(token.size(), 32u) << state;
    QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));

    LogRecorder log;
    {
        MainWindow window;
        ASSERT_EQ(SavedJobs().size(), 1u) << StoredJobs();
    }
    const auto logged = log.Find("Saved Job Status: ");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].message.find(jobId.ToString()), std::string::npos) << logged[0].message;
    for (const auto& record : log.All())
        EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
    QSettings().remove(CONFIG_KEY_JOBS_STATUS);
}

namespace {

// Every file below the folder with its bytes.
std::map<std::string, std::string> Files(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadFileBytes(entry.path().string());
    return files;
}

// The files that one set lacks, or holds with other bytes, than the other.
std::vector<std::string> Changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after)
{
    std::vector<std::string> changed;
    for (const auto& entry : before) {
        const auto now = after.find(entry.first);
        if (now == after.end() || now->second != entry.second)
            changed.push_back(entry.first);
    }
    for (const auto& entry : after)
        if (!before.count(entry.first))
            changed.push_back(entry.first);
    return changed;
}

} // namespace

// An in-place encryption killed inside its commit (the package left without its documents), and the drive
// brought back at another path: the start cannot restore the job (No keeps it in the queue). The package
// dropped at its new path is repaired before it is read and offered whole, whether or not a saved job still
// names the replacement: its marker is this user's, and no job runs it.
TEST_F(SavedQueueTest, HalfReplacedPackageDroppedAtItsNewPathIsRepaired)
{
    for (const bool jobKept : {true, false}) {
        SCOPED_TRACE(jobKept ? "the job is kept in the queue" : "no job names it");
        const std::string drive = Home().Path() + (jobKept ? "/drive-kept" : "/drive-gone");
        fs::create_directories(drive);
        const std::string package = drive + "/Film";
        fs::rename(CopyPackage("smpte-plain"), package);
        const auto original = Files(package);
        Uuid jobId;
        std::string token;
        const std::string state = SavedInPlaceJob(package, jobId, token);
        // Killed inside its commit, as the first new file is to come in: the package is left without its documents.
        ASSERT_NO_FATAL_FAILURE(KillReplacement(package, jobId, token, CopyOf(package), "in"));
        const std::string elsewhere = drive + "-elsewhere";
        fs::rename(drive, elsewhere);
        const std::string moved = elsewhere + "/Film";
        ASSERT_FALSE(fs::exists(moved + "/ASSETMAP.xml"));
        if (jobKept)
            QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));

        ModalAnswerer answers({QMessageBox::No, QMessageBox::Ok});
        MainWindow window;
        const std::size_t atStart = jobKept ? 1u : 0u;
        ASSERT_EQ(answers.Boxes().size(), atStart) << answers.Texts().join('\n').toStdString();
        window.show();
        ActionsDialogAnswerer dialog({}, false);
        Drop(window, LocalUrls({moved}));
        ProcessEventsFor(100);
        EXPECT_TRUE(dialog.Seen());
        // The user is told what the repair did, before the actions dialog.
        ASSERT_EQ(answers.Boxes().size(), atStart + 1) << answers.Texts().join('\n').toStdString();
        EXPECT_EQ(answers.Boxes()[atStart].icon, QMessageBox::Warning);
        EXPECT_EQ(answers.Boxes()[atStart].text.toStdString(),
                  "The interrupted in-place encryption of " + moved + " has been undone: the DCP is as it was before.");
        EXPECT_EQ(Changed(original, Files(moved)), std::vector<std::string>());
        // Nothing of the replacement is left beside the package either.
        for (const auto& entry : fs::directory_iterator(elsewhere))
            EXPECT_EQ(entry.path().filename(), "Film");
        QSettings().remove(CONFIG_KEY_JOBS_STATUS);
    }
}

// An in-place job killed while encrypting, under a marker of the previous format, which names no mark of the
// work folder: the restart keeps that folder under a name of its own. The restored job runs to its end; its row
// reads as completed, and a warning box (and the row's tool tip) names the folder with its size.
TEST_F(SavedQueueTest, RestoredJobWhoseRepairKeptAFolderTellsItAsItCompletes)
{
    const std::string drive = Home().Path() + "/drive-kept-folder";
    fs::create_directories(drive);
    const std::string package = drive + "/Film";
    fs::rename(CopyPackage("smpte-plain"), package);
    Uuid jobId;
    std::string token;
    const std::string state =
        SavedInPlaceJob(package, jobId, token, Locker::VerifyRequested | Locker::EncryptRequested);
    ASSERT_NO_FATAL_FAILURE(KillWhileEncryptingUnderAnOldMarker(package, jobId, token));
    QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));

    ModalAnswerer answers({QMessageBox::Ok});
    MainWindow window;
    window.show();
    ASSERT_TRUE(WaitUntil([&]() { return !answers.Boxes().empty(); }, 120000)) << "no box";
    std::string kept;
    for (const auto& entry : fs::directory_iterator(drive))
        if (entry.path().filename().string().rfind("Film.vantel-kept-", 0) == 0)
            kept = entry.path().string();
    ASSERT_FALSE(kept.empty()) << "no folder was kept";
    const auto& box = answers.Boxes().front();
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.text.startsWith(QStringLiteral("DCP \"Film\" is completed. An interrupted encryption left ") +
                                    QString::fromStdString(kept) + QStringLiteral(" (")))
        << box.text.toStdString();
    AccordionProgressBar* row = Widget<QWidget>(window, "wgtPageScroll")->findChildren<AccordionProgressBar*>().front();
    EXPECT_EQ(row->ProgressText(), QStringLiteral("Stage 2 of 2: Completed"));
    EXPECT_TRUE(row->toolTip().contains(QString::fromStdString(kept))) << row->toolTip().toStdString();
    QSettings().remove(CONFIG_KEY_JOBS_STATUS);
}

namespace {

// The folders a repair kept beside the package, each as a note names it: its path and size.
std::vector<std::string> KeptFoldersNamed(const std::string& package)
{
    std::vector<std::string> named;
    const fs::path path(package);
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().rfind(path.filename().string() + ".vantel-kept-", 0) != 0)
            continue;
        std::uint64_t bytes = 0;
        for (const auto& file : fs::recursive_directory_iterator(entry.path()))
            bytes += file.is_regular_file() ? file.file_size() : 0;
        named.push_back(entry.path().string() + " (" + Orvane::LibLocker::FailureCause::FormatSize(bytes) + ")");
    }
    return named;
}

// Holds the intake's repair once it has begun (where it logs that it repairs) and reads the intake line there.
class LineWhileRepairing {
public:
    explicit LineWhileRepairing(QWidget& window)
    {
        _log.HoldAt("The interrupted in-place encryption of job ");
        QObject::connect(&_timer, &QTimer::timeout, [this, &window]() {
            if (!_log.Held() || _log.Released())
                return;
            // The repair tells the window before it logs: what it told is taken in before the line is read.
            QCoreApplication::sendPostedEvents(&window, QEvent::MetaCall);
            line = IntakeLine(window);
            _log.Release();
        });
        _timer.start(20);
    }

    // Whether the repair was held and the line read there.
    bool LineRead() const { return _log.Released(); }
    QString line;

private:
    LogRecorder _log;
    QTimer _timer;
};

} // namespace

// The package of a job that cannot be restored, dropped at its new path: its repair keeps the work folder. The
// actions dialog is cancelled, yet a warning box names the kept folder with its size; neither a later drop nor
// the next start names it again, and the package is whole.
TEST_F(SavedQueueTest, IntakeRepairThatKeepsAFolderNamesItOnceThoughTheDialogIsCancelled)
{
    std::string package;
    Uuid jobId;
    ASSERT_NO_FATAL_FAILURE(KillWhileEncryptingAndBringTheDriveBackElsewhere(package, jobId));
    const QString restoreQuestion = QStringLiteral("Unable to restore the job of DCP \"Film\": ");
    std::vector<std::string> kept;
    {
        ModalAnswerer answers({QMessageBox::No, QMessageBox::Ok});
        MainWindow window;
        ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
        EXPECT_TRUE(answers.Boxes()[0].text.startsWith(restoreQuestion)) << answers.Boxes()[0].text.toStdString();
        window.show();
        for (int drop = 0; drop < 2; ++drop) {
            SCOPED_TRACE(drop == 0 ? "the drop that repairs" : "a later drop");
            ActionsDialogAnswerer dialog({}, false);
            Drop(window, LocalUrls({package}));
            EXPECT_TRUE(dialog.Seen());
            if (drop == 0)
                kept = KeptFoldersNamed(package);
            ASSERT_EQ(kept.size(), 1u) << "no single folder was kept";
            ASSERT_EQ(answers.Boxes().size(), 2u) << answers.Texts().join('\n').toStdString();
            EXPECT_EQ(answers.Boxes()[1].icon, QMessageBox::Warning);
            EXPECT_EQ(answers.Boxes()[1].text.toStdString(),
                      "The interrupted in-place encryption of " + package +
                          " has been undone: the DCP is as it was before. An interrupted encryption left " + kept[0] +
                          ", holding files that are not proven the encryption's: remove it once nothing in it is needed.");
        }
    }
    // The next start asks about the job again, and says nothing more.
    {
        ModalAnswerer answers({QMessageBox::No});
        MainWindow window;
        window.show();
        ProcessEventsFor(100);
        ASSERT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
        EXPECT_TRUE(answers.Boxes()[0].text.startsWith(restoreQuestion)) << answers.Boxes()[0].text.toStdString();
    }
    EXPECT_EQ(StoredJobs().find("vantel-kept"), std::string::npos) << StoredJobs();
    EXPECT_EQ(KeptFoldersNamed(package), kept);
    EXPECT_EQ(Changed(Files(SharedPath("fixtures/dcp/smpte-plain")), Files(package)), std::vector<std::string>());
    EXPECT_TRUE(Orvane::LibLocker::InPlaceReplacement::FindMarker(package).empty());
    QSettings().remove(CONFIG_KEY_JOBS_STATUS);
}

// While the intake repairs a package (a whole feature on a slow drive takes minutes) its line says so.
TEST_F(SavedQueueTest, IntakeLineSaysThatThePackageIsRepaired)
{
    std::string package;
    Uuid jobId;
    ASSERT_NO_FATAL_FAILURE(KillWhileEncryptingAndBringTheDriveBackElsewhere(package, jobId));
    ModalAnswerer answers({QMessageBox::No, QMessageBox::Ok});
    MainWindow window;
    window.show();
    LineWhileRepairing repair(window);
    ActionsDialogAnswerer dialog({}, false);
    Drop(window, LocalUrls({package}));
    ASSERT_TRUE(repair.LineRead()) << "the package was not repaired";
    EXPECT_EQ(repair.line.toStdString(), "Repairing DCP \"Film\"...");
    EXPECT_TRUE(dialog.Seen());
    EXPECT_EQ(IntakeLine(window).toStdString(), "");
    QSettings().remove(CONFIG_KEY_JOBS_STATUS);
}

// The package of a job that failed inside its in-place commit (its drive gone), with the drive still away when
// the program starts again: the start says that the package waits for its drive, once; the start that finds it
// back repairs it and says so, signed in or not, and a repair alone starts no sign-in. The token that the stored
// repair carries never reaches the log.
TEST_F(SavedQueueTest, RepairThatWaitsForItsPackageIsToldAsItStands)
{
    const std::string package = CopyPackage("smpte-plain");
    const auto original = Files(package);
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    ASSERT_NO_FATAL_FAILURE(KillReplacement(package, jobId, token, CopyOf(package), "in"));
    QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(PendingRepairState(jobId, package, token)));
    // The drive unplugged: the folder that holds the package, and the private entries beside it, are gone.
    const std::string drive = fs::path(package).parent_path().string();
    fs::rename(drive, drive + ".unplugged");
    LogRecorder log;
    for (const std::size_t boxes : {1u, 0u}) {
        if (boxes == 0)
            QSettings().remove(CONFIG_KEY_TOKEN);
        ModalAnswerer answers({QMessageBox::Ok});
        MainWindow window;
        ASSERT_EQ(answers.Boxes().size(), boxes) << answers.Texts().join('\n').toStdString();
        if (boxes != 0) {
            EXPECT_EQ(answers.Boxes()[0].icon, QMessageBox::Warning);
            EXPECT_EQ(answers.Boxes()[0].text.toStdString(),
                      "The in-place encryption of " + package +
                          " was interrupted, and the folder cannot be reached now (No such file or directory). Connect "
                          "its drive again, then add the DCP again: it is repaired before it is read.");
        }
    }
    fs::rename(drive + ".unplugged", drive);
    ExpectTheStartToTellTheUndoAlone(package);
    EXPECT_EQ(Changed(original, Files(package)), std::vector<std::string>());
    EXPECT_TRUE(Orvane::LibLocker::InPlaceReplacement::FindMarker(package).empty());
    EXPECT_EQ(StoredJobs(), "");
    EXPECT_EQ(Browser().SignInPages().size(), 1u); // the fixture's own sign-in
    for (const auto& record : log.All())
        EXPECT_EQ(record.message.find(token), std::string::npos) << record.message;
}

// The start told that the package waits for its drive, and the program ended with that box still open (the queue
// had been stored with the note, before the box): the next start, which finds the drive back and repairs the
// package, tells that outcome alone.
TEST_F(SavedQueueTest, BoxLeftOpenAtAStartIsNotJoinedToTheNextOutcome)
{
    const std::string package = CopyPackage("smpte-plain");
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    ASSERT_NO_FATAL_FAILURE(KillReplacement(package, jobId, token, CopyOf(package), "in"));
    const std::string drive = fs::path(package).parent_path().string();
    fs::rename(drive, drive + ".unplugged");
    std::string left;
    {
        // What the window stores as it starts, before it shows the notes.
        Locker locker("");
        locker.SetProgressFunction([](Locker::ProgressInfo) {});
        locker.LoadState(PendingRepairState(jobId, package, token));
        left = locker.SaveState();
    }
    ASSERT_NE(left.find("cannot be reached now"), std::string::npos) << left;
    QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(left));
    fs::rename(drive + ".unplugged", drive);
    ExpectTheStartToTellTheUndoAlone(package);
    EXPECT_EQ(StoredJobs(), "");
}
