// The worker: one run takes the runnable jobs in queue order and runs each one's requested stages, the
// verification here, the encryption (LockerEncryptStage.cpp) and the upload (LockerUploadStage.cpp).
#include "engine/LockerImpl.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Utils.h>

#include "engine/DcpVerifier.h"
#include "files/PackageFolder.h"

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <functional>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Orvane::LibLocker {

using CppUtils::FileSystemUtils;
using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;
using namespace std::placeholders;

namespace {

// Fills the format's first %s with the value and its second with the package name, so each message
// passed in must name the asset before the package.
std::runtime_error _JobError(const char* format, const std::string& value, const std::string& dcpName)
{
    return std::runtime_error(StringUtils::FormatString(format, value.c_str(), dcpName.c_str()));
}

} // namespace


// The format must hold exactly one %s, which takes the id's text.
std::string Locker::Impl::_JobText(const char* format, const Uuid& jobId)
{
    return StringUtils::FormatString(format, jobId.ToString().c_str());
}

// A job is finished once every requested stage has been cleared, which each stage does through
// _UpdateJobFlags when it succeeds, or once it carries JobFailed or JobCancelled; for example
// VerifyDone with UploadRequested still set is unfinished, while the same flags plus JobCancelled
// are finished.
bool Locker::Impl::_IsFinished(std::uint32_t flags)
{
    return (flags & (VerifyRequested | EncryptRequested | UploadRequested)) == 0 ||
           (flags & (JobFailed | JobCancelled)) != 0;
}

// A stop of the whole run is checked first, without the job lookup; otherwise the queued copy of
// the job, read under the lock, decides, so a pause or cancel made from another thread is seen at
// once.
bool Locker::Impl::_IsJobStopped(Generation generation, const Uuid& jobId)
{
    if (_IsRunStopped(generation))
        return true;
    std::lock_guard<std::mutex> lock(_mutex);
    return (_FindJob(jobId).flags & (JobPaused | JobCancelled)) != 0;
}

void Locker::Impl::_ThrowIfStopped(Generation generation, const Uuid& jobId)
{
    if (_IsJobStopped(generation, jobId))
        throw StoppedException();
}

// The client is handed a predicate that asks _IsJobStopped on each call, so its answer turns true
// as soon as this run or this job is stopped.
DralikClient Locker::Impl::_JobClient(Generation generation, const Uuid& jobId)
{
    return DralikClient(*_client, [this, generation, jobId] { return _IsJobStopped(generation, jobId); });
}

// Only the current generation may end its taking of jobs, so a worker of an older run that ends
// late leaves a newer run's flag alone.
void Locker::Impl::_EndRunTakingJobs(Generation generation)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (generation == _generation)
        _runTakesJobs = false;
}

std::vector<Uuid> Locker::Impl::_GetTaskIds(const std::vector<Task>& tasks)
{
    std::vector<Uuid> ids;
    for (const auto& task : tasks)
        ids.push_back(task.id);
    return ids;
}

// One path per task, in the tasks' order, each joined to the package folder.
std::vector<std::string> Locker::Impl::_GetTaskFilePaths(const std::string& dcpDir, const std::vector<Task>& tasks)
{
    std::vector<std::string> paths;
    for (const auto& task : tasks)
        paths.push_back(FileSystemUtils::CombinePath(dcpDir, task.path));
    return paths;
}

// The existence check turns a missing file into an OrvaneException carrying the file name and
// ENOENT instead of whatever the filesystem library would throw.
std::uint64_t Locker::Impl::_GetFileSize(const std::string& path)
{
    const std::string nativePath = Utils::ToNativeEncoding(path);
    if (!fs::exists(nativePath))
        throw OrvaneException("Not found").WithInfo("AssetFileName", path).WithErrorNumber(ENOENT);
    return fs::file_size(nativePath);
}

// Sizes are shown in units of 1 << 20 bytes, so 3145728 required bytes print as 3.00 MB; the
// exception also carries both exact byte counts.
void Locker::Impl::_CheckFreeSpace(const std::string& folder, std::uint64_t requiredBytes)
{
    const std::uint64_t available = fs::space(Utils::ToNativeEncoding(folder)).available;
    if (available < requiredBytes)
        throw OrvaneException(StringUtils::FormatString(
                                  "Space required to save encrypted DCP : %0.2f MB Space available at %s : %0.2f MB",
                                  static_cast<double>(static_cast<float>(requiredBytes) / static_cast<float>(1 << 20)),
                                  folder.c_str(),
                                  static_cast<double>(static_cast<float>(available) / static_cast<float>(1 << 20))))
            .WithInfo("RequiredBytes", std::to_string(requiredBytes))
            .WithInfo("AvailableBytes", std::to_string(available));
}

// The queued copy and the caller's copy get the same change, setting first and then clearing, so a
// bit in both masks ends cleared; VerifyRequested|UploadRequested with set VerifyDone and clear
// VerifyRequested becomes VerifyDone|UploadRequested in both. A job no longer in the queue changes
// in neither copy.
void Locker::Impl::_UpdateJobFlags(Job& job, std::uint32_t set, std::uint32_t clear)
{
    std::lock_guard<std::mutex> lock(_mutex);
    for (auto& queued : _jobs) {
        if (queued.id != job.id)
            continue;
        queued.flags = (queued.flags | set) & ~clear;
        job.flags = (job.flags | set) & ~clear;
        return;
    }
}

// The thread body of one run: it runs the queue, turns any exception into a log line and then
// always clears the run's state.
void Locker::Impl::_WorkerThreadMain(Generation generation)
{
    LOG4CPLUS_DEBUG(_logger, "Worker thread started");
    try {
        _ExecuteJobs(generation);
    } catch (const StoppedException&) {
        LOG4CPLUS_DEBUG(_logger, "Execution stopped");
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, error.what());
    } catch (...) {
        // Whatever ends the run, the thread ends normally: an exception leaving it would end the program.
        LOG4CPLUS_ERROR(_logger, "The worker ended on an unknown failure");
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The current job is cleared whatever the generation, but the run flags only while this
        // run is still the current one, so a newer run started meanwhile keeps running.
        _currentJobId = Uuid::NIL;
        if (generation == _generation) {
            _runTakesJobs = false;
            _running = false;
        }
    }
    // Woken after the lock is released, so waiters on _jobLeft can take it at once.
    _jobLeft.notify_all();
    LOG4CPLUS_DEBUG(_logger, "Worker thread terminated");
}

// Copies the first runnable job in queue order into job and marks it current, under the lock that
// guards the queue; a stopped run throws StoppedException, which _WorkerThreadMain logs as a stop.
bool Locker::Impl::_GetNextJob(Generation generation, Job& job)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_IsRunStopped(generation))
        throw StoppedException();
    for (const auto& queued : _jobs) {
        if (IsRunnable(queued.flags)) {
            job = queued;
            _currentJobId = job.id;
            // Progress misses of the previous job are dropped so each job starts with none.
            _progressMisses.clear();
            return true;
        }
    }
    // Decided under the lock that Start takes: a job queued from now on gets a new run.
    if (generation == _generation)
        _runTakesJobs = false;
    return false;
}

void Locker::Impl::_ExecuteJobs(Generation generation)
{
    // The queue has been saved as it started: what the saved jobs record as encrypted now is for good.
    _FinishCompletedReplacements();
    // With the services unavailable the run ends quietly, without QueueFinished.
    if (!_CheckServices(generation))
        return;

    Job job;
    // Each pass takes the first runnable job afresh, so jobs queued or changed while another ran
    // are picked up in queue order.
    while (_GetNextJob(generation, job))
        _ExecuteJob(generation, job);
    // Reached only when the queue ran out of runnable jobs; a StoppedException from either call
    // skips it.
    _EmitStatus(Uuid::NIL, QueueFinished, "");
}

void Locker::Impl::_ExecuteJob(Generation generation, Job& job)
{
    LOG4CPLUS_DEBUG(_logger, _JobText("Executing job %s", job.id));
    const std::string dcpName = PackageFolderName(job.sourcePath);
    // Verification always counts as one stage, requested or not: EncryptRequested with
    // UploadRequested gives 3, UploadRequested alone gives 2.
    const unsigned stageCount = 1 + ((job.flags & EncryptRequested) ? 1 : 0) + ((job.flags & UploadRequested) ? 1 : 0);
    // The job is over for this run whatever happens; its asset entries go once it will not run again.
    const auto leaveJob = [&] {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _currentJobId = Uuid::NIL;
            // The queue's copy of the flags decides, since a failure sets them there but not in
            // the local copy.
            if (_IsFinished(_FindJob(job.id).flags))
                _ReleaseAssets(job.id);
        }
        // Notified after the lock is released, for whoever waits for the job to leave.
        _jobLeft.notify_all();
    };
    try {
        const std::vector<Uuid> taskIds = _GetTaskIds(job.tasks);
        // The stages run in this fixed order, and each later test reads job.flags as the earlier
        // stage left them.
        if (job.flags & VerifyRequested)
            _Verify(generation, job, stageCount, taskIds, dcpName);
        if (job.flags & EncryptRequested)
            _Encrypt(generation, job, stageCount, taskIds, dcpName);
        if (job.flags & UploadRequested)
            _Upload(generation, job, stageCount, taskIds, dcpName);
        _UpdateJobProgress(job.id, Completed, stageCount, taskIds, 100);
        // What a repair left for the user to look at stays on the job's row.
        const std::string note = _TakeJobNote(job.id);
        if (!note.empty()) {
            ProgressInfo info;
            info.status = Completed;
            info.text = _GetStatusText(Completed, stageCount) + NOTE_SEPARATOR + note;
            info.jobId = job.id;
            // Bytes and progress both at 100 so the row shows the job full, like the Completed
            // report just before.
            info.doneBytes = info.totalBytes = 100;
            info.progress = 100;
            _CallProgressFunction(info);
        }
    } catch (const StoppedException&) {
        leaveJob();
        if (_IsRunStopped(generation))
            throw;
        LOG4CPLUS_DEBUG(_logger, _JobText("Job %s stopped", job.id));
        return;
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, error.what());
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            Job& queued = _FindJob(job.id);
            cancelled = (queued.flags & JobCancelled) != 0;
            // A failure replaces all of the queued job's flags with JobFailed, dropping its
            // requested and done bits; a cancelled job keeps its flags and gets no Failed message.
            if (!cancelled)
                queued.flags = JobFailed;
        }
        // If taking the note or sending the status throws, leaveJob still runs before the
        // exception leaves, so the job is not left marked current.
        try {
            const std::string note = _TakeJobNote(job.id);
            if (!cancelled)
                _EmitStatus(job.id, Failed, note.empty() ? std::string(error.what()) : error.what() + (" " + note));
        } catch (...) {
            leaveJob();
            throw;
        }
    }
    leaveJob();
}

void Locker::Impl::_Verify(Generation generation, Job& job, unsigned stageCount, const std::vector<Uuid>& taskIds,
                           const std::string& dcpName)
{
    LOG4CPLUS_DEBUG(_logger, _JobText("Verifying job %s", job.id));
    _UpdateJobProgress(job.id, Verifying, stageCount, taskIds, 0);
    // Reports the Verifying stage with progress -2, logging the cause first only when logFirst
    // asks for it.
    const auto failed = [&](bool logFirst, const std::string& cause) {
        if (logFirst)
            LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Verifying DCP \"%s\" failed: %s", dcpName.c_str(),
                                                               cause.c_str()));
        _UpdateJobProgress(job.id, Verifying, stageCount, taskIds, -2);
    };
    // Whatever a read that failed looked like (a missing file, a size or a hash that differs), a package whose
    // drive went away is told as gone.
    const auto throwIfDriveGone = [&](const std::exception& error) {
        // An empty answer means the drive is still there, and the caller's own message stands.
        const std::string unreachable = FailureCause::Unreachable(job.sourcePath, error);
        if (unreachable.empty())
            return;
        failed(true, error.what());
        throw std::runtime_error(StringUtils::FormatString("DCP Verification failed for DCP \"%s\": %s",
                                                           dcpName.c_str(), unreachable.c_str()));
    };
    try {
        DcpVerifier verifier;
        // The verifier's five status arguments fill _1 to _5, after the generation, job, stage
        // count and Verifying status bound here.
        verifier.SetStatusFunction(std::bind(&Impl::_UpdateStatus, this, generation, job.id, stageCount, Verifying, _1,
                                             _2, _3, _4, _5));
        // A package to be encrypted must also have CPLs that can be signed again.
        verifier.Verify(job.sourcePath, 3 | ((job.flags & EncryptRequested) ? DcpVerifier::FOR_ENCRYPTION : 0));
    } catch (const DcpVerifier::VerificationStoppedException&) {
        // Mapped to the worker's own stop so _ExecuteJob treats it as a pause or cancel rather
        // than a failure.
        throw StoppedException();
    } catch (const DcpVerifier::DcpStandardMismatchException& error) {
        throwIfDriveGone(error);
        failed(false, error.what());
        throw _JobError("DCP standard mismatch between Assetmap and Asset \"%s\" in DCP \"%s\"", error.GetInfo("AssetId"),
                        dcpName);
    } catch (const DcpVerifier::IntegrityFailureException& error) {
        throwIfDriveGone(error);
        failed(false, error.what());
        throw _JobError("Integrity verification failed for \"%s\" in DCP \"%s\"", error.GetInfo("AssetFileName"),
                        dcpName);
    } catch (const DcpVerifier::SizeMismatchException& error) {
        throwIfDriveGone(error);
        failed(false, error.what());
        throw _JobError("Asset size mismatch for \"%s\" in DCP \"%s\"", error.GetInfo("AssetFileName"), dcpName);
    } catch (const CppUtils::NotFoundException& error) {
        // A missing file seen while the job was being stopped counts as the stop, not as a
        // failure; this is checked before the drive test.
        if (_IsJobStopped(generation, job.id))
            throw StoppedException();
        throwIfDriveGone(error);
        failed(true, error.what());
        throw _JobError("Asset \"%s\" missing in DCP \"%s\"", error.GetInfo("AssetFileName"), dcpName);
    } catch (const std::exception& error) {
        // The same stop check for any other failure; the three typed verifier failures above skip
        // it.
        if (_IsJobStopped(generation, job.id))
            throw StoppedException();
        failed(true, error.what());
        throw std::runtime_error(StringUtils::FormatString("DCP Verification failed for DCP \"%s\": %s", dcpName.c_str(),
                                                           FailureCause::Describe(error, "", 0, job.sourcePath).c_str()));
    }
    // Clearing VerifyRequested keeps a later run from verifying again and can make _IsFinished
    // true when no other stage is left.
    _UpdateJobFlags(job, VerifyDone, VerifyRequested);
    _UpdateJobProgress(job.id, Verified, stageCount, taskIds, 100);
    LOG4CPLUS_INFO(_logger, _JobText("Job %s verified successfully", job.id));
}

} // namespace Orvane::LibLocker
