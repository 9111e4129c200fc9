/*
 * Turns engine events into ProgressInfo reports for the user's progress function, and keeps each
 * task's done bytes on its job. _UpdateStatus maps an asset id to its task through _assetTasks,
 * converts the percent to bytes, sums the bytes over the job's tasks, and sets stop for a stopped
 * run or a paused or cancelled job. _FindJob and _UpdateTaskProgress run with _mutex held, while
 * the callback is called only after _mutex is released.
 */
#include "engine/LockerImpl.h"

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <stdexcept>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;
using CppUtils::Uuid;

void Locker::Impl::_CallProgressFunction(const ProgressInfo& info)
{
    // The recursive lock keeps callbacks from overlapping across threads, yet lets a report made
    // from inside the callback on the same thread go through instead of deadlocking.
    std::lock_guard<std::recursive_mutex> lock(_progressMutex);
    _progressFunction(info);
}

void Locker::Impl::_EmitStatus(const Uuid& jobId, JobStatus status, const std::string& text)
{
    ProgressInfo info;
    info.status = status;
    info.text = text;
    info.jobId = jobId;
    _CallProgressFunction(info);
}

void Locker::Impl::_UpdateJobProgress(const Uuid& jobId, JobStatus status, unsigned stageCount,
                                      const std::vector<Uuid>& taskIds, float progress)
{
    ProgressInfo info;
    info.status = status;
    info.text = _GetStatusText(status, stageCount);
    info.jobId = jobId;
    info.doneBytes = static_cast<std::int64_t>(progress);
    info.totalBytes = info.doneBytes;
    info.progress = progress;
    for (const auto& taskId : taskIds) {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            // _mutex is taken for each task on its own and released before the callback. _FindJob
            // throws NotFoundException when the job has left _jobs.
            _UpdateTaskProgress(_FindJob(jobId), taskId, progress);
        }
        info.taskId = taskId;
        _CallProgressFunction(info);
    }
}

void Locker::Impl::_UpdateStatus(Generation generation, const Uuid& jobId, unsigned stageCount, JobStatus status,
                                 const std::string& assetId, float progress, std::uint32_t, std::uint32_t, bool& stop)
{
    // A run whose generation has been stopped reports nothing and tells its stage to stop.
    if (_IsRunStopped(generation)) {
        stop = true;
        return;
    }
    ProgressInfo info;
    info.status = status;
    info.text = _GetStatusText(status, stageCount);
    info.jobId = jobId;
    // Percents beyond 100 are a stage's rounding; negative ones keep their meaning (busy, failed).
    info.progress = std::min(progress, 100.0f);
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Job& job = _FindJob(jobId);
        // A paused or cancelled job stops at its next report and reports nothing more.
        if (job.flags & (JobPaused | JobCancelled)) {
            stop = true;
            return;
        }
        const bool validId = Uuid::IsValid(assetId);
        if (validId) {
            auto entry = _assetTasks.find(Uuid(assetId));
            if (entry != _assetTasks.end())
                info.taskId = _GetTaskId(entry->second, jobId);
        }
        if (info.taskId != Uuid::NIL) {
            _UpdateTaskProgress(job, info.taskId, progress);
        } else if ((!validId || progress >= 0) && _progressMisses.insert(assetId).second) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("No task of job %s stands for asset \"%s\"; its progress "
                                                              "is reported for the job alone",
                                                              jobId.ToString().c_str(), assetId.c_str()));
        }
        std::uint64_t done = 0;
        std::uint64_t total = 0;
        for (const auto& task : job.tasks) {
            done += task.doneBytes;
            total += task.totalBytes;
        }
        // With no task sizes known, the byte fields keep their defaults and only the percent is
        // reported.
        if (total != 0) {
            info.doneBytes = static_cast<std::int64_t>(done);
            info.totalBytes = static_cast<std::int64_t>(total);
        }
    }
    _CallProgressFunction(info);
}

std::string Locker::Impl::_GetStatusText(JobStatus status, unsigned stageCount)
{
    unsigned stage = 0;
    const char* word = nullptr;
    switch (status) {
    case Verifying: stage = 1; word = "Verifying..."; break;
    case Verified: stage = 1; word = "Verified"; break;
    case Encrypting: stage = 2; word = "Encrypting..."; break;
    case Encrypted: stage = 2; word = "Encrypted"; break;
    // With stageCount 3, Encrypting gives "Stage 2 of 3: Encrypting..." and Uploading gives "Stage
    // 3 of 3: Uploading...". UploadStarted is reported as stage 0.
    case Uploading: stage = stageCount; word = "Uploading..."; break;
    case UploadStarted: stage = 0; word = "Uploading..."; break;
    case Uploaded: stage = stageCount; word = "Uploaded"; break;
    case Completed: stage = stageCount; word = "Completed"; break;
    // Any status without a stage here, such as Paused or Cancelled, throws.
    default: throw std::runtime_error("Unexpected current status");
    }
    return StringUtils::FormatString("Stage %u of %u: %s", stage, stageCount, word);
}

void Locker::Impl::_UpdateTaskProgress(Job& job, const Uuid& taskId, float percent)
{
    // Negative percents are busy or failed markers and leave the bytes unchanged.
    if (percent < 0)
        return;
    for (auto& task : job.tasks) {
        if (task.id != taskId)
            continue;
        const double fraction = std::min(static_cast<double>(percent), 100.0) / 100.0;
        // With totalBytes 1000 and a percent of 33.36, the fraction is 0.3336 and 333.6 + 0.5
        // truncates to 334. A percent of 100 or more gives exactly totalBytes, and the min keeps
        // rounding from going above it.
        task.doneBytes = percent >= 100 ? task.totalBytes
                                        : std::min(task.totalBytes, static_cast<std::uint64_t>(
                                                                        fraction * static_cast<double>(task.totalBytes) + 0.5));
        return;
    }
    // Reached only when no task of the job has this id.
    LOG4CPLUS_WARN(_logger, StringUtils::FormatString("task not found. task ID: %s, job ID:%s, flags: %x",
                                                      taskId.ToString().c_str(), job.id.ToString().c_str(), job.flags));
}

} // namespace Orvane::LibLocker
