// A saved queue at start whose job can no longer be loaded: the window reports it and offers to take it
// out of the queue; Yes removes it from the stored queue for good, No keeps it for the next start. Such a job's
// in-place encryption that a crash interrupted is repaired when its package is dropped at its new path.
#include "AccordionProgressBar.h"
#include "AppConstants.h"
#include "LogRecorder.h"
#include "MainWindow.h"
#include "WindowHarness.h"

#include <LibLocker/Locker.h>

#include "files/InPlaceReplacement.h"

#include <CppUtils/Uuid.h>

#include <QMessageBox>
#include <QSettings>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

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
// dropped at its new path is repaired before it is read and offered whole; once no saved job names the
// replacement, a drop is refused with a box that names its marker and the folder of the originals.
TEST_F(SavedQueueTest, HalfReplacedPackageDroppedAtItsNewPathIsRepairedOrNamed)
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
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            Orvane::LibLocker::InPlaceReplacement replacement(package, jobId, token);
            replacement.Prepare();
            fs::copy(package, replacement.WorkDir(), fs::copy_options::recursive);
            replacement.SetMoveHook([](const std::string& phase, const std::string&) {
                if (phase == "in")
                    raise(SIGKILL);
            });
            replacement.Commit();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        const std::string elsewhere = drive + "-elsewhere";
        fs::rename(drive, elsewhere);
        const std::string moved = elsewhere + "/Film";
        ASSERT_FALSE(fs::exists(moved + "/ASSETMAP.xml"));
        if (jobKept)
            QSettings().setValue(CONFIG_KEY_JOBS_STATUS, QString::fromStdString(state));

        ModalAnswerer answers({QMessageBox::No, QMessageBox::Ok});
        MainWindow window;
        ASSERT_EQ(answers.Boxes().size(), jobKept ? 1u : 0u) << answers.Texts().join('\n').toStdString();
        window.show();
        ActionsDialogAnswerer dialog({}, false);
        Drop(window, LocalUrls({moved}));
        ProcessEventsFor(100);
        if (jobKept) {
            EXPECT_TRUE(dialog.Seen());
            EXPECT_EQ(answers.Boxes().size(), 1u) << answers.Texts().join('\n').toStdString();
            EXPECT_EQ(Changed(original, Files(moved)), std::vector<std::string>());
            EXPECT_TRUE(Orvane::LibLocker::InPlaceReplacement::FindMarker(moved).empty());
        } else {
            EXPECT_FALSE(dialog.Seen());
            ASSERT_EQ(answers.Boxes().size(), 1u);
            const QString box = answers.Boxes().back().text;
            EXPECT_TRUE(box.startsWith(QStringLiteral("Failed to read DCP from %1: ").arg(QString::fromStdString(moved))))
                << box.toStdString();
            EXPECT_TRUE(box.contains(QString::fromStdString(elsewhere + "/.Film.vantel-replace records it")))
                << box.toStdString();
            EXPECT_TRUE(box.contains(QString::fromStdString(elsewhere + "/.Film.vantel-original"))) << box.toStdString();
        }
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
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        Orvane::LibLocker::InPlaceReplacement replacement(package, jobId, token);
        replacement.Prepare();
        fs::copy(package, replacement.WorkDir(), fs::copy_options::recursive);
        raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The marker as the previous version wrote it, which made no mark in the work folder.
    const std::string marker = drive + "/.Film.vantel-replace";
    boost::property_tree::ptree written;
    boost::property_tree::read_json(marker, written);
    fs::remove(drive + "/.Film.vantel-encrypted/" + written.get<std::string>("workMark"));
    for (const char* key : {"identities", "workFolder", "originalsFolder", "stamps", "contents", "workMark"})
        written.erase(key);
    boost::property_tree::write_json(marker, written);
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
