// The engine's repairs of in-place encryptions that a crash interrupted: a restored job's own, one whose job
// is gone, and one found beside a package as it is added or restored (the drive may have come back at another
// path); and the notes that name the folders a repair had to keep, carried by the texts of the package's job.
#include "engine/LockerImpl.h"

#include <LibLocker/FailureCause.h>

#include "files/InPlaceReplacement.h"
#include "files/PackageFolder.h"

#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

std::string _IdText(const Uuid& id) { return id.ToString(); }

// The folder as the replacement names it: one text for every spelling of the folder.
std::string _ReplacedFolder(const std::string& folder) { return InPlaceReplacement(folder, Uuid::NIL, "").SourceDir(); }

// The note kept under the key, taken out; empty when there is none.
template <typename Key>
std::string _Take(std::map<Key, std::string>& notes, const Key& key)
{
    const auto found = notes.find(key);
    if (found == notes.end())
        return std::string();
    const std::string note = found->second;
    notes.erase(found);
    return note;
}

} // namespace

Locker::Impl::_HeldPackage Locker::Impl::_HoldPackageFolder(const std::string& folder)
{
    _HeldPackage held;
    try {
        held.folder = std::make_unique<EntryFolder>(EntryFolder::OpenThroughLinks(_ReplacedFolder(folder)));
        const EntryFolder::Identity identity = held.folder->Id();
        held.key = identity.Text();
        held.stamped = identity.Stamped();
    } catch (const std::exception&) {
        // A folder whose drive is gone is held by nobody: the work on it fails on its own.
        held.folder.reset();
        held.key.clear();
        held.stamped.clear();
    }
    return held;
}

bool Locker::Impl::_IsSameFolder(const std::string& one, const std::string& other)
{
    const _HeldPackage first = _HoldPackageFolder(one);
    const _HeldPackage second = _HoldPackageFolder(other);
    if (first.key.empty() || second.key.empty())
        return _ReplacedFolder(one) == _ReplacedFolder(other);
    return first.key == second.key;
}

std::optional<InPlaceReplacement::MarkerRecord> Locker::Impl::_ReadMarkerOrLeaveIt(const std::string& folder)
{
    const std::string markerPath = InPlaceReplacement::FindMarker(folder);
    if (markerPath.empty())
        return std::nullopt;
    try {
        return InPlaceReplacement::ReadMarker(folder);
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Leaving %s alone: it cannot be read (%s)", markerPath.c_str(),
                                                          error.what()));
        return std::nullopt;
    }
}

bool Locker::Impl::_LeadsToMarker(const std::string& folder, const InPlaceReplacement::MarkerRecord& marker)
{
    try {
        const auto found = InPlaceReplacement::ReadMarker(folder);
        return found && found->jobId == marker.jobId && found->token == marker.token;
    } catch (const std::exception&) {
        return true;
    }
}

bool Locker::Impl::_BeginRepair(const std::string& id, const Uuid& markerJobId)
{
    std::unique_lock<std::mutex> lock(_mutex);
    _repairEnded.wait(lock, [&] {
        return (id.empty() || _repairing.count(id) == 0) && _repairingJobs.count(markerJobId) == 0;
    });
    if ((!id.empty() && _replacing.count(id)) || _replacingJobs.count(markerJobId))
        return false;
    if (!id.empty())
        _repairing.insert(id);
    _repairingJobs.insert(markerJobId);
    return true;
}

void Locker::Impl::_EndRepair(const std::string& id, const Uuid& markerJobId) noexcept
{
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!id.empty())
            _repairing.erase(_repairing.find(id));
        _repairingJobs.erase(_repairingJobs.find(markerJobId));
    }
    _repairEnded.notify_all();
}

void Locker::Impl::_BeginReplacing(const std::string& id, const Uuid& jobId)
{
    std::unique_lock<std::mutex> lock(_mutex);
    if (!id.empty())
        _replacing.insert(id);
    _replacingJobs.insert(jobId);
    // A repair that began before sees the folder free; the replacement waits for its end.
    _repairEnded.wait(lock, [&] {
        return (id.empty() || _repairing.count(id) == 0) && _repairingJobs.count(jobId) == 0;
    });
}

void Locker::Impl::_EndReplacing(const std::string& id, const Uuid& jobId) noexcept
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (!id.empty())
        _replacing.erase(_replacing.find(id));
    _replacingJobs.erase(_replacingJobs.find(jobId));
}

std::string Locker::Impl::_KeptNote(const InPlaceReplacement::FoldersKeptException& kept)
{
    std::string folders;
    const auto& all = kept.Folders();
    for (std::size_t i = 0; i < all.size(); ++i)
        folders += (i == 0 ? "" : i + 1 == all.size() ? " and " : ", ") + all[i].path + " (" +
                   FailureCause::FormatSize(all[i].bytes) + ")";
    const bool one = all.size() == 1;
    return StringUtils::FormatString("An interrupted encryption left %s, holding files that are not proven the "
                                     "encryption's: remove %s once nothing in %s is needed.",
                                     folders.c_str(), one ? "it" : "them", one ? "it" : "them");
}

void Locker::Impl::_AppendNote(std::string& notes, const std::string& note)
{
    if (!note.empty())
        notes += (notes.empty() ? "" : " ") + note;
}

void Locker::Impl::_AddJobNote(const Uuid& jobId, const std::string& note)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _AppendNote(_jobNotes[jobId], note);
}

std::string Locker::Impl::_TakeJobNote(const Uuid& jobId)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _Take(_jobNotes, jobId);
}

bool Locker::Impl::_RecoverReplacement(Job& job, const _JobWork& work, std::string& notes)
{
    if (job.sourcePath.empty())
        return false;
    const bool requested = job.destinationPath.empty() && (job.flags & EncryptRequested);
    const bool done = job.destinationPath.empty() && (job.flags & EncryptDone);
    if (!(requested || done) || work.replaceToken.empty())
        return false;
    const _HeldPackage package = _HoldPackageFolder(job.sourcePath);
    if (!_BeginRepair(package.key, job.id))
        return false;
    const _RepairEnd repairEnd{*this, package.key, job.id};
    // A completed replacement is finished (its originals deleted) only when the saved job already says so.
    InPlaceReplacement::Recovery recovery = InPlaceReplacement::Recovery::Undone;
    try {
        recovery = InPlaceReplacement::Recover(job.sourcePath, job.id, work.replaceToken, done);
    } catch (const InPlaceReplacement::FoldersKeptException& error) {
        // The package is in order and free (finished when the job was done, else undone): the job goes on; the
        // folder left is named in its texts.
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Job %s: %s", _IdText(job.id).c_str(), error.what()));
        _AppendNote(notes, _KeptNote(error));
        recovery = done ? InPlaceReplacement::Recovery::Finished : InPlaceReplacement::Recovery::Undone;
    }
    // Another program runs this very job's replacement (a copy of this user's settings): it is not run twice.
    if (recovery == InPlaceReplacement::Recovery::Running)
        throw OrvaneException(InPlaceReplacement::RunningText(job.sourcePath)).WithInfo("SourceFolderName",
                                                                                       job.sourcePath);
    if (recovery == InPlaceReplacement::Recovery::Replaced) {
        job.flags = (job.flags & ~static_cast<std::uint32_t>(EncryptRequested)) | EncryptDone;
        LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Job %s: in-place encryption of %s completed at start",
                                                          _IdText(job.id).c_str(), job.sourcePath.c_str()));
        return true;
    }
    if (recovery == InPlaceReplacement::Recovery::Undone)
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Interrupted in-place encryption of %s undone",
                                                          job.sourcePath.c_str()));
    return false;
}

Locker::Impl::_PackageRepair Locker::Impl::_RepairPackage(const std::string& folder, const Uuid& ownJobId,
                                                          _MarkerTrust trust, const std::function<void()>& repairing)
{
    _PackageRepair repair;
    const auto marker = _ReadMarkerOrLeaveIt(folder);
    if (!marker) {
        _RemoveLeftovers(folder);
        return repair;
    }
    // The job's own marker is its own repair's to judge (a new job has none).
    if (marker->jobId == ownJobId) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Leaving %s alone: it names job %s, which is only repaired "
                                                          "by that job's own in-place encryption",
                                                          marker->path.c_str(), _IdText(ownJobId).c_str()));
        return repair;
    }
    const std::string dir = _ReplacedFolder(folder);
    // What this engine knows of the marker's job: each token it keeps for it (in the queue, a saved entry that
    // could not be loaded, a pending repair), and the folders it may still replace.
    bool known = false;
    bool otherToken = false;
    std::vector<std::string> ownFolders; // of the marker's job while it may still run
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto consider = [&](const std::string& token) {
            known = true;
            otherToken = otherToken || token != marker->token;
        };
        for (const auto& queued : _jobs) {
            if (queued.id != marker->jobId)
                continue;
            const auto work = _jobWork.find(queued.id);
            consider(work == _jobWork.end() ? std::string() : work->second.replaceToken);
            if ((queued.flags & (JobFailed | JobCancelled)) == 0 && queued.destinationPath.empty())
                ownFolders.push_back(queued.sourcePath);
        }
        for (const auto& unloaded : _unloadedEntries)
            if (unloaded.id == marker->jobId)
                consider(unloaded.entry.get<std::string>("replaceToken", ""));
        const auto pending = _pendingRepairs.find(marker->jobId);
        if (pending != _pendingRepairs.end())
            consider(pending->second.token);
    }
    // A marker that names a job of this engine's with another token is not that job's. One whose job the engine
    // does not know is believed on its own token only as the user adds the package: a saved queue is restored
    // as it was saved.
    if (otherToken || (!known && trust == _MarkerTrust::SavedJobs)) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Leaving %s alone: it names no job of this engine's",
                                                          marker->path.c_str()));
        return repair;
    }
    // A job that may still run repairs the folder it names itself, in its own time, by whatever path: its path
    // names this folder, or leads to this very marker through another view of it.
    for (const auto& own : ownFolders)
        if (_IsSameFolder(own, folder) || _LeadsToMarker(own, *marker)) {
            std::lock_guard<std::mutex> lock(_mutex);
            repair.replacingHere = _replacingJobs.count(marker->jobId) != 0;
            return repair;
        }
    const _HeldPackage package = _HoldPackageFolder(folder);
    if (!_BeginRepair(package.key, marker->jobId)) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Leaving %s alone: an in-place encryption of this "
                                                          "program is replacing the package",
                                                          marker->path.c_str()));
        repair.replacingHere = true;
        return repair;
    }
    const _RepairEnd repairEnd{*this, package.key, marker->jobId};
    if (repairing)
        repairing();
    LOG4CPLUS_WARN(_logger, StringUtils::FormatString("The interrupted in-place encryption of job %s is repaired in %s",
                                                      _IdText(marker->jobId).c_str(), dir.c_str()));
    try {
        // Its job cannot finish it where the package is now: a completed replacement is finished here.
        repair.recovery = InPlaceReplacement::Recover(folder, marker->jobId, marker->token, marker->replaced);
    } catch (const InPlaceReplacement::FoldersKeptException& error) {
        repair.keptNote = _KeptNote(error);
        repair.recovery =
            marker->replaced ? InPlaceReplacement::Recovery::Finished : InPlaceReplacement::Recovery::Undone;
    }
    if (_IsRepaired(repair.recovery)) {
        _SettleRepairedMarker(marker->jobId, folder, marker->packageIdentity);
        // The user who added the package is told what became of it; a start tells of its own repairs.
        if (trust == _MarkerTrust::AddedByTheUser) {
            repair.repairedNote = _RepairedText(dir, repair.recovery, true);
            LOG4CPLUS_INFO(_logger, repair.repairedNote);
        }
    }
    return repair;
}

void Locker::Impl::_RemoveLeftovers(const std::string& folder)
{
    // A replacement or a repair cut short as it removed its marker, or as it wrote its first one, left its lock
    // file (and the temporary file of that write), beside the package or inside it.
    for (const auto& firstWrite : InPlaceReplacement::RemoveLeftovers(folder)) {
        // A first write cut short moved nothing: the job's repair, where it waits for this very path with the
        // token that the write named, is done.
        bool pendingHere = false;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto pending = _pendingRepairs.find(firstWrite.jobId);
            pendingHere = pending != _pendingRepairs.end() && !firstWrite.token.empty() &&
                          pending->second.token == firstWrite.token &&
                          AbsoluteFolder(pending->second.sourcePath) == AbsoluteFolder(folder);
        }
        if (pendingHere)
            _ForgetPendingRepair(firstWrite.jobId);
    }
}

std::string Locker::Impl::_RepairedText(const std::string& folder, InPlaceReplacement::Recovery recovery, bool addedNow)
{
    if (recovery == InPlaceReplacement::Recovery::Finished)
        return StringUtils::FormatString("The interrupted in-place encryption of %s has been completed: the DCP is "
                                         "encrypted.",
                                         folder.c_str());
    return StringUtils::FormatString("The interrupted in-place encryption of %s has been undone: the DCP is as it was "
                                     "before.%s",
                                     folder.c_str(), addedNow ? "" : " Add the DCP again to encrypt it.");
}

std::string Locker::Impl::_ReplacingHereText(const std::string& folder)
{
    return StringUtils::FormatString("%s is being encrypted in place by a job of the queue: add the DCP again once "
                                     "that job has ended",
                                     _ReplacedFolder(folder).c_str());
}

std::string Locker::Impl::_RunningReplacementText(const std::string& folder)
{
    if (!InPlaceReplacement::IsRunning(folder))
        return std::string();
    Uuid markerJobId;
    try {
        const auto marker = InPlaceReplacement::ReadMarker(folder);
        if (marker)
            markerJobId = marker->jobId;
    } catch (const std::exception&) {
        // Not this user's, or unreadable: not a marker of this engine's jobs.
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (markerJobId != Uuid::NIL && _replacingJobs.count(markerJobId))
            return _ReplacingHereText(folder);
    }
    return InPlaceReplacement::RunningText(folder);
}

std::string Locker::Impl::_UnreachableText(const std::string& folder, const std::exception& error)
{
    const std::string unreachable = FailureCause::Unreachable(folder, error);
    std::string kept;
    if (const auto* orvane = dynamic_cast<const OrvaneException*>(&error))
        orvane->GetInfo(InPlaceReplacement::KEPT_FILES, kept);
    return unreachable.empty() || kept.empty() ? unreachable : unreachable + ". " + kept;
}

void Locker::Impl::_ThrowIfRunningElsewhere(const _PackageRepair& repair, const std::string& folder)
{
    if (repair.recovery == InPlaceReplacement::Recovery::Running)
        throw OrvaneException(InPlaceReplacement::RunningText(folder)).WithInfo("SourceFolderName", folder);
}

void Locker::Impl::RepairPackage(const std::string& dcpPath, const std::function<void()>& repairing)
{
    _PackageRepair repair;
    try {
        repair = _RepairPackage(dcpPath, Uuid::NIL, _MarkerTrust::AddedByTheUser, repairing);
    } catch (const std::exception& error) {
        // A look that failed because the drive went away names the folder that cannot be reached, and where the
        // files are kept once it is back.
        const std::string unreachable = _UnreachableText(dcpPath, error);
        throw OrvaneException(unreachable.empty() ? std::string(error.what()) : unreachable)
            .WithInfo("SourceFolderName", dcpPath);
    }
    _ThrowIfRunningElsewhere(repair, dcpPath);
    _AddFolderNote(dcpPath, repair.repairedNote);
    _AddFolderNote(dcpPath, repair.keptNote);
    // A drive gone before or during the repair leaves nothing to read: the folder is named, and its marker stays
    // for the drive's return.
    const std::string unreachable = FailureCause::Unreachable(dcpPath);
    if (!unreachable.empty())
        throw OrvaneException(unreachable).WithInfo("SourceFolderName", dcpPath);
    // An unfinished replacement that is not this engine's to repair leaves the package without its documents; one
    // that runs (a job of the queue replacing the package, or one that began since the repair looked) is told as
    // such, and goes on.
    const std::string unfinished = InPlaceReplacement::UnfinishedText(dcpPath);
    if (!unfinished.empty() && !HoldsAssetMap(dcpPath)) {
        const std::string running = repair.replacingHere ? _ReplacingHereText(dcpPath) : _RunningReplacementText(dcpPath);
        throw OrvaneException(running.empty() ? unfinished : running).WithInfo("SourceFolderName", dcpPath);
    }
}

std::vector<std::string> Locker::Impl::TakeRepairNotes()
{
    std::vector<std::string> notes;
    std::lock_guard<std::mutex> lock(_mutex);
    for (const auto& folder : _folderNotes)
        notes.push_back(folder.second);
    _folderNotes.clear();
    return notes;
}

void Locker::Impl::_AddFolderNote(const std::string& folder, const std::string& note)
{
    if (note.empty())
        return;
    std::lock_guard<std::mutex> lock(_mutex);
    _AppendNote(_folderNotes[_ReplacedFolder(folder)], note);
}

void Locker::Impl::_SetFolderNote(const std::string& folder, const std::string& note)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _folderNotes[_ReplacedFolder(folder)] = note;
}

std::string Locker::Impl::_TakeFolderNote(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _Take(_folderNotes, _ReplacedFolder(folder));
}

bool Locker::Impl::_RecoverAbandonedReplacement(const Job& job)
{
    // A repair of the same marker through another view of the folder ends first; one that comes later finds
    // the marker gone, or waits for this one.
    const auto marker = _ReadMarkerOrLeaveIt(job.sourcePath);
    if (!marker || marker->jobId == job.id || !_BeginRepair(std::string(), marker->jobId))
        return false;
    const _RepairEnd repairEnd{*this, std::string(), marker->jobId};
    // A marker whose job is gone would refuse every new in-place encryption of the package for good.
    InPlaceReplacement::Recovery recovery = InPlaceReplacement::Recovery::None;
    try {
        recovery = InPlaceReplacement::RecoverAbandoned(job.sourcePath, [&](const Uuid& id) {
            std::lock_guard<std::mutex> lock(_mutex);
            if (id == job.id)
                return true;
            for (const auto& queued : _jobs)
                if (queued.id == id)
                    return (queued.flags & (JobFailed | JobCancelled)) == 0;
            return false;
        });
    } catch (const InPlaceReplacement::FoldersKeptException& error) {
        LOG4CPLUS_WARN(_logger, error.what());
        _AddJobNote(job.id, _KeptNote(error));
        recovery = InPlaceReplacement::Recovery::Undone;
    }
    if (!_IsRepaired(recovery))
        return false;
    _SettleRepairedMarker(marker->jobId, job.sourcePath, marker->packageIdentity);
    return true;
}

void Locker::Impl::_FinishCompletedReplacements()
{
    std::vector<_CompletedReplacement> completed;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        completed.swap(_completedReplacements);
    }
    for (const auto& replacement : completed) {
        try {
            // A repair of the same marker through another view of the package is left to end first.
            if (!_BeginRepair(std::string(), replacement.jobId))
                continue;
            const _RepairEnd repairEnd{*this, std::string(), replacement.jobId};
            InPlaceReplacement::Recovery recovery = InPlaceReplacement::Recovery::Finished;
            try {
                recovery = InPlaceReplacement::Recover(replacement.sourcePath, replacement.jobId, replacement.token, true);
            } catch (const InPlaceReplacement::FoldersKeptException& error) {
                // Finished all the same; the folder left is named in the job's texts.
                _AddJobNote(replacement.jobId, _KeptNote(error));
            }
            if (_IsRepaired(recovery))
                _SettleRepairedMarker(replacement.jobId, replacement.sourcePath, std::string());
            else if (recovery == InPlaceReplacement::Recovery::None)
                _SettleProvenFree(replacement.jobId, replacement.sourcePath);
            std::lock_guard<std::mutex> lock(_mutex);
            _unfinishedReplacements.erase(replacement.jobId);
        } catch (const std::exception& error) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Unable to finish the in-place encryption of %s: %s",
                                                              replacement.sourcePath.c_str(), error.what()));
        }
    }
}

} // namespace Orvane::LibLocker
