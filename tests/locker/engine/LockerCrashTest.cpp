// A process killed (SIGKILL) in the middle of an encryption, and the engine of the next start that loads the
// queue the window had saved: it finishes the work whole and leaves nothing of the killed run behind.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

bool IsRewrapReport(const Report& report)
{
    return report.status == Locker::Encrypting && !Orvane::Test::IsStageReport(report) && report.progress > 0 &&
           report.progress < 50;
}

class LockerCrashTest : public LockerFixture {
protected:
    std::string Package(const std::string& name) { return Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", name); }

    // Runs the job in a child process whose progress function saves the queue as the window does (as the
    // queue starts and on every change of the reported status) and which dies by SIGKILL at the first report
    // that killAt accepts, before saving on it. Returns the text saved last.
    std::string RunUntilKilled(const Locker::Job& job, const std::function<bool(const Report&)>& killAt)
    {
        const std::string savedPath = temp / "saved-state.json";
        fs::remove(savedPath);
        const pid_t child = fork();
        if (child == -1)
            throw std::runtime_error("fork failed");
        if (child == 0) {
            try {
                auto locker = MakeLocker();
                Locker* engine = locker.get();
                const auto save = [engine, savedPath] {
                    std::ofstream(savedPath + ".tmp") << engine->SaveState();
                    fs::rename(savedPath + ".tmp", savedPath);
                };
                int lastStatus = -1;
                locker->SetProgressFunction([&](Report report) {
                    if (killAt(report))
                        raise(SIGKILL);
                    if (report.status != lastStatus) {
                        lastStatus = report.status;
                        save();
                    }
                });
                locker->AddJob(job);
                save();
                locker->Start("Company");
                std::this_thread::sleep_for(std::chrono::minutes(5));
            } catch (...) {
            }
            _exit(1);
        }
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
        return Orvane::Test::ReadFileText(savedPath);
    }
};

} // namespace

// Killed during the re-wrap into a destination: the next start's run leaves no staging folder and delivers a
// package the independent checker takes whole; a run that stops instead removes the folders the killed run
// had made for the job.
TEST_F(LockerCrashTest, EncryptionKilledDuringTheRewrapIntoADestinationLeavesNothingBehind)
{
    for (const bool stopNextRun : {false, true}) {
        SCOPED_TRACE(stopNextRun ? "the next run stops" : "the next run completes");
        const std::string name = stopNextRun ? "stopped" : "completed";
        const std::string holder = temp / ("out-" + name);
        const std::string destination = holder + "/package";
        const auto job = MakeJob(Package("package-" + name), 0x05, destination);
        const std::string saved = RunUntilKilled(job, [&](const Report& report) {
            return report.jobId == job.id && IsRewrapReport(report);
        });
        ASSERT_FALSE(saved.empty());
        ASSERT_EQ(Orvane::Test::HiddenEntries(destination).size(), 1u) << "the killed run left no staging folder";

        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        if (!stopNextRun) {
            RunQueue(*locker);
            EXPECT_EQ(locker->GetJobs().front().flags, 0x0au);
            EXPECT_TRUE(Orvane::Test::HiddenEntries(destination).empty());
            EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(destination));
            EXPECT_EQ(Orvane::Test::DcpCheckErrors(destination), std::vector<std::string>());
            continue;
        }
        // The worker waits inside its first re-wrap report until the stop has been asked for.
        std::promise<void> reached;
        std::atomic<bool> stopAsked{false};
        std::atomic<bool> armed{true};
        progress.SetAction([&](const Report& report) {
            if (report.jobId != job.id || !IsRewrapReport(report) || !armed.exchange(false))
                return;
            reached.set_value();
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!stopAsked && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        locker->Start("Company");
        ASSERT_EQ(reached.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        locker->Stop();
        stopAsked = true;
        locker.reset(); // waits for the worker
        progress.SetAction(nullptr);
        EXPECT_FALSE(fs::exists(holder)) << "the folders made for the job stayed";
    }
}

// Killed right after the encrypted files took the source's place, before the queue was saved with the job
// marked encrypted: every later load, however many come before the queue is saved, finds the job encrypted;
// the originals go once the queue has started.
TEST_F(LockerCrashTest, CompletedInPlaceEncryptionIsRecognisedByEveryLoadUntilTheQueueStarts)
{
    const std::string source = Package("package");
    const auto job = MakeJob(source, 0x05);
    const std::string saved = RunUntilKilled(job, [&](const Report& report) {
        return report.jobId == job.id && report.status == Locker::Encrypted;
    });
    ASSERT_NE(saved.find("\"flags\": \"6\""), std::string::npos) << saved;
    ASSERT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));

    for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        auto locker = MakeLocker();
        locker->LoadState(saved);
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x0au);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(source));
    }
    EXPECT_FALSE(Orvane::Test::HiddenEntries(temp.Path()).empty()) << "the originals went before the queue was saved";

    auto locker = MakeLocker();
    locker->LoadState(saved);
    RunQueue(*locker);
    EXPECT_EQ(locker->GetJobs().front().flags, 0x0au);
    EXPECT_TRUE(Orvane::Test::HiddenEntries(temp.Path()).empty());
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(source), std::vector<std::string>());
}
