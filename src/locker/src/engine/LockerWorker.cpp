#include "engine/LockerImpl.h"

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/DcpUploader.h>
#include <LibLocker/FailureCause.h>
#include <LibLocker/UploadStoppedException.h>
#include <LibLocker/Utils.h>

#include "engine/DcpVerifier.h"
#include "files/InPlaceReplacement.h"
#include "files/OutputFolders.h"
#include "files/PackageFolder.h"
#include "files/StagedOutput.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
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

std::string _Format(const char* format, const Uuid& id) { return StringUtils::FormatString(format, id.ToString().c_str()); }

std::runtime_error _JobError(const char* format, const std::string& value, const std::string& dcpName)
{
    return std::runtime_error(StringUtils::FormatString(format, value.c_str(), dcpName.c_str()));
}

// Whether either folder is the other or lies inside it (symbolic links resolved as far as they exist).
bool _Overlaps(const std::string& first, const std::string& second)
{
    boost::system::error_code error;
    const fs::path a = fs::weakly_canonical(fs::absolute(first), error);
    const fs::path b = fs::weakly_canonical(fs::absolute(second), error);
    return a == b || LibDcp::SafePath::IsInside(first, second) || LibDcp::SafePath::IsInside(second, first);
}

} // namespace

bool Locker::Impl::_IsFinished(std::uint32_t flags)
{
    return (flags & (VerifyRequested | EncryptRequested | UploadRequested)) == 0 ||
           (flags & (JobFailed | JobCancelled)) != 0;
}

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

DralikClient Locker::Impl::_JobClient(Generation generation, const Uuid& jobId)
{
    return DralikClient(*_client, [this, generation, jobId] { return _IsJobStopped(generation, jobId); });
}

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

std::vector<std::string> Locker::Impl::_GetTaskFilePaths(const std::string& dcpDir, const std::vector<Task>& tasks)
{
    std::vector<std::string> paths;
    for (const auto& task : tasks)
        paths.push_back(FileSystemUtils::CombinePath(dcpDir, task.path));
    return paths;
}

std::uint64_t Locker::Impl::_GetFileSize(const std::string& path)
{
    const std::string nativePath = Utils::ToNativeEncoding(path);
    if (!fs::exists(nativePath))
        throw OrvaneException("Not found").WithInfo("AssetFileName", path);
    return fs::file_size(nativePath);
}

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
        _currentJobId = Uuid::NIL;
        if (generation == _generation) {
            _runTakesJobs = false;
            _running = false;
        }
    }
    _jobLeft.notify_all();
    LOG4CPLUS_DEBUG(_logger, "Worker thread terminated");
}

bool Locker::Impl::_GetNextJob(Generation generation, Job& job)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_IsRunStopped(generation))
        throw StoppedException();
    for (const auto& queued : _jobs) {
        if (IsRunnable(queued.flags)) {
            job = queued;
            _currentJobId = job.id;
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
    if (!_CheckServices(generation))
        return;

    Job job;
    while (_GetNextJob(generation, job))
        _ExecuteJob(generation, job);
    _EmitStatus(Uuid::NIL, QueueFinished, "");
}

void Locker::Impl::_ExecuteJob(Generation generation, Job& job)
{
    LOG4CPLUS_DEBUG(_logger, _Format("Executing job %s", job.id));
    const std::string dcpName = PackageFolderName(job.sourcePath);
    const unsigned stageCount = 1 + ((job.flags & EncryptRequested) ? 1 : 0) + ((job.flags & UploadRequested) ? 1 : 0);
    // The job is over for this run whatever happens; its asset entries go once it will not run again.
    const auto leaveJob = [&] {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _currentJobId = Uuid::NIL;
            if (_IsFinished(_FindJob(job.id).flags))
                _ReleaseAssets(job.id);
        }
        _jobLeft.notify_all();
    };
    try {
        const std::vector<Uuid> taskIds = _GetTaskIds(job.tasks);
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
            info.doneBytes = info.totalBytes = 100;
            info.progress = 100;
            _CallProgressFunction(info);
        }
    } catch (const StoppedException&) {
        leaveJob();
        if (_IsRunStopped(generation))
            throw;
        LOG4CPLUS_DEBUG(_logger, _Format("Job %s stopped", job.id));
        return;
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, error.what());
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            Job& queued = _FindJob(job.id);
            cancelled = (queued.flags & JobCancelled) != 0;
            if (!cancelled)
                queued.flags = JobFailed;
        }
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
    LOG4CPLUS_DEBUG(_logger, _Format("Verifying job %s", job.id));
    _UpdateJobProgress(job.id, Verifying, stageCount, taskIds, 0);
    const auto failed = [&](bool logFirst, const std::string& cause) {
        if (logFirst)
            LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Verifying DCP \"%s\" failed: %s", dcpName.c_str(),
                                                               cause.c_str()));
        _UpdateJobProgress(job.id, Verifying, stageCount, taskIds, -2);
    };
    // Whatever a read that failed looked like (a missing file, a size or a hash that differs), a package whose
    // drive went away is told as gone.
    const auto throwIfDriveGone = [&](const std::exception& error) {
        const std::string unreachable = FailureCause::Unreachable(job.sourcePath);
        if (unreachable.empty())
            return;
        failed(true, error.what());
        throw std::runtime_error(StringUtils::FormatString("DCP Verification failed for DCP \"%s\": %s",
                                                           dcpName.c_str(), unreachable.c_str()));
    };
    try {
        DcpVerifier verifier;
        verifier.SetStatusFunction(std::bind(&Impl::_UpdateStatus, this, generation, job.id, stageCount, Verifying, _1,
                                             _2, _3, _4, _5));
        // A package to be encrypted must also have CPLs that can be signed again.
        verifier.Verify(job.sourcePath, 3 | ((job.flags & EncryptRequested) ? DcpVerifier::FOR_ENCRYPTION : 0));
    } catch (const DcpVerifier::VerificationStoppedException&) {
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
        if (_IsJobStopped(generation, job.id))
            throw StoppedException();
        throwIfDriveGone(error);
        failed(true, error.what());
        throw _JobError("Asset \"%s\" missing in DCP \"%s\"", error.GetInfo("AssetFileName"), dcpName);
    } catch (const std::exception& error) {
        if (_IsJobStopped(generation, job.id))
            throw StoppedException();
        failed(true, error.what());
        throw std::runtime_error(StringUtils::FormatString("DCP Verification failed for DCP \"%s\": %s", dcpName.c_str(),
                                                           FailureCause::Describe(error, "", 0, job.sourcePath).c_str()));
    }
    _UpdateJobFlags(job, VerifyDone, VerifyRequested);
    _UpdateJobProgress(job.id, Verified, stageCount, taskIds, 100);
    LOG4CPLUS_INFO(_logger, _Format("Job %s verified successfully", job.id));
}

std::map<Uuid, Uuid> Locker::Impl::_RemapAssetIds(const Uuid& jobId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    std::set<Uuid> jobTasks;
    for (const auto& task : _FindJob(jobId).tasks)
        jobTasks.insert(task.id);
    std::map<Uuid, Uuid> idMap;
    auto& jobAssets = _jobAssets[jobId];
    const std::set<Uuid> current = jobAssets;
    for (const auto& assetId : current) {
        const Uuid newId = Uuid::Generate();
        idMap[assetId] = newId;
        std::vector<Uuid> tasks;
        for (const auto& taskId : _assetTasks[assetId])
            if (jobTasks.count(taskId))
                tasks.push_back(taskId);
        _assetTasks[newId] = tasks;
        jobAssets.insert(newId);
    }
    return idMap;
}

void Locker::Impl::_DropRemappedIds(const Uuid& jobId, const std::map<Uuid, Uuid>& idMap)
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto jobAssets = _jobAssets.find(jobId);
    for (const auto& ids : idMap) {
        _assetTasks.erase(ids.second);
        if (jobAssets != _jobAssets.end())
            jobAssets->second.erase(ids.second);
    }
}

fs::path Locker::Impl::_MakeOutputFolder(const Job& job)
{
    // Refused before anything is made, so that not even a folder appears inside the source.
    if (_Overlaps(job.sourcePath, job.destinationPath))
        throw OrvaneException(StringUtils::FormatString(
            "The destination folder %s must not be the DCP folder %s, lie inside it or contain it",
            job.destinationPath.c_str(), job.sourcePath.c_str()));
    const fs::path output = AbsoluteFolder(Utils::ToNativeEncoding(job.destinationPath));
    _JobWork recorded;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto work = _jobWork.find(job.id);
        if (work != _jobWork.end())
            recorded = work->second;
    }
    // A drive unplugged while the job waited leaves its mount point on the system's disk: nothing is made there.
    _ThrowIfDestinationGone(job, recorded);
    fs::path created;
    if (!recorded.createdFolder.empty() && IsSameOrBelow(recorded.createdFolder, output.string()) &&
        OutputFolders::IdentityOf(recorded.createdFolder) == recorded.createdFolderId)
        created = recorded.createdFolder; // made by an earlier run of this job
    else
        created = OutputFolders::FirstMissing(output);
    // Each folder made is flushed in the folder that holds it long before the package is reported encrypted.
    OutputFolders::Make(output, created);
    // Recorded with its identity before the stage's first report, with which the window saves the job: a run
    // after a crash still knows the folder for its own, and nothing else for it.
    const std::string createdId = created.empty() ? std::string() : OutputFolders::IdentityOf(created.string());
    std::lock_guard<std::mutex> lock(_mutex);
    if (!createdId.empty()) {
        _jobWork[job.id].createdFolder = created.string();
        _jobWork[job.id].createdFolderId = createdId;
    } else if (_jobWork.count(job.id)) {
        _jobWork[job.id].ForgetCreatedFolder();
    }
    return createdId.empty() ? fs::path() : created;
}

void Locker::Impl::_RemoveOwnOutputFolders(const Job& job, const fs::path& created, const std::string& output)
{
    _RemoveStagingLeftover(output, job.id);
    if (created.empty())
        return;
    std::string createdId;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto work = _jobWork.find(job.id);
        if (work != _jobWork.end() && work->second.createdFolder == created.string())
            createdId = work->second.createdFolderId;
    }
    // Only empty folders go, from the output folder up to the one recorded, and that one only while it is
    // still the folder that was made: the stage writes nothing else into them before it succeeds, and
    // whatever someone else put there stays.
    try {
        OutputFolders::RemoveEmpty(AbsoluteFolder(Utils::ToNativeEncoding(output)), created, createdId);
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, error.what());
    }
    boost::system::error_code error;
    if (fs::symlink_status(created, error).type() == fs::file_not_found)
        _ForgetCreatedFolder(job.id);
}

void Locker::Impl::_ForgetCreatedFolder(const Uuid& jobId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto work = _jobWork.find(jobId);
    if (work != _jobWork.end())
        work->second.ForgetCreatedFolder();
}

std::string Locker::Impl::_InPlaceFailure(const Job& job, const std::string& dcpName, const std::exception& error)
{
    // Where the drive went away, the user's way on is to connect it and add the package again, which repairs
    // it; the files named in the replacement's own words cannot even be looked at.
    const std::string unreachable = FailureCause::Unreachable(job.sourcePath);
    if (!unreachable.empty())
        return StringUtils::FormatString("DCP encryption failed for DCP \"%s\": %s", dcpName.c_str(),
                                         unreachable.c_str());
    return StringUtils::FormatString("DCP encryption failed for DCP \"%s\". %s", dcpName.c_str(), error.what());
}

void Locker::Impl::_Encrypt(Generation generation, Job& job, unsigned stageCount, const std::vector<Uuid>& taskIds,
                            const std::string& dcpName)
{
    _ThrowIfStopped(generation, job.id);
    LOG4CPLUS_DEBUG(_logger, _Format("Encrypting job %s", job.id));
    const bool inPlace = job.destinationPath.empty();
    // The folders the stage makes are made and recorded with the job before its first report (with which the
    // window saves the job), so that a run after a crash still knows them for its own; a failure to make them
    // is the stage's, reported after that first report.
    fs::path createdFolder;
    std::exception_ptr outputFailure;
    if (!inPlace) {
        try {
            createdFolder = _MakeOutputFolder(job);
        } catch (...) {
            outputFailure = std::current_exception();
        }
    }
    _UpdateJobProgress(job.id, Encrypting, stageCount, taskIds, 0);

    // Last of all, once the replacement has ended whichever way: a marker that its end could not remove (the
    // drive gone, say) keeps the job's repair waiting, however the job ends.
    struct RepairSettling {
        Impl& impl;
        const Job& job;
        bool inPlace;
        ~RepairSettling()
        {
            try {
                if (inPlace)
                    impl._SettlePendingRepair(job.id, job.sourcePath);
            } catch (...) {
                // Kept: the repair is tried again at the next start.
            }
        }
    } const repairSettling{*this, job, inPlace};
    // Ends after the replacement, whose end may still move files back; by the key read as it began, as the
    // package's drive may be gone by then.
    struct ReplacingGuard {
        Impl& impl;
        _HeldPackage package;
        Uuid jobId;
        ~ReplacingGuard() { impl._EndReplacing(package.key, jobId); }
    };
    std::unique_ptr<ReplacingGuard> replacingGuard;
    std::unique_ptr<InPlaceReplacement> replacement;
    std::string output;
    std::map<Uuid, Uuid> idMap;
    // What a failure is described with: the folder the user chose (or the package itself) and the room needed.
    const std::string userFolder = inPlace ? job.sourcePath : job.destinationPath;
    std::uint64_t requiredBytes = 0;
    // A failed or stopped stage leaves no output of its own behind.
    const auto cleanUp = [&] {
        _DropRemappedIds(job.id, idMap);
        try {
            if (replacement)
                replacement->Discard();
            else if (!inPlace)
                _RemoveOwnOutputFolders(job, createdFolder, job.destinationPath);
        } catch (const std::exception& error) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Removing the output of DCP \"%s\" failed: %s",
                                                              dcpName.c_str(), error.what()));
        }
    };
    const auto failed = [&](const std::string& cause, const std::string& message) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Encrypting DCP \"%s\" failed: %s", dcpName.c_str(),
                                                           cause.c_str()));
        cleanUp();
        _UpdateJobProgress(job.id, Encrypting, stageCount, taskIds, -2);
        return std::runtime_error(message);
    };
    try {
        if (inPlace) {
            std::string token;
            {
                std::lock_guard<std::mutex> lock(_mutex);
                std::string& saved = _jobWork[job.id].replaceToken;
                if (saved.empty())
                    saved = _NewReplaceToken();
                token = saved;
            }
            replacement = std::make_unique<InPlaceReplacement>(job.sourcePath, job.id, token);
            // The package folder is held while it is replaced: no repair runs on it, by whatever path, nor on
            // the job's marker, by whatever file system it is reached.
            _HeldPackage package = _HoldPackageFolder(job.sourcePath);
            _BeginReplacing(package.key, job.id);
            replacingGuard.reset(new ReplacingGuard{*this, std::move(package), job.id});
            _RecoverAbandonedReplacement(job);
            _KeepPendingRepair(job.id, job.sourcePath, token);
            replacement->Prepare();
            output = replacement->WorkDir();
        } else {
            if (outputFailure)
                std::rethrow_exception(outputFailure);
            output = job.destinationPath;
            _RemoveStagingLeftover(output, job.id);
        }
        std::uint64_t sourceBytes = 0;
        for (const auto& path : _GetTaskFilePaths(job.sourcePath, job.tasks))
            sourceBytes += _GetFileSize(path);
        requiredBytes = static_cast<std::uint64_t>(static_cast<double>(sourceBytes) * 1.5);
        _CheckFreeSpace(output, requiredBytes);

        idMap = _RemapAssetIds(job.id);
        DcpEncrypter::Timing timing;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            timing = _encryptionTiming;
        }
        {
            DralikClient client = _JobClient(generation, job.id);
            DcpEncrypter encrypter;
            encrypter.SetTiming(timing);
            encrypter.SetStagingFolderName(StagedOutput::FolderName(job.id));
            if (replacement)
                encrypter.SetDestinationFolderId(replacement->WorkFolderId());
            encrypter.SetStatusFunction(std::bind(&Impl::_UpdateStatus, this, generation, job.id, stageCount, Encrypting,
                                                  _1, _2, _3, _4, _5));
            encrypter.Encrypt(job.sourcePath, output, client, idMap);
        }
        if (replacement) {
            replacement->Commit();
            std::lock_guard<std::mutex> lock(_mutex);
            _unfinishedReplacements.insert(job.id);
        }
        _UpdateJobFlags(job, EncryptDone, EncryptRequested);
        _ForgetCreatedFolder(job.id);
        // The window stores the new flags while it takes this report; only then do the originals go.
        _UpdateJobProgress(job.id, Encrypted, stageCount, taskIds, 100);
        if (replacement && replacement->Finish()) {
            std::lock_guard<std::mutex> lock(_mutex);
            _unfinishedReplacements.erase(job.id);
        }
    } catch (const DcpEncrypter::EncryptionStoppedException&) {
        cleanUp();
        throw StoppedException();
    } catch (const InPlaceReplacement::SourceNotRestoredException& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("DCP encryption failed for DCP \"%s\". %s", dcpName.c_str(),
                                                           error.what()));
        _DropRemappedIds(job.id, idMap);
        _UpdateJobProgress(job.id, Encrypting, stageCount, taskIds, -2);
        throw std::runtime_error(_InPlaceFailure(job, dcpName, error));
    } catch (const InPlaceReplacement::NotPossibleException& error) {
        // The user has to act on this one (free the folder, make it writable): the reason goes with the report.
        throw failed(error.what(), _InPlaceFailure(job, dcpName, error));
    } catch (const std::exception& error) {
        if (!(job.flags & EncryptDone) && _IsJobStopped(generation, job.id)) {
            cleanUp();
            throw StoppedException();
        }
        throw failed(error.what(), StringUtils::FormatString("DCP encryption failed for DCP \"%s\": %s", dcpName.c_str(),
                                                             FailureCause::Describe(error, userFolder, requiredBytes, job.sourcePath).c_str()));
    }
    LOG4CPLUS_INFO(_logger, _Format("Job %s encrypted successfully", job.id));
}

void Locker::Impl::_UploadStatus(Generation generation, Job& job, unsigned stageCount, const std::vector<Uuid>& taskIds,
                                 const DcpUploader& uploader, const std::string& assetId, float progress,
                                 std::uint32_t done, std::uint32_t total, bool& stop)
{
    // The id is kept with the job (and so saved) from the first report that shows it, marked as not yet
    // announced until the web service has heard of it; the UploadStarted report makes the window save it.
    if (job.uploadId.empty() || !job.uploadAnnounced) {
        const bool changed = _TakeUploadState(job, uploader);
        if ((job.uploadId.empty() || changed) && !_IsJobStopped(generation, job.id))
            _UpdateJobProgress(job.id, UploadStarted, stageCount, taskIds, 0);
    }
    _UpdateStatus(generation, job.id, stageCount, Uploading, assetId, progress, done, total, stop);
}

bool Locker::Impl::_CancelStoreUpload(const std::string& uploadId, bool announced, const std::string& dcpName)
{
    OrvaneStoreClient::Timing timing;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        timing = _uploadTiming;
    }
    // One time limit for the whole clean-up: the store client's renewal of the sign-in and the cancellation.
    const auto giveUp = std::chrono::steady_clock::now() + timing.cancelLimit;
    const DralikClient client(*_client, [giveUp] { return std::chrono::steady_clock::now() >= giveUp; });
    try {
        DcpUploader uploader(client, _maxParallelChunks);
        timing.cancelLimit = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          giveUp - std::chrono::steady_clock::now()),
                                      std::chrono::milliseconds(0));
        uploader.SetTiming(timing);
        uploader.SetUploadId(uploadId, announced);
        uploader.CancelUpload();
        return true;
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Cancelling DCP \"%s\" failed: %s", dcpName.c_str(),
                                                          error.what()));
        return false;
    }
}

bool Locker::Impl::_TakeUploadState(Job& job, const DcpUploader& uploader)
{
    const std::string uploadId = uploader.GetUploadId();
    const bool announced = uploadId.empty() || uploader.IsUploadAnnounced();
    if (uploadId == job.uploadId && announced == job.uploadAnnounced)
        return false;
    job.uploadId = uploadId;
    job.uploadAnnounced = announced;
    std::lock_guard<std::mutex> lock(_mutex);
    Job& queued = _FindJob(job.id);
    queued.uploadId = uploadId;
    queued.uploadAnnounced = announced;
    return true;
}

void Locker::Impl::_Upload(Generation generation, Job& job, unsigned stageCount, const std::vector<Uuid>& taskIds,
                           const std::string& dcpName)
{
    _ThrowIfStopped(generation, job.id);
    LOG4CPLUS_DEBUG(_logger, _Format("Uploading job %s", job.id));
    _UpdateJobProgress(job.id, Uploading, stageCount, taskIds, 0);
    DralikClient client = _JobClient(generation, job.id);
    std::unique_ptr<DcpUploader> uploader;
    // A job cancelled while its upload ran has its upload cancelled at the store too (outside the lock).
    const auto stopped = [&] {
        bool cancelled = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            cancelled = (_FindJob(job.id).flags & JobCancelled) != 0;
        }
        if (cancelled && uploader) {
            try {
                uploader->CancelUpload();
            } catch (const std::exception& error) {
                LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Cancelling DCP \"%s\" failed: %s", dcpName.c_str(),
                                                                  error.what()));
            }
        } else if (cancelled && !job.uploadId.empty()) {
            // Stopped before its uploader was made: the upload of an earlier run is cancelled all the same.
            _CancelStoreUpload(job.uploadId, job.uploadAnnounced, dcpName);
        }
        // An upload stopped before the web service heard of it has been given up at the store: not resumed.
        if (uploader)
            _TakeUploadState(job, *uploader);
        return StoppedException();
    };
    const std::string folder =
        ((job.flags & EncryptDone) && !job.destinationPath.empty()) ? job.destinationPath : job.sourcePath;
    try {
        OrvaneStoreClient::Timing timing;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            timing = _uploadTiming;
        }
        uploader = std::make_unique<DcpUploader>(client, _maxParallelChunks);
        uploader->SetTiming(timing);
        uploader->SetStatusFunction([this, generation, &job, stageCount, &taskIds, &uploader](
                                        const std::string& assetId, float progress, std::uint32_t done,
                                        std::uint32_t total, bool& stop) {
            _UploadStatus(generation, job, stageCount, taskIds, *uploader, assetId, progress, done, total, stop);
        });
        if (!job.uploadId.empty()) {
            LOG4CPLUS_TRACE(_logger, StringUtils::FormatString("Setting upload state as %s", job.uploadId.c_str()));
            uploader->SetUploadId(job.uploadId, job.uploadAnnounced);
        }
        uploader->Upload(folder, !_useHttpUpload);
        _UpdateJobFlags(job, UploadDone, UploadRequested);
        _UpdateJobProgress(job.id, Uploaded, stageCount, taskIds, 100);
    } catch (const UploadStoppedException&) {
        throw stopped();
    } catch (const std::exception& error) {
        if (!(job.flags & UploadDone) && _IsJobStopped(generation, job.id))
            throw stopped();
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Uploading DCP \"%s\" failed: %s", dcpName.c_str(),
                                                           error.what()));
        _UpdateJobProgress(job.id, Uploading, stageCount, taskIds, -2);
        throw std::runtime_error(StringUtils::FormatString("DCP upload failed for DCP \"%s\": %s", dcpName.c_str(),
                                                           FailureCause::Describe(error, "", 0, folder).c_str()));
    }
    uploader.reset();
    LOG4CPLUS_INFO(_logger, _Format("Job %s uploaded successfully", job.id));
}

} // namespace Orvane::LibLocker
