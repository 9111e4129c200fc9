// Pause, resume, cancel, stop and destruction while a stage runs: each returns within seconds, the job
// stops at its next report, and it starts again as the engine promises.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StoreUploadCheck.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <thread>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::LibLocker::OrvaneStoreClient;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;
using Clock = std::chrono::steady_clock;

namespace {

// Generous for a loaded machine running sanitized tests; a join of a busy worker would take far longer.
constexpr auto PROMPT = std::chrono::seconds(10);
// Signing that never finishes while it is set.
constexpr int ENDLESS_SIGNING = 1000000;

bool IsAssetReport(const Report& report) { return !Orvane::Test::IsStageReport(report) && report.status <= 7; }

// How a test ends the job's run: Pause, RemoveJob, or Stop with the engine then destroyed (the window's close).
enum class Halt { Pause, Cancel, Close };

class LockerStopTest : public LockerFixture {
protected:
    // Blocks the worker inside the first report that matches until `done` holds, after telling the test.
    // Returns a future that is ready once that report arrived.
    std::future<void> HoldAt(std::function<bool(const Report&)> match, std::function<bool()> done)
    {
        auto reached = std::make_shared<std::promise<void>>();
        auto armed = std::make_shared<std::atomic<bool>>(true);
        progress.SetAction([match, done, reached, armed](const Report& report) {
            if (!match(report) || !armed->exchange(false))
                return;
            reached->set_value();
            const auto until = Clock::now() + std::chrono::seconds(60);
            while (!done() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        return reached->get_future();
    }

    static Locker::Job JobOf(Locker& locker, const Uuid& jobId)
    {
        for (const auto& job : locker.GetJobs())
            if (job.id == jobId)
                return job;
        throw std::runtime_error("job not queued");
    }
    static std::uint32_t FlagsOf(Locker& locker, const Uuid& jobId) { return JobOf(locker, jobId).flags; }

    // Ends the job's run as `halt` says, expecting the call to return within PROMPT. A close stops the engine,
    // expects the job's flags to be `closedFlags` and destroys it; after a pause or a cancel the worker has let go
    // of the job and the queue has finished. False once the engine is gone (nothing more to look at).
    bool HaltPromptly(std::unique_ptr<Locker>& locker, Halt halt, const Uuid& jobId, std::uint32_t closedFlags)
    {
        const auto start = Clock::now();
        if (halt == Halt::Close) {
            locker->Stop();
            EXPECT_TRUE(Eventually([&] { return locker->GetJobStatus() == Locker::None; }));
            EXPECT_EQ(FlagsOf(*locker, jobId), closedFlags);
            locker.reset();
            EXPECT_LT(Clock::now() - start, PROMPT);
            return false;
        }
        if (halt == Halt::Pause)
            locker->Pause(jobId);
        else
            locker->RemoveJob(jobId);
        EXPECT_LT(Clock::now() - start, PROMPT);
        EXPECT_EQ(locker->GetJobStatus(), Locker::None) << "the worker still acts for the job";
        EXPECT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
        return true;
    }

    static Orvane::Test::StandIn::FaultOptions AccountToken()
    {
        Orvane::Test::StandIn::FaultOptions options;
        options.service = "account";
        options.pathPrefix = "/oauth/token";
        return options;
    }

    // Starts the queue with the account service failing every renewal and a minute's wait before the renewal
    // asks again; returns once the first renewal has failed.
    void StartWithTheRenewalWaitingAMinute(Locker& locker)
    {
        locker.SetEncryptionTiming(EncryptionTiming(std::chrono::seconds(60)));
        const std::size_t before = standIn.ReceivedRequests("POST", "/oauth/token").size();
        standIn.Fault("server_error", 1000, AccountToken());
        locker.Start("Company");
        const auto until = Clock::now() + PROMPT;
        while (standIn.ReceivedRequests("POST", "/oauth/token").size() == before && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(standIn.ReceivedRequests("POST", "/oauth/token").size(), before);
    }

    std::size_t TokenRequests() { return standIn.ReceivedRequests("POST", "/oauth/token").size(); }
    std::size_t HeldTokenRequests()
    {
        const auto held = standIn.HeldRequests();
        return static_cast<std::size_t>(std::count_if(held.begin(), held.end(), [](const auto& request) {
            return request.method == "POST" && request.path == "/oauth/token";
        }));
    }
    // Every request the services received or hold now.
    std::size_t AllRequests() { return standIn.ReceivedRequests().size() + standIn.HeldRequests().size(); }
    std::size_t UdtEndpointRequests() { return standIn.ReceivedRequests("GET", "/api/v1/udt-endpoint").size(); }
    bool Holds(const std::string& service, const std::string& path)
    {
        const auto held = standIn.HeldRequests();
        return std::any_of(held.begin(), held.end(), [&](const Orvane::Test::StandIn::RequestRecord& request) {
            return request.service == service && request.path.rfind(path, 0) == 0;
        });
    }
    // The store has given the upload up: an asset cancelled, none still expecting bytes.
    void ExpectCancelledAtTheStore(const std::string& uploadId)
    {
        ASSERT_FALSE(uploadId.empty());
        const auto stored = Orvane::Test::StoredAssets(standIn, uploadId);
        ASSERT_FALSE(stored.empty());
        EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "cancelled"; }));
        EXPECT_FALSE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "uploading"; }));
    }

    // The account service meets every token request with the fault from the moment the job's encryption starts
    // (after the run's own check has renewed the sign-in).
    void FaultTheRenewalsFromTheEncryptionOn(const Uuid& jobId, const std::string& fault, int delayMs = 0)
    {
        auto armed = std::make_shared<std::atomic<bool>>(false);
        progress.SetAction([this, jobId, fault, delayMs, armed](const Report& report) {
            if (report.jobId != jobId || report.status != Locker::Encrypting || armed->exchange(true))
                return;
            auto options = AccountToken();
            options.delayMs = delayMs;
            standIn.Fault(fault, 1000, options);
        });
    }

    static bool Eventually(const std::function<bool()>& condition)
    {
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (!condition() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    // The index of the first report of the job with that status after `from`, or the report count.
    std::size_t IndexOf(const Uuid& jobId, Locker::JobStatus status, std::size_t from = 0) const
    {
        const auto reports = progress.Reports();
        for (std::size_t i = from; i < reports.size(); ++i)
            if (reports[i].jobId == jobId && reports[i].status == status)
                return i;
        return reports.size();
    }
};

struct PauseCase {
    const char* name;
    std::uint32_t flags;
    std::uint32_t pausedFlags;
    bool destination;
    bool endlessSigning;
    Locker::JobStatus stage;
    std::function<bool(const Report&)> during;
};

void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class LockerPauseTest : public LockerStopTest, public ::testing::WithParamInterface<PauseCase> {};

} // namespace

TEST_P(LockerPauseTest, PauseReturnsPromptlyAndResumeStartsTheStageAgain)
{
    const PauseCase& c = GetParam();
    auto locker = MakeLocker();
    const std::string destination = c.destination ? temp / "out/package" : "";
    const auto job = MakeJob(Package("package"), c.flags, destination);
    locker->AddJob(job);
    if (c.endlessSigning)
        standIn.SetSigningPendingPolls(ENDLESS_SIGNING);
    Locker* engine = locker.get();
    auto reached = HoldAt([&](const Report& r) { return r.jobId == job.id && r.status == c.stage && c.during(r); },
                          [engine, &job] { return (FlagsOf(*engine, job.id) & Locker::JobPaused) != 0; });
    locker->Start("Company");
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(120)), std::future_status::ready);

    const auto start = Clock::now();
    locker->Pause(job.id);
    EXPECT_LT(Clock::now() - start, PROMPT);
    ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));

    // Paused is the job's last report; the job keeps its requests and waits, with no output left behind.
    const auto reports = ReportsOf(job.id);
    EXPECT_EQ(reports.back().status, Locker::Paused);
    EXPECT_EQ(reports.back().text, "Paused");
    EXPECT_EQ(FlagsOf(*locker, job.id), c.pausedFlags);
    if (c.destination)
        EXPECT_FALSE(fs::exists(destination));
    const std::string uploadId = JobOf(*locker, job.id).uploadId;
    EXPECT_EQ(uploadId.empty(), c.stage != Locker::Uploading);

    // Resumed, the stage starts again from its beginning (an upload resumes its upload) and completes.
    if (c.endlessSigning)
        standIn.SetSigningPendingPolls(-1);
    const std::size_t before = progress.Count();
    locker->Resume(job.id);
    ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished, std::chrono::seconds(120), before));
    const auto after = progress.Reports();
    std::vector<Report> resumed(after.begin() + static_cast<std::ptrdiff_t>(before), after.end());
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front().status, c.stage);
    EXPECT_EQ(resumed.front().progress, 0);
    EXPECT_TRUE(Orvane::Test::IsStageReport(resumed.front()));
    EXPECT_TRUE(std::any_of(resumed.begin(), resumed.end(), [](const Report& r) { return r.status == Locker::Completed; }));
    EXPECT_EQ(FlagsOf(*locker, job.id), (c.flags & 0x15) << 1);
    if (c.stage == Locker::Uploading) {
        EXPECT_EQ(JobOf(*locker, job.id).uploadId, uploadId);
        EXPECT_FALSE(std::any_of(resumed.begin(), resumed.end(),
                                 [](const Report& r) { return r.status == Locker::UploadStarted; }));
        Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, uploadId);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stages, LockerPauseTest,
    ::testing::Values(
        PauseCase{"Hashing", 0x01, 0x41, false, false, Locker::Verifying,
                  [](const Report& r) { return IsAssetReport(r) && r.progress > 0 && r.progress < 100; }},
        PauseCase{"Rewrap", 0x05, 0x46, true, false, Locker::Encrypting,
                  [](const Report& r) { return IsAssetReport(r) && r.progress > 0 && r.progress < 50; }},
        PauseCase{"SigningWait", 0x04, 0x44, true, true, Locker::Encrypting,
                  [](const Report& r) { return IsAssetReport(r) && r.progress == -1; }},
        PauseCase{"Upload", 0x10, 0x50, false, false, Locker::Uploading,
                  [](const Report& r) { return IsAssetReport(r) && r.progress > 0 && r.progress < 100; }}),
    [](const ::testing::TestParamInfo<PauseCase>& info) { return std::string(info.param.name); });

TEST_F(LockerStopTest, CancelDuringTheUploadCancelsItAtTheStore)
{
    auto locker = MakeLocker();
    const auto job = MakeJob(Package("package"), 0x10);
    const auto waiting = MakeJob(Package("waiting"), 0x10);
    locker->AddJob(job);
    locker->AddJob(waiting);
    Locker* engine = locker.get();
    auto reached = HoldAt(
        [&](const Report& r) { return r.jobId == job.id && IsAssetReport(r) && r.progress > 0 && r.progress < 100; },
        [engine, &job] { return FlagsOf(*engine, job.id) == Locker::JobCancelled; });
    locker->Start("Company");
    ASSERT_EQ(reached.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    const auto start = Clock::now();
    locker->RemoveJob(job.id);
    EXPECT_LT(Clock::now() - start, PROMPT);
    ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));

    const auto reports = ReportsOf(job.id);
    EXPECT_EQ(reports.back().status, Locker::Cancelled);
    EXPECT_EQ(reports.back().text, "Cancelled");
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x100u);
    const std::string uploadId = locker->GetJobs().front().uploadId;
    ASSERT_FALSE(uploadId.empty());
    const auto stored = Orvane::Test::StoredAssets(standIn, uploadId);
    ASSERT_FALSE(stored.empty());
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "cancelled"; }));
    EXPECT_FALSE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "uploading"; }));
    // The queue went on with the next job.
    EXPECT_EQ(FlagsOf(*locker, waiting.id), 0x20u);
}

// Closed as the window closes (Stop, then the engine destroyed, the queue not saved after the stop) while the
// web service does not answer the new upload's announcement: the stop gives that upload up at the store, or
// tries to, while the queue saved last still names it as not announced. The next start from that queue completes
// the job with one upload, whatever the store did with the first, and leaves none open.
TEST_F(LockerStopTest, CloseWhileTheAnnouncementIsRetriedCompletesTheUploadAtTheNextStart)
{
    using Orvane::Test::StandIn;
    struct Case {
        const char* name;
        bool cancelLost;         // the close's cancel gets no reply and does not reach the store
        const char* storeReason; // the store gives the first upload up with this reason before the next start
    };
    int row = 0;
    for (const Case& c : {
             Case{"the close's cancel reached the store", false, ""},
             Case{"the close's cancel was lost and the store gave the upload up", true, "upload timed-out"},
             Case{"the close's cancel was lost and lands just before the next start", true, "cancelled by user"},
         }) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        const std::set<std::string> uploadsBefore = Orvane::Test::StoreUploadIds(standIn);
        const std::size_t announcementsBefore = standIn.ReceivedAnnouncements().size();
        const std::size_t refusedBefore = standIn.ReceivedRequests("POST", "/v1/dcp/uploads").size();
        StandIn::FaultOptions announcement;
        announcement.service = "api";
        announcement.pathPrefix = "/v1/dcp/uploads";
        announcement.status = 503;
        standIn.Fault("server_error", 100000, announcement);

        auto locker = MakeLocker();
        // Retries that wait long enough to be closed in, a stop seen at once.
        auto timing = Orvane::Test::FastTiming();
        timing.retryPause = timing.maxRetryPause = std::chrono::minutes(1);
        timing.stopCheckInterval = std::chrono::milliseconds(50);
        locker->SetUploadTiming(timing);
        const auto job = MakeJob(Package("package-" + std::to_string(++row)), 0x10);
        locker->AddJob(job);
        // The window saves the queue as it starts and on every change of the reported status.
        Locker* engine = locker.get();
        std::string saved = engine->SaveState();
        int lastStatus = -1;
        progress.SetAction([&, engine](const Report& report) {
            if (report.status != lastStatus) {
                lastStatus = report.status;
                saved = engine->SaveState();
            }
        });
        locker->Start("Company");
        const auto until = Clock::now() + std::chrono::seconds(120);
        while (standIn.ReceivedRequests("POST", "/v1/dcp/uploads").size() == refusedBefore && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::string firstUpload = JobOf(*locker, job.id).uploadId;
        ASSERT_FALSE(firstUpload.empty()) << "no announcement was refused";
        if (c.cancelLost) {
            StandIn::FaultOptions cancel;
            cancel.service = "store";
            cancel.pathPrefix = "/api/v1/uploads/" + firstUpload + "/cancel";
            standIn.Fault("drop", 100, cancel);
        }
        locker->Stop();
        locker.reset();
        progress.SetAction(nullptr);
        standIn.ClearFaults();
        if (*c.storeReason)
            standIn.CancelStoreUpload(firstUpload, c.storeReason);

        progress.Clear();
        locker = MakeLocker();
        locker->LoadState(saved);
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        EXPECT_EQ(locker->GetJobs().front().uploadId, firstUpload);
        EXPECT_FALSE(locker->GetJobs().front().uploadAnnounced);
        RunQueue(*locker);
        const auto reports = ReportsOf(job.id);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().status, Locker::Completed) << reports.back().text;
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x20u);
        const std::string upload = JobOf(*locker, job.id).uploadId;
        EXPECT_NE(upload, firstUpload);
        EXPECT_TRUE(JobOf(*locker, job.id).uploadAnnounced);
        EXPECT_EQ(locker->SaveState(), "");

        // The first upload is given up, the second holds the package and was the one announced; none is open.
        EXPECT_EQ(Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore),
                  (std::set<std::string>{firstUpload, upload}));
        Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, upload);
        EXPECT_TRUE(Orvane::Test::StoreUploadIds(standIn, true).empty()) << "an upload stays open at the store";
        EXPECT_EQ(Orvane::Test::AnnouncementsSince(standIn, announcementsBefore), std::vector<std::string>{upload});
    }
}

TEST_F(LockerStopTest, DestructionDuringASigningWaitReturnsPromptly)
{
    const std::string destination = temp / "out/package";
    auto locker = MakeLocker();
    const auto job = MakeJob(Package("package"), 0x04, destination);
    locker->AddJob(job);
    standIn.SetSigningPendingPolls(ENDLESS_SIGNING);
    locker->Start("Company");
    ASSERT_TRUE(progress.WaitFor([&](const Report& r) { return r.status == Locker::Encrypting && r.progress == -1; }));
    const auto start = Clock::now();
    locker.reset();
    EXPECT_LT(Clock::now() - start, PROMPT);
    EXPECT_FALSE(fs::exists(destination));
}

// The renewal of the sign-in waits before it asks a failing account service again. A stop ends that wait at once,
// as a stop and not as a failure of the service; the next run waits to ask again as before.
TEST_F(LockerStopTest, StopEndsARenewalWaitingToAskAgainAndTheNextRunWaitsAgain)
{
    auto locker = MakeLocker();
    const auto job = MakeJob(Package("package"), 0x04, temp / "out/package");
    locker->AddJob(job);
    ASSERT_NO_FATAL_FAILURE(StartWithTheRenewalWaitingAMinute(*locker));

    const auto start = Clock::now();
    locker->Stop();
    standIn.ClearFaults();
    // One fault that passes in the next run, asked again after the fixture's short wait.
    standIn.Fault("server_error", 1, AccountToken());
    locker->SetEncryptionTiming(EncryptionTiming());
    RunQueue(*locker);
    EXPECT_LT(Clock::now() - start, PROMPT);
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x08u);
    for (const auto& report : progress.Reports())
        EXPECT_NE(report.status, Locker::ServiceError) << report.text;
}

// The same wait in a closing window's engine: its destruction does not sit it out.
TEST_F(LockerStopTest, DestructionDuringARenewalWaitingToAskAgainReturnsPromptly)
{
    auto locker = MakeLocker();
    locker->AddJob(MakeJob(Package("package"), 0x04, temp / "out/package"));
    ASSERT_NO_FATAL_FAILURE(StartWithTheRenewalWaitingAMinute(*locker));
    const auto start = Clock::now();
    locker.reset();
    EXPECT_LT(Clock::now() - start, PROMPT);
}

// The account service holds the encryption's renewal of the sign-in for longer than the request's time-out. A stop,
// as the window's close makes it, abandons that request: the engine ends within seconds, well before the time-out,
// and sends nothing more (no attempt after a time-out either); the job keeps its work, and a new engine given the
// saved queue completes it.
TEST_F(LockerStopTest, StopWhileTheRenewalHangsEndsAtOnceAndTheJobCompletesAtTheNextStart)
{
    auto locker = MakeLocker();
    const std::string destination = temp / "out/package";
    const auto job = MakeJob(Package("package"), 0x04, destination);
    locker->AddJob(job);
    FaultTheRenewalsFromTheEncryptionOn(job.id, "delay", 60000);
    locker->Start("Company");
    ASSERT_TRUE(Eventually([&] { return HeldTokenRequests() == 1; }));

    const std::size_t requests = AllRequests();
    const auto start = Clock::now();
    locker->Stop();
    EXPECT_TRUE(Eventually([&] { return locker->GetJobStatus() == Locker::None; }));
    const std::string saved = locker->SaveState();
    locker.reset();
    EXPECT_LT(Clock::now() - start, PROMPT);
    EXPECT_EQ(AllRequests(), requests);
    progress.SetAction(nullptr);
    for (const auto& report : progress.Reports())
        EXPECT_NE(report.status, Locker::Failed) << report.text;
    EXPECT_FALSE(fs::exists(destination));

    standIn.ClearFaults();
    progress.Clear();
    locker = MakeLocker();
    locker->LoadState(saved);
    ASSERT_EQ(locker->GetJobs().size(), 1u);
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x04u);
    RunQueue(*locker);
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x08u) << FailureText(job.id);
    EXPECT_TRUE(fs::exists(fs::path(destination) / "ASSETMAP.xml"));
}

// The account service fails every renewal of the sign-in, and the encryption's renewal waits to ask it again. A pause
// or a cancel ends that wait: the worker has let go of the job when Pause or RemoveJob returns, the account service is
// not asked again, and the job is paused (resumed once the service is back, it completes) or cancelled, never failed.
TEST_F(LockerStopTest, PauseOrCancelWhileTheRenewalWaitsToAskAgainLetsGoOfTheJobAtOnce)
{
    struct Case {
        const char* name;
        bool cancel;
        std::uint32_t flags;
    };
    for (const Case& c : {Case{"pause", false, 0x44}, Case{"cancel", true, 0x100}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.Clear();
        auto locker = MakeLocker();
        // Pauses of seconds before the renewal asks again: a worker that kept acting for the job would ask again
        // while the test looks.
        locker->SetEncryptionTiming(EncryptionTiming(std::chrono::seconds(5)));
        const std::string destination = temp / (std::string("out/") + c.name);
        const auto job = MakeJob(Package(c.name), 0x04, destination);
        locker->AddJob(job);
        const std::size_t before = TokenRequests();
        FaultTheRenewalsFromTheEncryptionOn(job.id, "server_error");
        locker->Start("Company");
        ASSERT_TRUE(Eventually([&] {
            const auto requests = standIn.ReceivedRequests("POST", "/oauth/token");
            return requests.size() > before && requests.back().status == 503;
        }));

        const auto start = Clock::now();
        if (c.cancel)
            locker->RemoveJob(job.id);
        else
            locker->Pause(job.id);
        EXPECT_LT(Clock::now() - start, PROMPT);
        EXPECT_EQ(locker->GetJobStatus(), Locker::None) << "the worker still acts for the job";
        const std::size_t asked = TokenRequests();
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
        EXPECT_EQ(TokenRequests(), asked);
        EXPECT_EQ(FlagsOf(*locker, job.id), c.flags);
        EXPECT_EQ(FailureText(job.id), "");
        EXPECT_EQ(ReportsOf(job.id).back().status, c.cancel ? Locker::Cancelled : Locker::Paused);
        EXPECT_FALSE(fs::exists(destination));
        progress.SetAction(nullptr);
        if (c.cancel)
            continue;

        standIn.ClearFaults();
        locker->SetEncryptionTiming(EncryptionTiming());
        const std::size_t resumedAt = progress.Count();
        locker->Resume(job.id);
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished, std::chrono::seconds(120), resumedAt));
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x08u) << FailureText(job.id);
    }
}

// The store holds a request of the upload far longer than its time-out: the upload's creation, or a chunk's PUT. A
// pause abandons it: the worker has let go of the job when Pause returns, the job is paused and not failed, and once
// resumed with the store answering again it completes its upload.
TEST_F(LockerStopTest, PauseWhileTheStoreHoldsARequestLetsGoOfTheJobAtOnce)
{
    using Orvane::Test::StandIn;
    struct Case {
        const char* name;
        const char* service;
        const char* pathPrefix;
    };
    int row = 0;
    for (const Case& c : {Case{"the upload's creation", "store", "/api/v1/uploads"}, Case{"a chunk", "chunks", ""}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.Clear();
        auto locker = MakeLocker();
        const auto job = MakeJob(Package("upload-" + std::to_string(++row)), 0x10);
        locker->AddJob(job);
        StandIn::FaultOptions held;
        held.service = c.service;
        held.pathPrefix = c.pathPrefix;
        held.delayMs = 120000;
        standIn.Fault("delay", 1000, held);
        locker->Start("Company");
        ASSERT_TRUE(Eventually([&] {
            const auto requests = standIn.HeldRequests();
            return std::any_of(requests.begin(), requests.end(),
                               [&](const StandIn::RequestRecord& request) { return request.service == c.service; });
        }));

        const auto start = Clock::now();
        locker->Pause(job.id);
        EXPECT_LT(Clock::now() - start, PROMPT);
        EXPECT_EQ(locker->GetJobStatus(), Locker::None) << "the worker still acts for the job";
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x50u);
        EXPECT_EQ(FailureText(job.id), "");

        standIn.ClearFaults();
        const std::size_t resumedAt = progress.Count();
        locker->Resume(job.id);
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished, std::chrono::seconds(120), resumedAt));
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x20u) << FailureText(job.id);
        Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, JobOf(*locker, job.id).uploadId);
    }
}

TEST_F(LockerStopTest, StartAfterStopRunsTheQueueAgain)
{
    auto locker = MakeLocker();
    const auto job = MakeJob(Package("package"), 0x05, temp / "out/package");
    locker->AddJob(job);
    standIn.SetSigningPendingPolls(ENDLESS_SIGNING);
    locker->Start("Company");
    ASSERT_TRUE(progress.WaitFor([&](const Report& r) { return r.status == Locker::Encrypting && r.progress == -1; }));
    locker->Stop();
    // The stopped worker leaves the job as it was and ends without a report of its own.
    const auto until = Clock::now() + PROMPT;
    while (locker->GetJobStatus() != Locker::None && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(locker->GetJobStatus(), Locker::None);
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x06u);

    standIn.SetSigningPendingPolls(-1);
    RunQueue(*locker);
    EXPECT_EQ(FlagsOf(*locker, job.id), 0x0au);
}

TEST_F(LockerStopTest, JobQueuedWhileTheWorkerEndsIsNotLeftWaiting)
{
    auto locker = MakeLocker();
    const auto first = MakeJob(Package("first"), 0x01);
    const auto late = MakeJob(Package("late"), 0x01);
    locker->AddJob(first);
    Locker* engine = locker.get();
    std::atomic<bool> added{false};
    // The worker has found nothing more to do and says so; a job queued and started right then must run.
    progress.SetAction([&, engine](const Report& report) {
        if (report.status == Locker::QueueFinished && !added.exchange(true)) {
            engine->AddJob(late);
            engine->Start("Company");
        }
    });
    locker->Start("Company");
    ASSERT_TRUE(progress.WaitFor([&](const Report& r) { return r.jobId == late.id && r.status == Locker::Completed; }));
    EXPECT_EQ(FlagsOf(*locker, late.id), 0x02u);
}

TEST_F(LockerStopTest, ResumeQueuesTheJobNextAndKeepsTheRunningJobsWork)
{
    auto locker = MakeLocker();
    const auto running = MakeJob(Package("running"), 0x05, temp / "out/running");
    const auto paused = MakeJob(Package("paused"), 0x41);
    const auto other = MakeJob(Package("other"), 0x01);
    locker->AddJob(running);
    locker->AddJob(other);
    locker->AddJob(paused);
    standIn.SetSigningPendingPolls(ENDLESS_SIGNING);
    locker->Start("Company");
    ASSERT_TRUE(progress.WaitFor(
        [&](const Report& r) { return r.jobId == running.id && r.status == Locker::Encrypting && r.progress == -1; }));
    const auto start = Clock::now();
    locker->Resume(paused.id);
    EXPECT_LT(Clock::now() - start, PROMPT);
    standIn.SetSigningPendingPolls(-1);
    ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));

    // The running job's encryption started once and completed; the resumed job ran next, before the other.
    std::size_t encryptionStarts = 0;
    for (const auto& report : ReportsOf(running.id))
        encryptionStarts += Orvane::Test::IsStageReport(report) && report.status == Locker::Encrypting && report.progress == 0;
    EXPECT_EQ(encryptionStarts, JobOf(*locker, running.id).tasks.size());
    const std::size_t runningDone = IndexOf(running.id, Locker::Completed);
    const std::size_t pausedDone = IndexOf(paused.id, Locker::Completed);
    const std::size_t otherDone = IndexOf(other.id, Locker::Completed);
    EXPECT_LT(runningDone, pausedDone);
    EXPECT_LT(pausedDone, otherDone);
    EXPECT_LT(otherDone, progress.Count());
}

// The store's UDT server takes the transfer's connection and its header and then stops answering, far longer than
// the UDT time-out. A pause, a cancel or a close does not sit that time-out out: each returns within seconds; the
// paused job resumes and completes its upload, the cancelled one has its upload cancelled at the store.
TEST_F(LockerStopTest, HaltDuringAStalledUdtTransferReturnsPromptly)
{
    using Orvane::Test::StandIn;
    struct Case {
        const char* name;
        Halt halt;
    };
    int row = 0;
    for (const Case& c : {Case{"pause", Halt::Pause}, Case{"cancel", Halt::Cancel}, Case{"close", Halt::Close}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.SetAction(nullptr);
        progress.Clear();
        auto locker = MakeLocker(false);
        // The production time-out of a UDT send or receive: a halt that waited for it would take a minute.
        auto timing = Orvane::Test::FastTiming();
        timing.udtTimeout = OrvaneStoreClient::Timing().udtTimeout;
        locker->SetUploadTiming(timing);
        const auto job = MakeJob(Package("udt-" + std::to_string(++row)), 0x10);
        locker->AddJob(job);
        StandIn::FaultOptions stalled;
        stalled.service = "udt";
        stalled.delayMs = 120000;
        standIn.Fault("delay", 1000, stalled);
        const std::size_t endpoints = UdtEndpointRequests();
        locker->Start("Company");
        // The run's check of UDP asks for the endpoint once, the transfer once more; its header follows at once.
        ASSERT_TRUE(Eventually([&] { return UdtEndpointRequests() >= endpoints + 2; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        if (!HaltPromptly(locker, c.halt, job.id, 0x10))
            continue;
        EXPECT_EQ(FailureText(job.id), "");
        const std::string uploadId = JobOf(*locker, job.id).uploadId;
        if (c.halt == Halt::Cancel) {
            EXPECT_EQ(FlagsOf(*locker, job.id), 0x100u);
            ExpectCancelledAtTheStore(uploadId);
            continue;
        }
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x50u);
        standIn.ClearFaults();
        const std::size_t resumedAt = progress.Count();
        locker->Resume(job.id);
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished, std::chrono::seconds(120), resumedAt));
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x20u) << FailureText(job.id);
        Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, uploadId);
    }
}

// The store stops answering just as an upload's cancellation must go out: a cancel during the upload, or a pause,
// a cancel or a close while the web service holds the new upload's announcement (the upload is then given up at
// the store). The cancellation gives up within its time limit: each call returns within seconds, and the job keeps
// the state the user chose.
TEST_F(LockerStopTest, HaltWhileTheStoreHangsAtTheCancellationReturnsPromptly)
{
    using Orvane::Test::StandIn;
    struct Case {
        const char* name;
        Halt halt;
        bool atAnnouncement;
        std::uint32_t flags;
    };
    int row = 0;
    for (const Case& c : {Case{"cancel during the upload", Halt::Cancel, false, 0x100},
                          Case{"cancel at the announcement", Halt::Cancel, true, 0x100},
                          Case{"pause at the announcement", Halt::Pause, true, 0x50},
                          Case{"close at the announcement", Halt::Close, true, 0x10}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.SetAction(nullptr);
        progress.Clear();
        auto locker = MakeLocker();
        const auto job = MakeJob(Package("hang-" + std::to_string(++row)), 0x10);
        locker->AddJob(job);
        StandIn::FaultOptions hanging;
        hanging.service = "store";
        hanging.delayMs = 120000;
        Locker* engine = locker.get();
        if (c.atAnnouncement) {
            StandIn::FaultOptions announcement;
            announcement.service = "api";
            announcement.pathPrefix = "/v1/dcp/uploads";
            announcement.delayMs = 120000;
            standIn.Fault("delay", 1000, announcement);
            // Nothing else of the upload asks for an upload's own address before its announcement is answered.
            hanging.pathPrefix = "/api/v1/uploads/";
            standIn.Fault("delay", 1000, hanging);
            locker->Start("Company");
            ASSERT_TRUE(Eventually([&] { return Holds("api", "/v1/dcp/uploads"); }));
        } else {
            auto reached = HoldAt(
                [&](const Report& r) { return r.jobId == job.id && IsAssetReport(r) && r.progress > 0 && r.progress < 100; },
                [engine, &job] { return FlagsOf(*engine, job.id) == Locker::JobCancelled; });
            locker->Start("Company");
            ASSERT_EQ(reached.wait_for(std::chrono::seconds(120)), std::future_status::ready);
            hanging.pathPrefix = "/api/v1/uploads/" + JobOf(*locker, job.id).uploadId + "/cancel";
            standIn.Fault("delay", 1000, hanging);
        }

        if (!HaltPromptly(locker, c.halt, job.id, c.flags))
            continue;
        EXPECT_EQ(FlagsOf(*locker, job.id), c.flags);
        EXPECT_EQ(FailureText(job.id), "");
        EXPECT_TRUE(Holds("store", "/api/v1/uploads/")) << "the cancellation did not go out";
    }
}

// Removing a job cancels its upload at the store, whether the upload runs (its cancellation renewing an access token
// that expired meanwhile) or the job was paused during it.
TEST_F(LockerStopTest, RemovalCancelsTheUploadAtTheStore)
{
    struct Case {
        const char* name;
        bool paused;
    };
    int row = 0;
    for (const Case& c : {Case{"running, with an expired access token", false}, Case{"paused", true}}) {
        SCOPED_TRACE(c.name);
        progress.SetAction(nullptr);
        progress.Clear();
        auto locker = MakeLocker();
        const auto job = MakeJob(Package("removed-" + std::to_string(++row)), 0x10);
        locker->AddJob(job);
        Locker* engine = locker.get();
        auto reached = HoldAt(
            [&](const Report& r) { return r.jobId == job.id && IsAssetReport(r) && r.progress > 0 && r.progress < 100; },
            [engine, &job] { return (FlagsOf(*engine, job.id) & (Locker::JobPaused | Locker::JobCancelled)) != 0; });
        locker->Start("Company");
        ASSERT_EQ(reached.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        if (c.paused) {
            locker->Pause(job.id);
            ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
            ASSERT_EQ(FlagsOf(*locker, job.id), 0x50u);
        } else {
            standIn.ExpireAccessTokens();
        }

        const auto start = Clock::now();
        locker->RemoveJob(job.id);
        EXPECT_LT(Clock::now() - start, PROMPT);
        ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
        EXPECT_EQ(ReportsOf(job.id).back().status, Locker::Cancelled);
        EXPECT_EQ(FlagsOf(*locker, job.id), 0x100u);
        ExpectCancelledAtTheStore(JobOf(*locker, job.id).uploadId);
    }
}
