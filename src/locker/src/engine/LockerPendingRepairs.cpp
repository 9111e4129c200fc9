// Replacements that wait for their repair: a job's in-place replacement whose marker may still lie beside its
// package once the job has left the queue (failed, its drive gone, removed, cancelled). The engine keeps the
// job's token until the marker is gone, repairs the package at the next start where it can reach it, and
// otherwise as soon as the package is added again, after any number of restarts.
#include "engine/LockerImpl.h"

#include "files/InPlaceReplacement.h"
#include "files/PackageFolder.h"

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

// The system's words for why the folder cannot be looked at; empty when it can.
std::string _WhyNotReached(const std::string& folder)
{
    struct stat status {};
    return ::stat(folder.c_str(), &status) == 0 ? std::string() : std::strerror(errno);
}

std::string _RepairedText(const std::string& folder, InPlaceReplacement::Recovery recovery)
{
    if (recovery == InPlaceReplacement::Recovery::Finished)
        return StringUtils::FormatString("The interrupted in-place encryption of %s has been completed: the DCP is "
                                         "encrypted.",
                                         folder.c_str());
    return StringUtils::FormatString("The interrupted in-place encryption of %s has been undone: the DCP is as it was "
                                     "before. Add the DCP again to encrypt it.",
                                     folder.c_str());
}

// What stands between the user and the repair of a package that could not be repaired at start.
std::string _WaitingText(const std::string& folder)
{
    const std::string why = _WhyNotReached(folder);
    if (!why.empty())
        return StringUtils::FormatString("The in-place encryption of %s was interrupted, and the folder cannot be "
                                         "reached now (%s). Connect its drive again, then add the DCP again: it is "
                                         "repaired before it is read.",
                                         folder.c_str(), why.c_str());
    const std::string unfinished = InPlaceReplacement::UnfinishedText(folder);
    if (!unfinished.empty())
        return unfinished + ".";
    return StringUtils::FormatString("The in-place encryption of %s was interrupted, and the DCP is not in that "
                                     "folder now. Connect its drive again, then add the DCP again: it is repaired "
                                     "before it is read.",
                                     folder.c_str());
}

} // namespace

void Locker::Impl::_KeepPendingRepair(const Uuid& jobId, const std::string& sourcePath, const std::string& token)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _PendingRepair& pending = _pendingRepairs[jobId];
    if (pending.sourcePath != sourcePath || pending.token != token)
        pending = _PendingRepair{sourcePath, token, false};
}

void Locker::Impl::_ForgetPendingRepair(const Uuid& jobId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    // Nothing of its replacement is left to finish either.
    _unfinishedReplacements.erase(jobId);
    if (_pendingRepairs.erase(jobId) != 0)
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Job %s: no repair of its in-place encryption is left",
                                                           jobId.ToString().c_str()));
}

bool Locker::Impl::_IsPackageFreeOf(const std::string& folder, const Uuid& jobId)
{
    // Only what is seen proves the marker gone: a drive that went away shows neither the package nor a marker.
    if (!HoldsAssetMap(folder))
        return false;
    try {
        const auto marker = InPlaceReplacement::ReadMarker(folder);
        if (marker && marker->jobId == jobId)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // Looked at again: the place of the marker that could not be read may be a drive that went away meanwhile.
    return HoldsAssetMap(folder) && _WhyNotReached(folder).empty();
}

void Locker::Impl::_SettlePendingRepair(const Uuid& jobId, const std::string& folder)
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_pendingRepairs.count(jobId) == 0)
            return;
    }
    if (_IsPackageFreeOf(folder, jobId))
        _ForgetPendingRepair(jobId);
}

void Locker::Impl::_RepairPendingReplacements()
{
    // A job that is queued (or saved but not loaded) repairs its replacement itself.
    std::vector<std::pair<Uuid, _PendingRepair>> pending;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& [jobId, repair] : _pendingRepairs) {
            bool ownJob = false;
            for (const auto& job : _jobs)
                ownJob = ownJob || job.id == jobId;
            for (const auto& unloaded : _unloadedEntries)
                ownJob = ownJob || unloaded.id == jobId;
            if (!ownJob)
                pending.emplace_back(jobId, repair);
        }
    }
    for (const auto& [jobId, repair] : pending) {
        const std::string& folder = repair.sourcePath;
        std::string note;
        std::string failure;
        try {
            const _PackageRepair done = _RepairPackage(folder, Uuid::NIL);
            if (_IsPackageFreeOf(folder, jobId)) {
                _ForgetPendingRepair(jobId);
                // A package that was already in order (repaired by hand, say) needs no word.
                if (_IsRepaired(done.recovery))
                    note = _RepairedText(folder, done.recovery);
                _AppendNote(note, done.keptNote);
            }
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (!note.empty()) {
            LOG4CPLUS_INFO(_logger, note);
            _AddFolderNote(folder, note);
            continue;
        }
        // Still waiting: the user hears of it once, and the repair is tried again at every start and every time
        // the package is added.
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto kept = _pendingRepairs.find(jobId);
            if (kept == _pendingRepairs.end() || kept->second.told)
                continue;
            kept->second.told = true;
        }
        note = failure.empty() ? _WaitingText(folder)
                               : StringUtils::FormatString("The interrupted in-place encryption of %s could not be "
                                                           "repaired: %s",
                                                           folder.c_str(), failure.c_str());
        LOG4CPLUS_WARN(_logger, note);
        _AddFolderNote(folder, note);
    }
}

} // namespace Orvane::LibLocker
