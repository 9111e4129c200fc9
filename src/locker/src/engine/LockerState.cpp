#include "engine/LockerImpl.h"

#include <LibLocker/FailureCause.h>

#include "files/PackageFolder.h"

#include <CppUtils/DateTime.h>
#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>

#include <log4cplus/loggingmacros.h>

#include <cctype>
#include <sstream>

namespace Orvane::LibLocker {

using CppUtils::InvalidParameterException;
using CppUtils::StringUtils;
using CppUtils::Uuid;

namespace {

constexpr std::uint32_t REQUESTED_STAGES = Locker::VerifyRequested | Locker::EncryptRequested | Locker::UploadRequested;
constexpr std::uint32_t KNOWN_FLAGS = 0x1ff;

// The whole text must be an unsigned 32-bit decimal number; blanks around it are allowed.
std::uint32_t _ParseFlags(const std::string& text)
{
    std::size_t begin = text.find_first_not_of(" \t\r\n");
    std::size_t end = text.find_last_not_of(" \t\r\n");
    const std::string digits = begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
    if (digits.empty() || digits.size() > 10)
        throw InvalidParameterException(StringUtils::FormatString("Invalid job flags \"%s\"", text.c_str()));
    std::uint64_t value = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            throw InvalidParameterException(StringUtils::FormatString("Invalid job flags \"%s\"", text.c_str()));
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xffffffffull)
        throw InvalidParameterException(StringUtils::FormatString("Invalid job flags \"%s\"", text.c_str()));
    return static_cast<std::uint32_t>(value);
}

// A folder's identity as the engine records it: "<device>:<inode>".
bool _IsFolderIdentity(const std::string& text)
{
    const std::size_t colon = text.find(':');
    const auto digits = [](const std::string& part) {
        return !part.empty() && part.size() <= 20 && part.find_first_not_of("0123456789") == std::string::npos;
    };
    return colon != std::string::npos && digits(text.substr(0, colon)) && digits(text.substr(colon + 1));
}

// A folder's stamped identity, its birth stamp with it, as the engine keeps it: "<device>:<inode>:<stamp>".
bool _IsStampedIdentity(const std::string& text)
{
    const std::size_t colon = text.find(':', text.find(':') + 1);
    return colon != std::string::npos && _IsFolderIdentity(text.substr(0, colon)) && text.size() > colon + 1 &&
           text.size() <= 100;
}

// A token as the engine makes them: 32 lower-case hexadecimal digits.
bool _IsToken(const std::string& text)
{
    return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

} // namespace

boost::property_tree::ptree Locker::Impl::_SavedEntry(const Job& job)
{
    const auto found = _jobWork.find(job.id);
    const _JobWork work = found == _jobWork.end() ? _JobWork() : found->second;
    boost::property_tree::ptree entry;
    entry.put("id", job.id.ToString());
    entry.put("sourcePath", job.sourcePath);
    entry.put("flags", std::to_string(job.flags));
    if (!job.destinationPath.empty()) {
        boost::property_tree::ptree encryption;
        encryption.put("destinationPath", job.destinationPath);
        // Older versions read past it; an entry without it falls back on the folder the job made its first
        // folder in. Kept while the destination is still to be written or read by the upload.
        const bool destinationInUse = (job.flags & Locker::EncryptRequested) ||
                                      ((job.flags & Locker::EncryptDone) && (job.flags & Locker::UploadRequested));
        if (!work.existingFolder.empty() && destinationInUse) {
            encryption.put("existingFolder", work.existingFolder);
            if (work.existingFolderMounted)
                encryption.put("existingFolderMounted", true);
        }
        if (!work.createdFolder.empty() && !work.createdFolderId.empty()) {
            encryption.put("createdFolder", work.createdFolder);
            encryption.put("createdFolderId", work.createdFolderId);
        }
        entry.add_child("encryption", encryption);
    }
    if (!job.uploadId.empty()) {
        boost::property_tree::ptree state;
        state.put("uploadId", job.uploadId);
        // Only while the web service has not been told of the upload; entries without it were announced.
        if (!job.uploadAnnounced)
            state.put("announced", "false");
        entry.add_child("state", state);
        LOG4CPLUS_TRACE(_logger, StringUtils::FormatString("Upload Id saved is %s", job.uploadId.c_str()));
    }
    if (job.destinationPath.empty() && !work.replaceToken.empty())
        entry.put("replaceToken", work.replaceToken);
    // The folders a repair kept are told by the job's last report, also when that comes after a restart.
    const auto note = _jobNotes.find(job.id);
    if (note != _jobNotes.end() && !note->second.empty())
        entry.put("keptNote", note->second);
    return entry;
}

boost::property_tree::ptree Locker::Impl::_SavedPendingRepairs(const std::set<Uuid>& savedJobs) const
{
    boost::property_tree::ptree repairs;
    for (const auto& [jobId, pending] : _pendingRepairs) {
        // A job saved with its entry keeps its token there.
        if (savedJobs.count(jobId))
            continue;
        boost::property_tree::ptree saved;
        saved.put("id", jobId.ToString());
        saved.put("sourcePath", pending.sourcePath);
        saved.put("replaceToken", pending.token);
        if (!pending.packageIdentity.empty())
            saved.put("folder", pending.packageIdentity);
        if (pending.mayNotHaveBegun)
            saved.put("mayNotHaveBegun", "true");
        std::string told;
        for (const auto& kind : pending.told)
            told += (told.empty() ? "" : " ") + kind;
        if (!told.empty())
            saved.put("told", told);
        saved.put("since", CppUtils::DateTime(pending.since, 0).GetIso8601String(true));
        repairs.push_back({"", saved});
    }
    return repairs;
}

std::string Locker::Impl::SaveState()
{
    boost::property_tree::ptree jobs;
    boost::property_tree::ptree notes;
    boost::property_tree::ptree pendingRepairs;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        std::set<Uuid> saved;
        for (const auto& job : _jobs) {
            // A failed or removed job whose replacement is unfinished is left to the repair that waits for it.
            const bool ended = (job.flags & (JobFailed | JobCancelled)) != 0;
            const bool unfinished = _unfinishedReplacements.count(job.id) && !(ended && _pendingRepairs.count(job.id));
            if ((job.flags & REQUESTED_STAGES) || unfinished) {
                jobs.push_back({"", _SavedEntry(job)});
                saved.insert(job.id);
            }
        }
        // Entries that could not be loaded stay in the text until they load again.
        for (const auto& unloaded : _unloadedEntries) {
            jobs.push_back({"", unloaded.entry});
            saved.insert(unloaded.id);
        }
        pendingRepairs = _SavedPendingRepairs(saved);
        // Notes of repairs on folders they kept, until they are taken to be shown.
        for (const auto& folder : _folderNotes) {
            boost::property_tree::ptree note;
            note.push_back({"folder", boost::property_tree::ptree(folder.first)});
            note.push_back({"note", boost::property_tree::ptree(folder.second)});
            notes.push_back({"", note});
        }
    }
    if (jobs.empty() && notes.empty() && pendingRepairs.empty())
        return std::string();
    boost::property_tree::ptree root;
    root.add_child("jobs", jobs);
    if (!notes.empty())
        root.add_child("keptNotes", notes);
    if (!pendingRepairs.empty())
        root.add_child("pendingRepairs", pendingRepairs);
    std::ostringstream text;
    boost::property_tree::write_json(text, root, true);
    return text.str();
}

bool Locker::Impl::_IsSavedUploadAnnounced(const boost::property_tree::ptree& entry)
{
    return entry.get<std::string>("state.announced", "true") != "false";
}

// One saved entry as a job; refuses what it cannot take whole. seenIds: ids already queued or read.
Locker::Job Locker::Impl::_ParseSavedEntry(const boost::property_tree::ptree& entry, std::set<Uuid>& seenIds,
                                           _JobWork& work)
{
    Job job;
    job.id = Uuid(entry.get<std::string>("id"));
    if (!seenIds.insert(job.id).second)
        throw InvalidParameterException(
            StringUtils::FormatString("Job identifier %s appears more than once", job.id.ToString().c_str()));
    job.sourcePath = entry.get<std::string>("sourcePath");
    job.flags = _ParseFlags(entry.get<std::string>("flags"));
    if (job.flags & ~KNOWN_FLAGS)
        throw InvalidParameterException(StringUtils::FormatString("Unknown job flags %x", job.flags & ~KNOWN_FLAGS));
    // A job saved for in-place encryption has no "encryption" member; one with a broken member is refused
    // rather than turned into an in-place encryption.
    if (auto encryption = entry.get_child_optional("encryption")) {
        auto destination = encryption->get_optional<std::string>("destinationPath");
        if (!destination || destination->empty())
            throw InvalidParameterException("The saved job names no destination folder");
        job.destinationPath = *destination;
    }
    if (auto uploadId = entry.get_optional<std::string>("state.uploadId")) {
        job.uploadId = *uploadId;
        LOG4CPLUS_TRACE(_logger, StringUtils::FormatString("Upload Id loaded is %s", job.uploadId.c_str()));
        job.uploadAnnounced = _IsSavedUploadAnnounced(entry);
    }
    // Optional records of the job's own work on disk; an entry without them just gets no repair.
    work = _JobWork();
    if (auto token = entry.get_optional<std::string>("replaceToken")) {
        if (_IsToken(*token))
            work.replaceToken = *token;
        else
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Job %s: unusable replace token ignored",
                                                              job.id.ToString().c_str()));
    }
    if (auto existing = entry.get_optional<std::string>("encryption.existingFolder")) {
        if (boost::filesystem::path(*existing).is_absolute() && !job.destinationPath.empty() &&
            IsSameOrBelow(*existing, job.destinationPath)) {
            work.existingFolder = AbsoluteFolder(*existing).string();
            work.existingFolderMounted = entry.get<bool>("encryption.existingFolderMounted", false);
        } else
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Job %s: existing folder %s ignored: it does not hold %s",
                                                              job.id.ToString().c_str(), existing->c_str(),
                                                              job.destinationPath.c_str()));
    }
    work.keptNote = entry.get<std::string>("keptNote", "");
    if (auto created = entry.get_optional<std::string>("encryption.createdFolder")) {
        // Without the identity it was recorded with, a folder is not known to be the job's own.
        const std::string createdId = entry.get<std::string>("encryption.createdFolderId", "");
        if (boost::filesystem::path(*created).is_absolute() && !job.destinationPath.empty() &&
            IsSameOrBelow(*created, job.destinationPath) && _IsFolderIdentity(createdId)) {
            work.createdFolder = AbsoluteFolder(*created).string();
            work.createdFolderId = createdId;
        } else {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString(
                                        "Job %s: created folder %s ignored: it is not recorded as made for %s",
                                        job.id.ToString().c_str(), created->c_str(), job.destinationPath.c_str()));
        }
    }
    return job;
}

void Locker::Impl::_LoadPendingRepair(const boost::property_tree::ptree& saved)
{
    try {
        const Uuid jobId(saved.get<std::string>("id"));
        _PendingRepair pending;
        pending.sourcePath = saved.get<std::string>("sourcePath");
        pending.token = saved.get<std::string>("replaceToken");
        if (!_IsToken(pending.token) || !boost::filesystem::path(pending.sourcePath).is_absolute())
            throw InvalidParameterException("its folder or its token is not one the engine writes");
        pending.packageIdentity = saved.get<std::string>("folder", "");
        if (!pending.packageIdentity.empty() && !_IsStampedIdentity(pending.packageIdentity)) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Job %s: the saved identity of its package is ignored",
                                                              jobId.ToString().c_str()));
            pending.packageIdentity.clear();
        }
        pending.mayNotHaveBegun = saved.get<std::string>("mayNotHaveBegun", "") == "true";
        std::istringstream told(saved.get<std::string>("told", ""));
        for (std::string kind; told >> kind;)
            // The version before told the user once of any wait, most often of a drive away.
            pending.told.insert(kind == "true" ? "unreachable" : kind);
        // One saved before it was dated waits from this start on.
        if (const auto since = saved.get_optional<std::string>("since")) {
            try {
                pending.since = CppUtils::DateTime(*since).ToUtc().GetEpochTime();
            } catch (const std::exception&) {
                LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Job %s: the saved date of its repair is ignored",
                                                                  jobId.ToString().c_str()));
            }
        }
        std::lock_guard<std::mutex> lock(_mutex);
        _pendingRepairs[jobId] = pending;
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("A saved repair of an in-place encryption is ignored: %s",
                                                          error.what()));
    }
}

void Locker::Impl::_KeepRepairOfSavedEntry(const Uuid& jobId, const boost::property_tree::ptree& entry)
{
    const std::string token = entry.get<std::string>("replaceToken", "");
    const std::string sourcePath = entry.get<std::string>("sourcePath", "");
    if (!_IsToken(token) || sourcePath.empty() || entry.count("encryption"))
        return;
    // A job gets its token as it is queued, long before its replacement may begin: whether one began is not
    // known, so nothing is told of it unless a marker of it turns up.
    _PendingRepair pending;
    pending.sourcePath = sourcePath;
    pending.token = token;
    pending.mayNotHaveBegun = true;
    _pendingRepairs.emplace(jobId, pending);
}

bool Locker::Impl::_LoadEndedReplacement(const boost::property_tree::ptree& entry)
{
    try {
        const std::uint32_t flags = _ParseFlags(entry.get<std::string>("flags"));
        if ((flags & REQUESTED_STAGES) || !(flags & (JobFailed | JobCancelled)) || entry.count("encryption") ||
            !_IsToken(entry.get<std::string>("replaceToken", "")))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The entry names the job, its package and its token under the keys a saved repair has.
    _LoadPendingRepair(entry);
    return true;
}

void Locker::Impl::LoadState(const std::string& state)
{
    LOG4CPLUS_TRACE(_logger, "Loading state");
    boost::property_tree::ptree root;
    std::istringstream text(state);
    boost::property_tree::read_json(text, root);
    const auto& entries = root.get_child("jobs");
    // Known before the jobs are restored: a restored job's package may hold the marker of one of them.
    if (const auto repairs = root.get_child_optional("pendingRepairs"))
        for (const auto& repair : *repairs)
            _LoadPendingRepair(repair.second);
    if (const auto notes = root.get_child_optional("keptNotes")) {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& note : *notes) {
            const std::string text = note.second.get<std::string>("note", "");
            if (!text.empty())
                _AppendNote(_folderNotes[note.second.get<std::string>("folder", "")], text);
        }
    }

    std::set<Uuid> seenIds;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        for (const auto& job : _jobs)
            seenIds.insert(job.id);
        for (const auto& unloaded : _unloadedEntries)
            if (unloaded.id != Uuid::NIL)
                seenIds.insert(unloaded.id);
    }
    for (const auto& entry : entries) {
        if (_LoadEndedReplacement(entry.second))
            continue;
        Uuid jobId;
        std::string dcpName;
        try {
            jobId = Uuid(entry.second.get<std::string>("id", Uuid::NIL_STRING));
        } catch (const std::exception&) {
        }
        dcpName = PackageFolderName(entry.second.get<std::string>("sourcePath", ""));
        // A refused duplicate is reported without an id, so the queued job of that id keeps its row. It is
        // not kept either: the queued job is saved on its own, and a kept copy would run that job again
        // once it has finished.
        const bool duplicate = seenIds.count(jobId) != 0;
        if (duplicate)
            jobId = Uuid::NIL;
        try {
            _JobWork work;
            Job job = _ParseSavedEntry(entry.second, seenIds, work);
            _AddJob(std::move(job), std::move(work), true);
        } catch (const std::exception& error) {
            // A folder whose drive is gone is named as such, whatever the load made of it.
            const std::string message = StringUtils::FormatString(
                "Unable to restore the job of DCP \"%s\": %s", dcpName.c_str(),
                FailureCause::Describe(error, "", 0, entry.second.get<std::string>("sourcePath", "")).c_str());
            LOG4CPLUS_ERROR(_logger, message);
            const boost::property_tree::ptree& kept = entry.second;
            // Kept whole, its open upload with it: the store resumes that upload once the folder is back (its
            // drive plugged in again). Only a removal of the job gives the upload up (RemoveJob).
            if (!duplicate) {
                std::lock_guard<std::mutex> lock(_mutex);
                _unloadedEntries.push_back({jobId, kept});
            }
            _EmitStatus(jobId, Failed, message);
        }
    }
    _RepairPendingReplacements();
}

} // namespace Orvane::LibLocker
