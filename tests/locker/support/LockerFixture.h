#pragma once

#include <LibLocker/Locker.h>

#include <StandIn.h>
#include <TestPaths.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane::Test {

using Report = LibLocker::Locker::ProgressInfo;

// Every progress report of an engine, in order. Counts calls that overlap, and runs an optional action
// inside the progress function (as the window does when it saves the queue).
class ProgressLog {
public:
    LibLocker::Locker::ProgressFunction Function();
    std::vector<Report> Reports() const;
    // Waits until a report from the index `from` on matches; false when the time is up.
    bool WaitFor(const std::function<bool(const Report&)>& match,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120), std::size_t from = 0);
    bool WaitForStatus(LibLocker::Locker::JobStatus status,
                       std::chrono::milliseconds timeout = std::chrono::seconds(120), std::size_t from = 0);
    std::size_t Count() const;
    void Clear();
    void SetAction(std::function<void(const Report&)> action);
    // Takes the action out and waits until no call of the progress function runs it any more: what the action
    // refers to may go from then on. Not from inside the action.
    void EndAction();
    int Overlaps() const { return _overlaps; }

private:
    mutable std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<Report> _reports;
    std::function<void(const Report&)> _action;
    std::atomic<int> _inside{0};
    std::atomic<int> _overlaps{0};
};

// A stand-in with its environment exported, a temporary folder and a progress log.
class LockerFixture : public ::testing::Test {
protected:
    void SetUp() override;
    // Every engine test: the progress function never ran on two threads at once.
    void TearDown() override;

    // An engine signed in through its own browser sign-in, with short store and signing pauses and the
    // progress log installed.
    std::unique_ptr<LibLocker::Locker> MakeLocker(bool useHttpUpload = true);
    // The short signing pauses of MakeLocker's engines, with the first pause before asking again (which the
    // renewal of the sign-in takes too) of the test's choice.
    static LibLocker::DcpEncrypter::Timing EncryptionTiming(
        std::chrono::milliseconds signingPoll = std::chrono::milliseconds(50));
    // A copy of a fixture package in the test's folder, under that name.
    std::string Package(const std::string& name, const std::string& fixture = "smpte-plain");
    static LibLocker::Locker::Job MakeJob(const std::string& source, std::uint32_t flags,
                                          const std::string& destination = "");
    // Starts the engine and waits for the end of the queue.
    void RunQueue(LibLocker::Locker& locker);
    // Runs the job in a child process whose progress function saves the queue as the window does (as the
    // queue starts and on every change of the reported status) and which dies by SIGKILL at the first report
    // that killAt accepts, before saving on it, or once killWhen, asked by this process every few
    // milliseconds, is true. prepare sets the child's engine up further. Returns the text saved last.
    std::string RunUntilKilled(const LibLocker::Locker::Job& job,
                               const std::function<bool(LibLocker::Locker&, const Report&)>& killAt,
                               const std::function<bool()>& killWhen = nullptr,
                               const std::function<void(LibLocker::Locker&)>& prepare = nullptr);
    // The reports of one job (or of none: nil id), in order.
    std::vector<Report> ReportsOf(const CppUtils::Uuid& jobId) const;
    // The text of the job's first Failed report; empty when there is none.
    std::string FailureText(const CppUtils::Uuid& jobId) const;
    // Whether the job was reported Completed.
    bool Completed(const CppUtils::Uuid& jobId) const;

    StandIn standIn;
    TempDir temp;
    ProgressLog progress;
};

// An engine signed in at the stand-in through its own browser sign-in, with short store pauses and the signing
// pauses given, reporting to the function.
std::unique_ptr<LibLocker::Locker> MakeSignedInLocker(StandIn& standIn, LibLocker::Locker::ProgressFunction progress,
                                                      const LibLocker::DcpEncrypter::Timing& signing,
                                                      bool useHttpUpload = true);

// The signed KDM the service keeps for the package's first CPL, written to a file in the folder for the checker;
// empty when the service keeps none.
std::string SignedKdmFile(StandIn& standIn, const std::string& dcpPath, const std::string& folder);

// Whether the report is a stage report (one per task at a stage's start, end or failure).
bool IsStageReport(const Report& report);
// Whether the report is one of the encryption's asset reports while it re-wraps the track files.
bool IsRewrapReport(const Report& report);
// The stage reports and status-only reports as "<status>|<text>|<progress>", runs of equal entries (one
// per task) given once.
std::vector<std::string> StageSequence(const std::vector<Report>& reports);

} // namespace Orvane::Test
