#include "LockerFixture.h"

#include <LibLocker/DcpEncrypter.h>

#include <LibDcp/Dcp.h>

#include "StageTestSupport.h"
#include "StoreUploadCheck.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Orvane::Test {

namespace fs = std::filesystem;

using LibLocker::Locker;

LibLocker::Locker::ProgressFunction ProgressLog::Function()
{
    return [this](Report report) {
        // _inside counts the calls in progress. A call entering while another is inside increments
        // _overlaps, which TearDown expects to be zero.
        if (_inside.fetch_add(1) != 0)
            ++_overlaps;
        // The call has ended however it ends: an action that throws (as the engine's own progress function may)
        // leaves it too.
        struct Leaving {
            std::atomic<int>& inside;
            ~Leaving() { --inside; }
        } const leaving{_inside};
        std::function<void(const Report&)> action;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _reports.push_back(report);
            // The action is copied under the lock and run after the lock is released, so an action
            // can call back into the log, for example Count, without deadlocking.
            action = _action;
        }
        _changed.notify_all();
        if (action)
            action(report);
    };
}

std::vector<Report> ProgressLog::Reports() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reports;
}

bool ProgressLog::WaitFor(const std::function<bool(const Report&)>& match, std::chrono::milliseconds timeout,
                          std::size_t from)
{
    std::unique_lock<std::mutex> lock(_mutex);
    // The predicate is checked at once and again on each notify, over reports from index from
    // onward. The result is false when the timeout passes with no match.
    return _changed.wait_for(lock, timeout, [&] {
        for (std::size_t i = from; i < _reports.size(); ++i)
            if (match(_reports[i]))
                return true;
        return false;
    });
}

bool ProgressLog::WaitForStatus(Locker::JobStatus status, std::chrono::milliseconds timeout, std::size_t from)
{
    return WaitFor([status](const Report& report) { return report.status == status; }, timeout, from);
}

std::size_t ProgressLog::Count() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _reports.size();
}

void ProgressLog::Clear()
{
    std::lock_guard<std::mutex> lock(_mutex);
    _reports.clear();
}

void ProgressLog::SetAction(std::function<void(const Report&)> action)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _action = std::move(action);
}

void ProgressLog::EndAction()
{
    // Afterwards this waits, for up to 120 seconds, until no call is inside, so the old action has
    // stopped running when it returns in time.
    SetAction(nullptr);
    // A call that took the action before it went is still inside the progress function.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (_inside.load() != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LockerFixture::SetUp()
{
    standIn.ExportEnvironment();
    standIn.SetStoreChunkSizes(64 * 1024, 16 * 1024);
}

void LockerFixture::TearDown()
{
    EXPECT_EQ(progress.Overlaps(), 0) << "the progress function ran on two threads at once";
}

std::unique_ptr<Locker> MakeSignedInLocker(StandIn& standIn, Locker::ProgressFunction progress,
                                           const LibLocker::DcpEncrypter::Timing& signing, bool useHttpUpload)
{
    auto locker = std::make_unique<Locker>("");
    locker->GetDralikLoginUrl();
    standIn.ApproveSignIn();
    if (!locker->IsLoggedIntoDralik())
        throw std::runtime_error("the approved sign-in still reads as pending");
    locker->SetHttpUploadParams(useHttpUpload, 8);
    locker->SetUploadTiming(FastTiming());
    locker->SetEncryptionTiming(signing);
    locker->SetProgressFunction(std::move(progress));
    return locker;
}

std::unique_ptr<Locker> LockerFixture::MakeLocker(bool useHttpUpload)
{
    return MakeSignedInLocker(standIn, progress.Function(), EncryptionTiming(), useHttpUpload);
}

LibLocker::DcpEncrypter::Timing LockerFixture::EncryptionTiming(std::chrono::milliseconds signingPoll)
{
    LibLocker::DcpEncrypter::Timing timing;
    timing.signingPoll = signingPoll;
    timing.stopCheckInterval = std::chrono::milliseconds(50);
    timing.signingWaitLimit = std::chrono::seconds(60);
    return timing;
}

Locker::Job LockerFixture::MakeJob(const std::string& source, std::uint32_t flags, const std::string& destination)
{
    Locker::Job job;
    job.sourcePath = source;
    job.flags = flags;
    job.destinationPath = destination;
    return job;
}

std::string LockerFixture::Package(const std::string& name, const std::string& fixture)
{
    return CopyFixtureDcp(temp, fixture, name);
}

void LockerFixture::RunQueue(Locker& locker)
{
    const std::size_t before = progress.Count();
    locker.Start("Company");
    // Any of three statuses ends the wait, counted only over reports after the one taken before
    // Start.
    const bool finished = progress.WaitFor(
        [](const Report& report) {
            return report.status == Locker::QueueFinished || report.status == Locker::ServiceError ||
                   report.status == Locker::UdpBlocked;
        },
        std::chrono::seconds(120), before);
    if (!finished)
        throw std::runtime_error("the queue did not finish in time");
}

std::string LockerFixture::RunUntilKilled(const Locker::Job& job,
                                          const std::function<bool(Locker&, const Report&)>& killAt,
                                          const std::function<bool()>& killWhen,
                                          const std::function<void(Locker&)>& prepare)
{
    // The child saves the engine's state to a .tmp file and renames it over this path, so the
    // parent never reads a half-written save. It saves after AddJob and on each change of status.
    const std::string savedPath = temp / "saved-state.json";
    fs::remove(savedPath);
    const pid_t child = fork();
    if (child == -1)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        try {
            auto locker = MakeLocker();
            if (prepare)
                prepare(*locker);
            Locker* engine = locker.get();
            const auto save = [engine, savedPath] {
                std::ofstream(savedPath + ".tmp") << engine->SaveState();
                fs::rename(savedPath + ".tmp", savedPath);
            };
            int lastStatus = -1;
            locker->SetProgressFunction([&](Report report) {
                // killAt decides from inside the progress call. A QueueFinished report exits with
                // 1, which the parent's check counts as not killed.
                if (killAt && killAt(*engine, report))
                    raise(SIGKILL);
                if (report.status != lastStatus) {
                    lastStatus = report.status;
                    save();
                }
                // Nothing left to kill it in.
                if (report.status == Locker::QueueFinished)
                    _exit(1);
            });
            locker->AddJob(job);
            save();
            locker->Start("Company");
            // Keeps the child alive while the engine works after Start returns, until something
            // kills it.
            std::this_thread::sleep_for(std::chrono::minutes(5));
        } catch (...) {
        }
        _exit(1);
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    pid_t ended = 0;
    // Without killWhen, waitpid blocks and the loop body never runs. With it, WNOHANG returns 0
    // while the child lives, and the child is killed as soon as killWhen says so or five minutes
    // have passed, polled every 20 ms.
    while ((ended = waitpid(child, &status, killWhen ? WNOHANG : 0)) == 0) {
        if (killWhen() || std::chrono::steady_clock::now() > until)
            kill(child, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ended, child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    return Orvane::Test::ReadFileText(savedPath);
}

std::vector<Report> LockerFixture::ReportsOf(const CppUtils::Uuid& jobId) const
{
    std::vector<Report> reports;
    for (const auto& report : progress.Reports())
        if (report.jobId == jobId)
            reports.push_back(report);
    return reports;
}

std::string LockerFixture::FailureText(const CppUtils::Uuid& jobId) const
{
    for (const auto& report : ReportsOf(jobId))
        if (report.status == Locker::Failed)
            return report.text;
    return std::string();
}

bool LockerFixture::Completed(const CppUtils::Uuid& jobId) const
{
    const auto reports = ReportsOf(jobId);
    return std::any_of(reports.begin(), reports.end(),
                       [](const Report& report) { return report.status == Locker::Completed; });
}

std::string SignedKdmFile(StandIn& standIn, const std::string& dcpPath, const std::string& folder)
{
    LibDcp::Dcp dcp;
    dcp.Load(dcpPath);
    // Only the first CPL's id is matched. The first signed KDM whose text contains it is written
    // as kdm-<id>.xml, and an empty string means that none matched.
    const std::string cplId = dcp.cpls.front().id.ToString();
    for (const auto& kdm : standIn.SignedKdms()) {
        if (kdm.find(cplId) == std::string::npos)
            continue;
        const std::string path = folder + "/kdm-" + cplId + ".xml";
        std::ofstream(path, std::ios::binary) << kdm;
        return path;
    }
    return "";
}

bool IsStageReport(const Report& report)
{
    // Relies on the enum order from Verifying to Uploaded. Progress must be 0, 100 or -2, and done
    // and total bytes must both equal it: progress 100 with doneBytes 100 and totalBytes 100
    // qualifies, but progress 100 with doneBytes 5000 does not.
    const bool stageStatus = (report.status >= Locker::Verifying && report.status <= Locker::Uploaded) ||
                             report.status == Locker::Completed;
    const bool stageProgress = report.progress == 0 || report.progress == 100 || report.progress == -2;
    return stageStatus && stageProgress && report.doneBytes == static_cast<std::int64_t>(report.progress) &&
           report.totalBytes == report.doneBytes;
}

bool IsRewrapReport(const Report& report)
{
    // An Encrypting report that is not a stage marker, with progress strictly between 0 and 50.
    return report.status == Locker::Encrypting && !IsStageReport(report) && report.progress > 0 &&
           report.progress < 50;
}

std::vector<std::string> StageSequence(const std::vector<Report>& reports)
{
    std::vector<std::string> sequence;
    for (const auto& report : reports) {
        // Statuses from Paused onward, except Completed, are kept as they are. Other reports are
        // kept only when they are stage reports.
        const bool statusOnly = report.status >= Locker::Paused && report.status != Locker::Completed;
        if (!statusOnly && !IsStageReport(report))
            continue;
        std::ostringstream entry;
        entry << report.status << "|" << report.text << "|" << report.progress;
        // An entry equal to the one before it is dropped, so repeats collapse. Three identical
        // "status|text|100" reports in a row give a single entry.
        if (sequence.empty() || sequence.back() != entry.str())
            sequence.push_back(entry.str());
    }
    return sequence;
}

} // namespace Orvane::Test
