#include "engine/LockerImpl.h"

#include <LibLocker/FailureCause.h>
#include <LibLocker/Utils.h>

#include "engine/KeyedTracks.h"
#include "engine/PklEntries.h"
#include "files/EntryFolder.h"
#include "files/InPlaceReplacement.h"
#include "files/OutputFolders.h"
#include "files/PackageFolder.h"
#include "files/StagedOutput.h"

#include <LibDcp/Dcp.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

namespace Orvane::LibLocker {

using CppUtils::FileSystemUtils;
using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace fs = boost::filesystem;

namespace {

std::string _IdText(const Uuid& id) { return id.ToString(); }

// Not there at all; a folder that cannot be looked at is not taken for gone.
bool _IsGone(const fs::path& folder)
{
    boost::system::error_code error;
    return fs::status(folder, error).type() == fs::file_not_found;
}

OrvaneException _FolderGone(const std::string& text, const std::string& folder)
{
    return OrvaneException(text + " is not there, or its drive is not connected").WithInfo("MissingFolder", folder);
}

} // namespace

Locker::Job& Locker::Impl::_FindJob(const Uuid& jobId)
{
    for (auto& job : _jobs)
        if (job.id == jobId)
            return job;
    throw CppUtils::NotFoundException(
        StringUtils::FormatString("Job identifier %s not found in Locker", _IdText(jobId).c_str()));
}

Uuid Locker::Impl::_GetTaskId(const std::vector<Uuid>& taskIds, const Uuid& jobId)
{
    for (const auto& task : _FindJob(jobId).tasks)
        if (std::find(taskIds.begin(), taskIds.end(), task.id) != taskIds.end())
            return task.id;
    return Uuid::NIL;
}

bool Locker::Impl::_IsInteropSubtitleFont(LibDcp::Dcp& dcp, const Uuid& assetId)
{
    for (auto& pkl : dcp.pkls) {
        if (pkl.id == assetId)
            return false;
        const LibDcp::Pkl::Asset* asset = nullptr;
        try {
            asset = &pkl.GetAsset(assetId);
        } catch (const CppUtils::NotFoundException&) {
            continue;
        }
        return PklEntries::IsSubtitleResourceType(asset->type);
    }
    throw OrvaneException("unable to fetch interop subtitle information");
}

// Lists the DCP's files as tasks: the ASSETMAP, the PKLs, the CPLs, then the other assets in ASSETMAP order.
// assetOfTask receives the asset each task stands for.
void Locker::Impl::_ListTasks(Job& job, const std::string& folder, LibDcp::Dcp& dcp,
                              std::map<Uuid, Uuid>& assetOfTask, std::vector<Uuid>& assetIds)
{
    const auto addTask = [&](const Uuid& assetId, const std::string& path, std::uint64_t totalBytes) {
        Task task;
        task.id = Uuid::Generate();
        task.path = path;
        task.totalBytes = totalBytes;
        job.tasks.push_back(task);
        assetOfTask[task.id] = assetId;
        assetIds.push_back(assetId);
    };
    const auto infos = dcp.GetAssetFileInfos();
    std::set<Uuid> listed;

    const std::string assetMapPath = Utils::GetAssetPath(dcp, folder, dcp.assetMap.id);
    addTask(dcp.assetMap.id, Utils::GetFileName(assetMapPath),
            static_cast<std::uint64_t>(FileSystemUtils::GetSize(assetMapPath)));
    listed.insert(dcp.assetMap.id);

    for (const auto& pkl : dcp.pkls) {
        const auto info = dcp.GetAssetFileInfo(pkl.id);
        const std::string path = Utils::SkipUriFileScheme(info.path.value_or(""));
        addTask(info.id, path, static_cast<std::uint64_t>(FileSystemUtils::GetSize(Utils::GetAssetPath(dcp, folder, pkl.id))));
        listed.insert(pkl.id);
    }
    // Sizes of what no PKL describes come from the disk.
    const auto declaredSize = [&](const LibDcp::AssetFileInfo& info, const std::string& path) -> std::uint64_t {
        if (info.size)
            return *info.size;
        const std::string fullPath = Utils::GetAssetPath(dcp, folder, info.id);
        if (!FileSystemUtils::IsFileFound(fullPath))
            throw OrvaneException(StringUtils::FormatString("Asset \"%s\" listed in the ASSETMAP is missing", path.c_str()))
                .WithInfo("AssetFileName", path)
                .WithErrorNumber(ENOENT);
        return static_cast<std::uint64_t>(FileSystemUtils::GetSize(fullPath));
    };
    for (const auto& cpl : dcp.cpls) {
        const auto info = dcp.GetAssetFileInfo(cpl.id);
        const std::string path = Utils::SkipUriFileScheme(info.path.value_or(""));
        addTask(info.id, path, declaredSize(info, path));
        listed.insert(cpl.id);
    }
    // A track file is re-wrapped as a new asset whatever Type its packing list gives it: it has a task, and so
    // a new id, even when typed as a subtitle's font or image.
    const bool interop = dcp.assetMap.standard == LibDcp::DcpStandard::Interop;
    const std::set<Uuid> trackFileIds = interop ? KeyedTracks::TrackFileIds(dcp, folder) : std::set<Uuid>();
    for (const auto& info : infos) {
        if (listed.count(info.id))
            continue;
        if (interop && trackFileIds.count(info.id) == 0 && _IsInteropSubtitleFont(dcp, info.id))
            continue;
        const std::string path = Utils::SkipUriFileScheme(info.path.value_or(""));
        addTask(info.id, path, declaredSize(info, path));
    }
}

std::string Locker::Impl::_NewReplaceToken()
{
    std::string token;
    for (char ch : Uuid::Generate().ToString())
        if (ch != '-')
            token += ch;
    return token;
}

void Locker::Impl::_RemoveStagingLeftover(const std::string& outputDir, const Uuid& jobId)
{
    const std::string name = StagedOutput::FolderName(jobId);
    try {
        const EntryFolder output = EntryFolder::Open(Utils::ToNativeEncoding(outputDir));
        // The name is the job's own, but anyone who may rename entries of the folder can put a folder under it:
        // only the folder that this program made and marked goes.
        if (!StagedOutput::RemoveLeftover(output, name))
            return;
        LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Removed %s/%s, left by an interrupted encryption",
                                                          outputDir.c_str(), name.c_str()));
    } catch (const EntryFolder::Exception& error) {
        if (error.Code() != ENOENT)
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to remove %s/%s: %s", outputDir.c_str(),
                                                              name.c_str(), error.what()));
    }
}

void Locker::Impl::_ThrowIfFolderGone(const Job& job, const _JobWork& work, const std::string& packageFolder)
{
    if (_IsGone(Utils::ToNativeEncoding(packageFolder)))
        throw _FolderGone(StringUtils::FormatString(packageFolder == job.sourcePath ? "the DCP folder \"%s\""
                                                                                     : "the destination folder \"%s\"",
                                                    packageFolder.c_str()),
                          packageFolder);
    // The destination is still to be written, or holds the encrypted package that the upload reads.
    const bool writes = (job.flags & EncryptRequested) && !(job.flags & EncryptDone);
    const bool reads = (job.flags & EncryptDone) && (job.flags & UploadRequested);
    if (writes || reads)
        _ThrowIfDestinationGone(job, work);
}

void Locker::Impl::_ThrowIfDestinationGone(const Job& job, const _JobWork& work)
{
    // Without the record (saved by an earlier version): the folder the job made its first folder in; a job that
    // made none makes the missing folders as it always did.
    if (job.destinationPath.empty() || (work.existingFolder.empty() && work.createdFolder.empty()))
        return;
    const fs::path destination = AbsoluteFolder(Utils::ToNativeEncoding(job.destinationPath));
    const fs::path existing = !work.existingFolder.empty() ? fs::path(work.existingFolder)
                                                           : fs::path(work.createdFolder).parent_path();
    // A drive's mount point that is a plain folder now is where the drive was, not the drive, also where it is
    // the destination itself: nothing is made or read there.
    const bool gone = _IsGone(existing);
    const bool driveGone = !gone && work.existingFolderMounted && !OutputFolders::IsMountPoint(existing);
    if (!gone && !driveGone)
        return;
    if (existing == destination)
        throw _FolderGone(StringUtils::FormatString("the destination folder \"%s\"", job.destinationPath.c_str()),
                          job.destinationPath);
    throw _FolderGone(StringUtils::FormatString("the folder \"%s\" that holds the destination folder \"%s\"",
                                                existing.string().c_str(), job.destinationPath.c_str()),
                      existing.string());
}

void Locker::Impl::AddJob(Job job) { _AddJob(std::move(job), _JobWork(), false); }

void Locker::Impl::_AddJob(Job job, _JobWork work, bool restored)
{
    std::string folder = job.sourcePath;
    try {
        bool completedReplacement = false;
        std::string notes = work.keptNote;
        work.keptNote.clear();
        if (restored) {
            completedReplacement = _RecoverReplacement(job, work, notes);
            if (!job.destinationPath.empty() && !(job.flags & EncryptDone))
                _RemoveStagingLeftover(job.destinationPath, job.id);
        }
        if (!job.sourcePath.empty()) {
            const _PackageRepair repair = _RepairPackage(
                job.sourcePath, job.id, restored ? _MarkerTrust::SavedJobs : _MarkerTrust::AddedByTheUser);
            _ThrowIfRunningElsewhere(repair, job.sourcePath);
            _AppendNote(notes, repair.repairedNote);
            _AppendNote(notes, repair.keptNote);
            _AppendNote(notes, _TakeFolderNote(job.sourcePath));
        }
        // A new in-place encryption repairs a replacement that a job no longer queued left in the package before
        // the package is read, so that the job lists, verifies and encrypts the package as that repair leaves it.
        if (!restored && job.destinationPath.empty() && (job.flags & EncryptRequested)) {
            _RecoverAbandonedReplacement(job);
            _AppendNote(notes, _TakeJobNote(job.id));
        }
        // The token is saved with the job long before the first marker naming it is written.
        if (job.destinationPath.empty() && (job.flags & EncryptRequested) && work.replaceToken.empty())
            work.replaceToken = _NewReplaceToken();
        if (!job.destinationPath.empty()) {
            work.replaceToken.clear();
            if (!restored && (job.flags & EncryptRequested)) {
                const fs::path existing =
                    OutputFolders::NearestExisting(AbsoluteFolder(Utils::ToNativeEncoding(job.destinationPath)));
                work.existingFolder = existing.string();
                work.existingFolderMounted = OutputFolders::IsMountPoint(existing);
            }
        } else {
            work.ForgetCreatedFolder();
            work.existingFolder.clear();
            work.existingFolderMounted = false;
        }
        if (job.flags & EncryptDone)
            folder = job.destinationPath.empty() ? job.sourcePath : job.destinationPath;
        if (restored)
            _ThrowIfFolderGone(job, work, folder);
        LibDcp::Dcp dcp;
        LibDcp::Dcp::LoadOptions options;
        options.skipSignatureVerification = true;
        // A replacement that runs (in this program's queue or another program) or an unfinished one that is not
        // this job's to repair may be why the package cannot be read: one that runs is all the user is told of.
        const auto loadFailure = [&](const OrvaneException& error, const std::string& failedFolder) {
            if (folder != job.sourcePath)
                return Utils::PackageLoadFailure(error, failedFolder, std::string());
            const std::string running = _RunningReplacementText(folder);
            if (!running.empty())
                return OrvaneException(running).WithInfo("SourceFolderName", folder);
            return Utils::PackageLoadFailure(error, failedFolder, InPlaceReplacement::UnfinishedText(folder));
        };
        try {
            dcp.Load(folder, options);
        } catch (const OrvaneException& error) {
            throw loadFailure(error, folder);
        }
        std::map<Uuid, Uuid> assetOfTask;
        std::vector<Uuid> assetIds;
        job.tasks.clear();
        try {
            _ListTasks(job, folder, dcp, assetOfTask, assetIds);
        } catch (const OrvaneException& error) {
            throw loadFailure(error, job.sourcePath);
        }

        // A restored job's replacement that its repair left waits for a repair however the job ends; so does one
        // whose marker could not be looked for.
        std::optional<_PendingRepair> markerMayStay;
        if (restored && job.destinationPath.empty() && !work.replaceToken.empty()) {
            _PendingRepair pending;
            pending.sourcePath = job.sourcePath;
            pending.token = work.replaceToken;
            try {
                const auto marker = _ReadMarkerOrLeaveIt(job.sourcePath);
                if (marker && marker->jobId == job.id && marker->token == work.replaceToken) {
                    pending.packageIdentity = marker->packageIdentity;
                    markerMayStay = pending;
                }
            } catch (const std::exception&) {
                markerMayStay = pending;
            }
        }
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& queued : _jobs)
            if (queued.id == job.id)
                throw CppUtils::InvalidParameterException(
                    StringUtils::FormatString("Job identifier %s is already queued", _IdText(job.id).c_str()));
        if (markerMayStay)
            _pendingRepairs.emplace(job.id, *markerMayStay);
        for (const auto& task : job.tasks) {
            const Uuid& assetId = assetOfTask[task.id];
            _assetTasks[assetId].push_back(task.id);
            _jobAssets[job.id].insert(assetId);
        }
        _jobs.push_back(job);
        if (!work.replaceToken.empty() || !work.createdFolder.empty() || !work.existingFolder.empty())
            _jobWork[job.id] = work;
        if (completedReplacement) {
            _completedReplacements.push_back({job.sourcePath, job.id, work.replaceToken});
            _unfinishedReplacements.insert(job.id);
        }
        if (!notes.empty())
            _jobNotes[job.id] = notes;
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Failed to add DCP from %s. %s", folder.c_str(), error.what()));
        // A package whose drive went away is not missing its files: the folder is named as gone.
        const std::string unreachable = FailureCause::Unreachable(folder, error);
        if (!unreachable.empty())
            throw OrvaneException(unreachable).WithInfo("SourceFolderName", folder);
        if (auto orvane = dynamic_cast<const OrvaneException*>(&error)) {
            // The folder, the document and element that could not be read, and why, for the user's text.
            OrvaneException plain(error.what());
            for (const char* key : {"SourceFolderName", "FilePath", "ElementName", "MissingFolder"}) {
                std::string value;
                if (orvane->GetInfo(key, value))
                    plain.SetInfo(key, value);
            }
            if (const int number = orvane->GetErrorNumber())
                plain.SetErrorNumber(number);
            throw plain;
        }
        throw OrvaneException(error.what());
    }
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Added DCP from %s to job queue", folder.c_str()));
}

void Locker::Impl::_ReleaseAssets(const Uuid& jobId)
{
    auto assets = _jobAssets.find(jobId);
    if (assets == _jobAssets.end())
        return;
    std::set<Uuid> taskIds;
    for (const auto& job : _jobs)
        if (job.id == jobId)
            for (const auto& task : job.tasks)
                taskIds.insert(task.id);
    for (const auto& assetId : assets->second) {
        auto entry = _assetTasks.find(assetId);
        if (entry == _assetTasks.end())
            continue;
        auto& ids = entry->second;
        ids.erase(std::remove_if(ids.begin(), ids.end(), [&](const Uuid& id) { return taskIds.count(id) != 0; }),
                  ids.end());
        if (ids.empty())
            _assetTasks.erase(entry);
    }
    _jobAssets.erase(assets);
}

void Locker::Impl::_WaitUntilJobLeft(std::unique_lock<std::mutex>& lock, const Uuid& jobId)
{
    // Every wait of the worker on a service ends with the job's stop, so the worker lets go of it soon.
    _jobLeft.wait(lock, [&] { return _currentJobId != jobId; });
}

void Locker::Impl::RemoveJob(const Uuid& jobId)
{
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Canceling job %s", _IdText(jobId).c_str()));
    // The open upload of a job the worker does not hold (paused, waiting, failed) is cancelled here.
    std::optional<Job> idle;
    {
        std::unique_lock<std::mutex> lock(_mutex);
        const auto unloaded = std::find_if(_unloadedEntries.begin(), _unloadedEntries.end(),
                                           [&](const UnloadedEntry& entry) { return entry.id == jobId; });
        const bool queued = std::any_of(_jobs.begin(), _jobs.end(), [&](const Job& job) { return job.id == jobId; });
        if (!queued && jobId != Uuid::NIL && unloaded != _unloadedEntries.end()) {
            // A saved job that could not be loaded is not queued: removing it drops it from the saved state, and
            // gives its open upload up at the store as for any removed job.
            const std::string uploadId = unloaded->entry.get<std::string>("state.uploadId", "");
            if (!uploadId.empty()) {
                Job saved;
                saved.sourcePath = unloaded->entry.get<std::string>("sourcePath", "");
                saved.uploadId = uploadId;
                saved.uploadAnnounced = _IsSavedUploadAnnounced(unloaded->entry);
                idle = saved;
            }
            // Its in-place replacement, if it began, waits for its repair all the same.
            _KeepRepairOfSavedEntry(jobId, unloaded->entry);
            _unloadedEntries.erase(unloaded);
        } else {
            Job& job = _FindJob(jobId);
            if (_currentJobId != jobId && !job.uploadId.empty() && (job.flags & (UploadDone | JobCancelled)) == 0)
                idle = job;
            job.flags = JobCancelled;
            _ReleaseAssets(jobId);
            // The running stage sees the flag at its next report; the worker cancels a running upload at the store.
            if (_currentJobId == jobId)
                _WaitUntilJobLeft(lock, jobId);
        }
    }
    _EmitStatus(jobId, Cancelled, "Cancelled");
    if (idle)
        _CancelStoreUpload(idle->uploadId, idle->uploadAnnounced, PackageFolderName(idle->sourcePath));
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Job %s removed successfully", _IdText(jobId).c_str()));
}

void Locker::Impl::Pause(const Uuid& jobId)
{
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Pausing job %s", _IdText(jobId).c_str()));
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _FindJob(jobId).flags |= JobPaused;
        if (_currentJobId == jobId)
            _WaitUntilJobLeft(lock, jobId);
    }
    _EmitStatus(jobId, Paused, "Paused");
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Job %s paused successfully", _IdText(jobId).c_str()));
}

void Locker::Impl::Resume(const Uuid& jobId)
{
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Resuming job %s", _IdText(jobId).c_str()));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        auto found = std::find_if(_jobs.begin(), _jobs.end(), [&](const Job& job) { return job.id == jobId; });
        if (found == _jobs.end())
            throw std::runtime_error("job not found");
        Job job = *found;
        job.flags &= ~static_cast<std::uint32_t>(JobPaused);
        _jobs.erase(found);
        // At the front the resumed job is the next one the worker takes; the running job keeps its work.
        _jobs.push_front(job);
        if (!_runTakesJobs) {
            LOG4CPLUS_DEBUG(_logger, "Restarting execution");
            _StartRun();
            LOG4CPLUS_DEBUG(_logger, "Execution restarted");
        }
    }
    LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Job %s resumed successfully", _IdText(jobId).c_str()));
}

void Locker::Impl::_StartRun()
{
    const Generation generation = ++_generation;
    _runTakesJobs = true;
    _running = true;
    // Started again, the engine lets the connection test ask the services again.
    _engineStopped = false;
    // The new run waits for the previous one to end, so the caller never waits for a busy worker.
    std::thread previous = std::move(_workerThread);
    _workerThread = std::thread([this, generation, previous = std::move(previous)]() mutable {
        if (previous.joinable())
            previous.join();
        _WorkerThreadMain(generation);
    });
}

} // namespace Orvane::LibLocker
