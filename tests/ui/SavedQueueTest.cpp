// A saved queue at start whose job can no longer be loaded: the window reports it and offers to take it
// out of the queue; Yes removes it from the stored queue for good, No keeps it for the next start.
#include "AppConstants.h"
#include "MainWindow.h"
#include "WindowHarness.h"

#include <LibLocker/Locker.h>

#include <CppUtils/Uuid.h>

#include <QMessageBox>
#include <QSettings>

#include <filesystem>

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
