// The encryption stage of a job: into its destination folder, or in place, where the package's files are
// replaced by the encrypted package once it is whole (InPlaceReplacement).
#include "engine/LockerImpl.h"

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/FailureCause.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"
#include "files/OutputFolders.h"
#include "files/PackageFolder.h"
#include "files/StagedOutput.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>

#include <log4cplus/loggingmacros.h>

#include <functional>
#include <stdexcept>

namespace fs = boost::filesystem;

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;
using namespace std::placeholders;

namespace {

// Whether either folder is the other or lies inside it (symbolic links resolved as far as they exist).
bool _Overlaps(const std::string& first, const std::string& second)
{
    boost::system::error_code error;
    const fs::path a = fs::weakly_canonical(fs::absolute(first), error);
    const fs::path b = fs::weakly_canonical(fs::absolute(second), error);
    return a == b || LibDcp::SafePath::IsInside(first, second) || LibDcp::SafePath::IsInside(second, first);
}

} // namespace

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
    const std::string unreachable = _UnreachableText(job.sourcePath, error);
    if (!unreachable.empty())
        return StringUtils::FormatString("DCP encryption failed for DCP \"%s\": %s", dcpName.c_str(),
                                         unreachable.c_str());
    return StringUtils::FormatString("DCP encryption failed for DCP \"%s\". %s", dcpName.c_str(), error.what());
}

void Locker::Impl::_Encrypt(Generation generation, Job& job, unsigned stageCount, const std::vector<Uuid>& taskIds,
                            const std::string& dcpName)
{
    _ThrowIfStopped(generation, job.id);
    LOG4CPLUS_DEBUG(_logger, _JobText("Encrypting job %s", job.id));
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
    // Ends the replacement whichever way the stage ends, before the package is let go, and settles the job's
    // repair with what that end left (_SettleOwnReplacement).
    struct ReplacementEnd {
        Impl& impl;
        const Uuid& jobId;
        std::unique_ptr<InPlaceReplacement>& replacement;
        bool pendingMade = false;
        ~ReplacementEnd()
        {
            if (!replacement)
                return;
            replacement->End();
            impl._SettleOwnReplacement(jobId, *replacement, pendingMade);
        }
    } replacementEnd{*this, job.id, replacement};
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
            // Added after another job of this program left a replacement in the package, the job read the package
            // as it was then: not as the repair leaves it.
            if (_RecoverAbandonedReplacement(job))
                throw OrvaneException(StringUtils::FormatString(
                    "an interrupted in-place encryption of %s has just been repaired, and the DCP is not as this job "
                    "read it: add the DCP again to encrypt it",
                    job.sourcePath.c_str()));
            replacementEnd.pendingMade = _KeepPendingRepair(job.id, job.sourcePath, token, replacingGuard->package.stamped);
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
    LOG4CPLUS_INFO(_logger, _JobText("Job %s encrypted successfully", job.id));
}

} // namespace Orvane::LibLocker
