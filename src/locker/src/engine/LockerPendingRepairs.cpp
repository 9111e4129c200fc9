// Pending repairs: a job's in-place replacement whose marker may still lie beside its package once the job has
// left the queue (failed, its drive gone, removed, cancelled). The engine keeps the job's token until the marker
// is proven gone from that very package, or for some weeks at most, and repairs the package at a start where it
// can reach it, telling the user what became of it. Adding the package repairs it whatever is kept.
#include "engine/LockerImpl.h"

#include <LibLocker/FailureCause.h>

#include "files/InPlaceReplacement.h"
#include "files/PackageFolder.h"

#include <CppUtils/DateTime.h>
#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <set>
#include <utility>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

// What the user was last told of a repair that waits; each new state is told once.
const char* const TOLD_UNREACHABLE = "unreachable"; // the folder cannot be reached
const char* const TOLD_ABSENT = "absent";           // the folder is not there, and what the replacement left is
const char* const TOLD_UNFINISHED = "unfinished";   // a marker there that this repair may not act on
// the repair, or a look at the package, failed: kept with its words (_FailureKind); the version before kept it alone
const char* const TOLD_FAILED = "failed";

// How long a pending repair that nothing settles is kept: a drive away for longer, a package deleted for good or
// a job that never began are no longer looked for at each start. Adding the package repairs it all the same.
constexpr std::int64_t PENDING_REPAIR_SECONDS = 30 * 24 * 60 * 60;

// Why the folder cannot be looked at, asked of its file system itself (a FUSE drive whose driver is gone still
// answers from the kernel's cache for a while): the system's error number and words; 0 when it can.
std::pair<int, std::string> _WhyNotReached(const std::string& folder)
{
    const int error = FailureCause::LookAt(folder);
    return {error, error == 0 ? std::string() : std::strerror(error)};
}

bool _HasWaitedLongEnough(std::int64_t since)
{
    return static_cast<std::int64_t>(std::time(nullptr)) - since >= PENDING_REPAIR_SECONDS;
}

std::string _TimeText(std::int64_t seconds) { return CppUtils::DateTime(seconds, 0).GetIso8601String(true); }

// The kind under which a failure is kept as told: its words, as a short hash (the kinds are saved as one line of
// words).
std::string _FailureKind(const std::string& words)
{
    std::uint64_t hash = 14695981039346656037ull; // FNV-1a
    for (const unsigned char ch : words) {
        hash ^= ch;
        hash *= 1099511628211ull;
    }
    char text[17] = {};
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return std::string(TOLD_FAILED) + ":" + text;
}

// Keeps the kind as told; true when it was not told before. A failure is told again when its words differ from
// the last failure told (one told by the version before, whose words were not kept, counts as these).
bool _MarkTold(std::set<std::string>& told, const std::string& kind)
{
    const std::string failed = std::string(TOLD_FAILED) + ":";
    if (kind.compare(0, failed.size(), failed) == 0) {
        const bool earlier = told.erase(TOLD_FAILED) != 0;
        for (auto entry = told.begin(); entry != told.end();)
            entry = entry->compare(0, failed.size(), failed) == 0 && *entry != kind ? told.erase(entry) : std::next(entry);
        return told.insert(kind).second && !earlier;
    }
    return told.insert(kind).second;
}

} // namespace

bool Locker::Impl::_KeepPendingRepair(const Uuid& jobId, const std::string& sourcePath, const std::string& token,
                                      const std::string& packageIdentity)
{
    std::lock_guard<std::mutex> lock(_mutex);
    const auto [kept, made] = _pendingRepairs.try_emplace(jobId);
    _PendingRepair& pending = kept->second;
    if (made || pending.sourcePath != sourcePath || pending.token != token) {
        pending = _PendingRepair();
        pending.sourcePath = sourcePath;
        pending.token = token;
        pending.packageIdentity = packageIdentity;
    } else if (pending.packageIdentity.empty()) {
        pending.packageIdentity = packageIdentity;
    }
    return made;
}

void Locker::Impl::_SettleOwnReplacement(const Uuid& jobId, const InPlaceReplacement& ended, bool pendingMade) noexcept
{
    // Its own marker removed through the folders it held since it began proves the package free of it, on any
    // file system. A replacement that wrote none leaves the pending repair as it found it; one whose marker may
    // lie there keeps it, whatever the job's end.
    if (!ended.LeavesNoMarker() || !(ended.WroteMarker() || pendingMade))
        return;
    try {
        _ForgetPendingRepair(jobId);
    } catch (...) {
        // Kept: the repair is tried again at the next start.
    }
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

void Locker::Impl::_SettleRepairedMarker(const Uuid& jobId, const std::string& folder, const std::string& markerIdentity)
{
    std::string pendingPath;
    std::string packageIdentity;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto pending = _pendingRepairs.find(jobId);
        if (pending == _pendingRepairs.end())
            return;
        pendingPath = pending->second.sourcePath;
        packageIdentity = pending->second.packageIdentity.empty() ? markerIdentity : pending->second.packageIdentity;
    }
    // A copy of the package (its hidden entries copied with it) is repaired as well, and leaves the pending repair
    // for the package itself, at whatever path the copy stands: where both folders have a stamped identity, it
    // alone tells them apart. Where the file system keeps no birth stamps, the repair's own proof of the package
    // (the commit's mark in it, or its new files as written) at the pending repair's own path is what there is.
    const std::string found = _HoldPackageFolder(folder).stamped;
    const bool proven = !found.empty() && !packageIdentity.empty()
                            ? EntryFolder::Identity::SameObject(found, packageIdentity)
                            : AbsoluteFolder(folder) == AbsoluteFolder(pendingPath);
    if (proven)
        _ForgetPendingRepair(jobId);
    else
        LOG4CPLUS_INFO(_logger, StringUtils::FormatString("Job %s: %s is not proven to be the DCP at %s; its repair "
                                                          "waits for that DCP",
                                                          jobId.ToString().c_str(), folder.c_str(), pendingPath.c_str()));
}

void Locker::Impl::_SettleProvenFree(const Uuid& jobId, const std::string& folder)
{
    std::string packageIdentity;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        const auto pending = _pendingRepairs.find(jobId);
        if (pending == _pendingRepairs.end())
            return;
        packageIdentity = pending->second.packageIdentity;
    }
    // Held while the marker is looked for: a folder that goes, or is put in its place meanwhile, proves nothing.
    const _HeldPackage package = _HoldPackageFolder(folder);
    if (package.folder && EntryFolder::Identity::SameObject(package.stamped, packageIdentity) &&
        InPlaceReplacement::FindMarker(folder).empty() && package.folder->IsAt(AbsoluteFolder(folder).string()))
        _ForgetPendingRepair(jobId);
}

bool Locker::Impl::_LookAtUnreachableRepair(const _PendingRepair& repair, std::string& told, std::string& note)
{
    const std::string& folder = repair.sourcePath;
    const auto [error, why] = _WhyNotReached(folder);
    if (error == 0)
        return false;
    // Gone from its path, while the replacement's own entries still lie beside it: they are named.
    if (error == ENOENT) {
        try {
            note = InPlaceReplacement::LeftBesideMissingText(folder);
        } catch (const std::exception&) {
            note.clear();
        }
        if (!note.empty()) {
            told = TOLD_ABSENT;
            return true;
        }
    }
    if (repair.mayNotHaveBegun)
        return true;
    told = TOLD_UNREACHABLE;
    note = StringUtils::FormatString("The in-place encryption of %s was interrupted, and the folder cannot be reached "
                                     "now (%s). Connect its drive again, then add the DCP again: it is repaired before "
                                     "it is read.",
                                     folder.c_str(), why.c_str());
    return true;
}

void Locker::Impl::_LookAtWaitingRepair(const Uuid& jobId, const _PendingRepair& repair, std::string& told,
                                        std::string& note)
{
    const std::string& folder = repair.sourcePath;
    if (_LookAtUnreachableRepair(repair, told, note))
        return;
    if (!InPlaceReplacement::FindMarker(folder).empty()) {
        // One that runs now (a replacement that began since the repair looked) is waited for without a word.
        if (InPlaceReplacement::IsRunning(folder))
            return;
        told = TOLD_UNFINISHED;
        note = InPlaceReplacement::UnfinishedText(folder);
        if (!note.empty())
            note += ".";
        return;
    }
    // The folder is there, and no marker beside or inside it (the repair has removed a first write of the job's
    // marker that was cut short, and settled the pending repair with it): only the package's own stamped identity
    // proves the marker gone. Another drive at the same path, or the package where its file system keeps no birth
    // stamps, keeps the pending repair, and nothing is told: nothing there is known to be the job's.
    _SettleProvenFree(jobId, folder);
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
    // The newest outcome for a folder takes the place of a note that an earlier start left untold (its box left
    // open); the outcomes of this start for one folder are told together.
    std::set<std::string> toldNow;
    const auto tell = [&](const std::string& folder, const std::string& note) {
        if (toldNow.insert(AbsoluteFolder(folder).string()).second)
            _SetFolderNote(folder, note);
        else
            _AddFolderNote(folder, note);
    };
    for (const auto& [jobId, repair] : pending) {
        const std::string& folder = repair.sourcePath;
        std::string note;
        std::string told;
        try {
            const _PackageRepair done = _RepairPackage(folder, Uuid::NIL, _MarkerTrust::SavedJobs);
            if (_IsRepaired(done.recovery)) {
                note = _RepairedText(folder, done.recovery, false);
                _AppendNote(note, done.keptNote);
                LOG4CPLUS_INFO(_logger, note);
                tell(folder, note);
                continue;
            }
            // A replacement that runs (another program's, or a repair of its) is waited for without a word.
            if (done.recovery != InPlaceReplacement::Recovery::Running)
                _LookAtWaitingRepair(jobId, repair, told, note);
        } catch (const std::exception& error) {
            // A look that failed as the folder cannot be reached is the wait for its drive; any other failure is
            // told with its words, and proves nothing.
            told.clear();
            note.clear();
            if (!_LookAtUnreachableRepair(repair, told, note)) {
                // A drive that cannot be written says itself what was left and what to do.
                note = dynamic_cast<const InPlaceReplacement::NotWritableException*>(&error)
                           ? std::string(error.what())
                           : StringUtils::FormatString("The interrupted in-place encryption of %s could not be "
                                                       "repaired: %s",
                                                       folder.c_str(), error.what());
                told = _FailureKind(note);
            }
        }
        // Still waiting: each state is told once, and the repair is tried again at every start until it has waited
        // long enough with nothing new to tell; every time the package is added it is repaired.
        bool tellNow = false;
        std::string waitedSince;
        {
            std::lock_guard<std::mutex> lock(_mutex);
            const auto kept = _pendingRepairs.find(jobId);
            if (kept == _pendingRepairs.end())
                continue;
            tellNow = !told.empty() && _MarkTold(kept->second.told, told);
            if (!tellNow && _HasWaitedLongEnough(kept->second.since)) {
                waitedSince = _TimeText(kept->second.since);
                _pendingRepairs.erase(kept);
            }
        }
        if (!waitedSince.empty())
            LOG4CPLUS_INFO(_logger, StringUtils::FormatString("The repair of the interrupted in-place encryption of %s "
                                                              "has waited since %s and is no longer looked for at "
                                                              "start: adding the DCP repairs it",
                                                              folder.c_str(), waitedSince.c_str()));
        if (!tellNow)
            continue;
        LOG4CPLUS_WARN(_logger, note);
        tell(folder, note);
    }
}

} // namespace Orvane::LibLocker
