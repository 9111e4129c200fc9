// The upload stage of a job: the package read from its folder and sent to the cloud store, an upload the
// store has begun resumed by its id, and cancelled at the store when the job is removed.
#include "engine/LockerImpl.h"

#include <LibLocker/DcpUploader.h>
#include <LibLocker/FailureCause.h>
#include <LibLocker/UploadStoppedException.h>

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;
using CppUtils::Uuid;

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
    LOG4CPLUS_DEBUG(_logger, _JobText("Uploading job %s", job.id));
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
    LOG4CPLUS_INFO(_logger, _JobText("Job %s uploaded successfully", job.id));
}

} // namespace Orvane::LibLocker
