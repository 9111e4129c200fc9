// A process killed (SIGKILL) in the middle of an encryption or of an upload's set-up, and the engine of the next
// start that loads the queue the window had saved: it finishes the work whole and leaves nothing of the killed
// run behind.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"
#include "support/StoreUploadCheck.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::IsRewrapReport;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

class LockerCrashTest : public LockerFixture {};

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
        const std::string saved = RunUntilKilled(job, [&](Locker&, const Report& report) {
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
    const std::string saved = RunUntilKilled(job, [&](Locker&, const Report& report) {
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

// Killed after the store created the upload and before the web service accepted its announcement: the next
// start announces that upload and completes it, so the store keeps no upload open that the service was not
// told of, and the service hears of the one upload that completes, once.
TEST_F(LockerCrashTest, UploadKilledBeforeItsAnnouncementIsAnsweredIsAnnouncedAndCompletedOnResume)
{
    using Orvane::Test::StandIn;
    const auto announcing = [](const StandIn::RequestRecord& request) {
        return request.method == "POST" && request.path == "/v1/dcp/uploads";
    };
    std::size_t announcementsBefore = 0;
    struct Case {
        const char* name;
        const char* fault;  // armed on the announcement; empty: none
        int status;         // server_error only
        int delayMs;        // delay only
        // In the child, at each report (before it is saved); or asked from here.
        std::function<bool(Locker&, const Report&)> killAt;
        std::function<bool()> killWhen;
    };
    const std::vector<Case> cases = {
        Case{"the announcement held", "delay", 0, 600000, nullptr,
             [&] {
                 const auto held = standIn.HeldRequests();
                 return std::any_of(held.begin(), held.end(), announcing);
             }},
        Case{"the announcement refused while it may pass", "server_error", 503, 0, nullptr,
             [&] {
                 const auto requests = standIn.ReceivedRequests();
                 return std::any_of(requests.begin(), requests.end(), [&](const StandIn::RequestRecord& request) {
                     return announcing(request) && request.status == 503;
                 });
             }},
        // At the first report after the window saved the queue with the new upload's id, while the web service
        // has not heard of it.
        Case{"the upload just created", "", 0, 0,
             [&, asked = false](Locker& engine, const Report& report) mutable {
                 if (asked || report.status != Locker::Uploading || engine.GetJobs().front().uploadId.empty())
                     return false;
                 asked = true;
                 return standIn.ReceivedAnnouncements().size() == announcementsBefore;
             },
             nullptr},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        const std::set<std::string> uploadsBefore = Orvane::Test::StoreUploadIds(standIn);
        announcementsBefore = standIn.ReceivedAnnouncements().size();
        if (*c.fault) {
            StandIn::FaultOptions options;
            options.service = "api";
            options.pathPrefix = "/v1/dcp/uploads";
            options.status = c.status;
            options.delayMs = c.delayMs;
            standIn.Fault(c.fault, 100000, options);
        }
        const auto job = MakeJob(Package("package-" + std::to_string(++row)), 0x10);
        const std::string saved = RunUntilKilled(job, c.killAt, c.killWhen, [](Locker& engine) {
            // Retries that wait long enough to be killed in.
            auto timing = Orvane::Test::FastTiming();
            timing.retryPause = timing.maxRetryPause = std::chrono::minutes(1);
            timing.stopCheckInterval = std::chrono::milliseconds(50);
            engine.SetUploadTiming(timing);
        });
        standIn.ClearFaults();
        ASSERT_FALSE(saved.empty()) << "the killed run saved no pending job";
        const std::set<std::string> created = Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore);
        ASSERT_EQ(created.size(), 1u) << "the killed run made no upload";
        const std::string uploadId = *created.begin();

        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        EXPECT_EQ(locker->GetJobs().front().uploadId, uploadId) << "the saved queue lacks the store's upload";
        RunQueue(*locker);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x20u);
        EXPECT_EQ(locker->GetJobs().front().uploadId, uploadId);
        EXPECT_TRUE(locker->GetJobs().front().uploadAnnounced);
        EXPECT_EQ(locker->SaveState(), "");

        // One upload completed at the store, none left open, and one announcement, for it.
        EXPECT_EQ(Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore), std::set<std::string>{uploadId});
        Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, uploadId);
        EXPECT_TRUE(Orvane::Test::StoreUploadIds(standIn, true).empty()) << "an upload stays open at the store";
        EXPECT_EQ(Orvane::Test::AnnouncementsSince(standIn, announcementsBefore), std::vector<std::string>{uploadId});
    }
}
