#pragma once

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/DralikClient.h>
#include <LibLocker/EvpCrypto.h>
#include <LibLocker/Locker.h>
#include <LibLocker/OrvaneStoreClient.h>

#include "files/EntryFolder.h"
#include "files/InPlaceReplacement.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <boost/filesystem/path.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::LibDcp {
class Dcp;
}

namespace Orvane::LibLocker {

class DcpUploader;

// The worker's one stop signal: a stage's own stop exception, or a stop seen between stages.
class StoppedException : public CppUtils::OrvaneException {
public:
    StoppedException() : OrvaneException("stopped") {}
};

class Locker::Impl {
public:
    Impl(const std::string& encryptedRefreshToken, const std::string& tokenKey, const std::string& tokenIv);
    ~Impl();

    void SetProgressFunction(ProgressFunction progressFunction);
    void SetHttpUploadParams(bool useHttpUpload, int maxParallelChunks);
    void SetUploadTiming(const OrvaneStoreClient::Timing& timing);
    void SetEncryptionTiming(const DcpEncrypter::Timing& timing);
    std::string GetDralikLoginUrl();
    bool IsLoggedIntoDralik();
    std::string GetEncryptedToken();
    void ResetToken();
    void GetDralikUserInfo(std::string& email, std::string& companyName);
    bool IsDcpEncrypted(const std::string& dcpPath);
    void RepairPackage(const std::string& dcpPath, const std::function<void()>& repairing);
    std::vector<std::string> TakeRepairNotes();

    void AddJob(Job job);
    void RemoveJob(const CppUtils::Uuid& jobId);
    void Pause(const CppUtils::Uuid& jobId);
    void Resume(const CppUtils::Uuid& jobId);
    std::vector<Job> GetJobs();
    JobStatus GetJobStatus();
    bool IsUploadJobPending();
    bool IsUdpUploadBlocked();
    void Start(const std::string& companyName);
    void Stop();
    std::string SaveState();
    void LoadState(const std::string& state);

private:
    // One run of the worker: the generation tells a stopped run from its successor.
    using Generation = std::uint64_t;

    // Queue (the caller holds _mutex).
    Job& _FindJob(const CppUtils::Uuid& jobId);
    CppUtils::Uuid _GetTaskId(const std::vector<CppUtils::Uuid>& taskIds, const CppUtils::Uuid& jobId);
    void _ListTasks(Job& job, const std::string& folder, LibDcp::Dcp& dcp,
                    std::map<CppUtils::Uuid, CppUtils::Uuid>& assetOfTask, std::vector<CppUtils::Uuid>& assetIds);
    bool _IsInteropSubtitleFont(LibDcp::Dcp& dcp, const CppUtils::Uuid& assetId);

    // What the engine keeps about a job's own entries on disk; saved with the job.
    struct _JobWork {
        std::string replaceToken;  // in place: the token that the markers of the job's replacements carry
        std::string createdFolder; // into a destination: the outermost folder made for the output
        std::string createdFolderId; // and what it is (EntryFolder::Identity::Text): only that folder is removed
        // into a destination: the folder itself, or the nearest folder above it, that existed when the job was
        // added; the missing ones below it are the job's to make
        std::string existingFolder;
        // and it was a drive's mount point then: an unplugged drive leaves it as an empty folder of the system's
        bool existingFolderMounted = false;
        std::string keptNote; // a restored job: what its last report is to tell of folders that repairs kept

        void ForgetCreatedFolder()
        {
            createdFolder.clear();
            createdFolderId.clear();
        }
    };
    // A restored job comes with the work record of its saved entry; its interrupted work is repaired.
    void _AddJob(Job job, _JobWork work, bool restored);
    // A restored job finds the folder its package is read from, and the folder its destination was to be made
    // in, where they were: a drive that is gone leaves an empty mount point, in which nothing is to be made.
    // Throws an OrvaneException with the info "MissingFolder" otherwise.
    static void _ThrowIfFolderGone(const Job& job, const _JobWork& work, const std::string& packageFolder);
    // The same for the folder the job's destination is made in or read from: the folder that held it when the
    // job was added is gone, or was a drive's mount point and is a plain folder now.
    static void _ThrowIfDestinationGone(const Job& job, const _JobWork& work);

    // Repairs of interrupted in-place encryptions (LockerRepair.cpp).
    // True when a completed replacement was found, to be finished once the queue has started; a note on the
    // folders the repair kept is added to notes.
    bool _RecoverReplacement(Job& job, const _JobWork& work, std::string& notes);
    void _FinishCompletedReplacements();
    // Before a new in-place encryption of the job's package: repairs a replacement left by a job that is gone.
    // True when it put one in order (the package is then as that repair left it).
    bool _RecoverAbandonedReplacement(const Job& job);
    // What a repair of a package did: Undone or Finished when it repaired the replacement its marker records
    // (None when it left the folder as it was), and the note on the folders it kept.
    struct _PackageRepair {
        InPlaceReplacement::Recovery recovery = InPlaceReplacement::Recovery::None;
        // What the user is told of a repair made as the user added the package (undone, or completed).
        std::string repairedNote;
        std::string keptNote;
        // The marker's replacement is a job of this engine's that is replacing the package now.
        bool replacingHere = false;
    };
    // Whose markers a repair of a package believes. At a start and as saved jobs are restored, the engine's own
    // knowledge: a marker that names, with its token, a job of this engine's (queued, saved but not loaded, or
    // one whose repair is pending). As the user adds a package, also any marker of this user's whose job this
    // engine does not know, on the marker's own token, as a new in-place encryption's add already believes it: a
    // package is never refused for good for what the engine forgot, or was misled into forgetting. Either way a
    // job of this engine's that may still run repairs its own marker, and a replacement that runs in another
    // program holds its lock, which every repair tries first.
    enum class _MarkerTrust { SavedJobs, AddedByTheUser };
    // Before a package is read: repairs the replacement whose marker lies beside (or inside) the folder when the
    // trust believes the marker and no job of this engine's that may still run can repair the folder where it is
    // now; a marker of ownJobId is that job's own repair's. Running when the replacement, or a repair of it, runs
    // in another program. Throws InPlaceReplacement::SourceNotRestoredException when it fails.
    _PackageRepair _RepairPackage(const std::string& folder, const CppUtils::Uuid& ownJobId, _MarkerTrust trust,
                                  const std::function<void()>& repairing = nullptr);
    // A package whose replacement runs in another program is not to be read now: the user is told so.
    static void _ThrowIfRunningElsewhere(const _PackageRepair& repair, const std::string& folder);
    // Removes what a replacement or a repair cut short left beside or inside the folder without its marker
    // (InPlaceReplacement::RemoveLeftovers); a pending repair of a job whose first marker write it was, waiting for
    // this very path, goes with it.
    void _RemoveLeftovers(const std::string& folder);
    // What the user is told of a package whose replacement (or a repair of it) holds its lock now: a job of this
    // engine's encrypting it in place, or another program; empty when none runs.
    std::string _RunningReplacementText(const std::string& folder);
    // The text of a package whose in-place encryption a job of the queue is running.
    static std::string _ReplacingHereText(const std::string& folder);
    // The user's words for a repair that put the replacement in order; addedNow: as the user adds the package.
    static std::string _RepairedText(const std::string& folder, InPlaceReplacement::Recovery recovery, bool addedNow);
    // The text for a failure whose cause is the folder's drive gone, or the folder not there (FailureCause), with
    // where the replacement's files are kept until a repair when the failure says so; empty for another cause.
    static std::string _UnreachableText(const std::string& folder, const std::exception& error);

    // Pending repairs (LockerPendingRepairs.cpp). A job's in-place replacement may leave its marker beside the
    // package however the job ends (failed, its drive gone, removed, cancelled, the program closed or killed):
    // the job's token is kept with the engine's saved state as a pending repair, so that a start repairs the
    // package by itself where it can reach it, and tells the user what became of it. The user's own add of the
    // package repairs it whether or not a pending repair is kept (_MarkerTrust): a pending repair only decides what
    // a start repairs and tells by itself.
    // One goes with proof about its own package: the job's replacement removed its marker itself; a repair put
    // the marker in order in a folder that the package's stamped identity proves, or, where the file system keeps
    // no birth stamps, at the pending repair's own path (on the repair's own proof of the package); or the folder
    // at its path is the package by its stamped identity and holds no marker. A sector copy of the drive shares
    // the identity; a copy of the folder never does. Otherwise it waits, told at most once of each state, for
    // some weeks at most.
    struct _PendingRepair {
        std::string sourcePath;
        std::string token;
        // The package folder as the replacement began on it (EntryFolder::Identity::Stamped); empty where it had
        // no birth stamp, or is not known.
        std::string packageIdentity;
        // A saved job removed before it could run again: its replacement may never have begun, so nothing is
        // told of it unless a marker turns up.
        bool mayNotHaveBegun = false;
        // The states of its wait that the user has been told of (the kinds in LockerPendingRepairs.cpp).
        std::set<std::string> told;
        // When it began to be kept, in seconds since 1970 (UTC).
        std::int64_t since = static_cast<std::int64_t>(std::time(nullptr));
    };
    // The job's replacement may leave a marker from now on; true when the job had no pending repair before.
    bool _KeepPendingRepair(const CppUtils::Uuid& jobId, const std::string& sourcePath, const std::string& token,
                            const std::string& packageIdentity);
    // The job's marker is gone: its repair waits no longer.
    void _ForgetPendingRepair(const CppUtils::Uuid& jobId);
    // The job's own replacement has ended (pendingMade: its pending repair was made for it): the repair goes when
    // the replacement removed its marker itself, or never wrote one.
    void _SettleOwnReplacement(const CppUtils::Uuid& jobId, const InPlaceReplacement& ended, bool pendingMade) noexcept;
    // Whether a repair put the replacement it found in order: undone, or finished.
    static bool _IsRepaired(InPlaceReplacement::Recovery recovery)
    {
        return recovery == InPlaceReplacement::Recovery::Undone || recovery == InPlaceReplacement::Recovery::Finished;
    }
    // After a repair put the job's replacement in order in the folder: the job's pending repair goes when the
    // folder is proven the package by its stamped identity (the pending repair's, else markerIdentity: the
    // marker's), or, where either folder has none, when the folder is at the pending repair's own path.
    void _SettleRepairedMarker(const CppUtils::Uuid& jobId, const std::string& folder, const std::string& markerIdentity);
    // Forgets the job's pending repair when the folder is the package by its stamped identity (held while the
    // marker is looked for) and no marker lies beside or inside it.
    void _SettleProvenFree(const CppUtils::Uuid& jobId, const std::string& folder);
    // At start: repairs every pending replacement whose job is not queued where its package can be reached,
    // and tells the user, through the repair notes, what became of each: repaired, or each new state of its
    // wait.
    void _RepairPendingReplacements();
    // Where a pending repair's folder cannot be reached: what the user is told (note) and its kind, if anything;
    // false when the folder can be looked at.
    static bool _LookAtUnreachableRepair(const _PendingRepair& repair, std::string& told, std::string& note);
    // Where a pending repair could not act: what the user is told (note) and its kind, when there is something
    // to tell; forgets the pending repair where the folder is proven free of the job's marker.
    void _LookAtWaitingRepair(const CppUtils::Uuid& jobId, const _PendingRepair& repair, std::string& told,
                              std::string& note);
    // The pending repair of the job's replacement, if it began one, in the package that its saved entry names (a
    // removed job that could not be restored); the caller holds _mutex.
    void _KeepRepairOfSavedEntry(const CppUtils::Uuid& jobId, const boost::property_tree::ptree& entry);
    // The text of the saved pending repairs (SaveState), and one read back (LoadState); one that is not as the
    // engine writes them is logged and ignored.
    boost::property_tree::ptree _SavedPendingRepairs(const std::set<CppUtils::Uuid>& savedJobs) const;
    void _LoadPendingRepair(const boost::property_tree::ptree& saved);
    // An entry that an earlier version saved for a job that failed or was removed once its in-place replacement
    // had put the new files in: only the repair is left of it. True when it was taken as a pending repair.
    bool _LoadEndedReplacement(const boost::property_tree::ptree& entry);
    // A package folder held open, so that its identity stays its own, with that identity read once: repairs and
    // replacements register and end by it, and nothing on the way out reads the folder again (its drive may be
    // gone by then).
    struct _HeldPackage {
        std::unique_ptr<EntryFolder> folder;
        std::string key; // EntryFolder::Identity::Text; empty when the folder could not be opened or examined
        std::string stamped; // EntryFolder::Identity::Stamped; empty also where the folder has no birth stamp
    };
    // The package folder at the path (links followed, as the replacement names it).
    static _HeldPackage _HoldPackageFolder(const std::string& folder);
    // Whether the two paths name one folder.
    static bool _IsSameFolder(const std::string& one, const std::string& other);
    // What the marker beside (or inside) the folder says; nothing when there is none, or when it cannot be read,
    // which is logged: such a marker is left alone. A look that fails throws: it proves no absence.
    std::optional<InPlaceReplacement::MarkerRecord> _ReadMarkerOrLeaveIt(const std::string& folder);
    // Whether the marker found through the path is the one that was read: the same job and token.
    // The same folder seen through another file system (a FUSE mirror, a network mount of a local disk) has
    // other numbers, but leads to the same marker. A look that fails counts as leading there: nothing is
    // repaired on a guess.
    static bool _LeadsToMarker(const std::string& folder, const InPlaceReplacement::MarkerRecord& marker);
    // A repair of the package folder of that key (empty: not held) on the marker of the job may begin: it waits
    // for another repair of the folder, or of a marker of that job, to end; false (and nothing to end) while an
    // in-place encryption of this engine is replacing the folder or is that job's, whatever path or file system
    // reaches the folder.
    bool _BeginRepair(const std::string& packageKey, const CppUtils::Uuid& markerJobId);
    void _EndRepair(const std::string& packageKey, const CppUtils::Uuid& markerJobId) noexcept;
    struct _RepairEnd {
        Impl& impl;
        std::string packageKey;
        CppUtils::Uuid markerJobId;
        ~_RepairEnd() { impl._EndRepair(packageKey, markerJobId); }
    };
    // The in-place encryption of the job, of the package folder of that key (empty: not held), begins once no
    // repair of the folder, or of a marker of the job, is running.
    void _BeginReplacing(const std::string& packageKey, const CppUtils::Uuid& jobId);
    void _EndReplacing(const std::string& packageKey, const CppUtils::Uuid& jobId) noexcept;
    // The user's words for folders a repair kept, with their sizes.
    static std::string _KeptNote(const InPlaceReplacement::FoldersKeptException& kept);
    // Appends a note to the notes already kept, a space between.
    static void _AppendNote(std::string& notes, const std::string& note);
    // Notes that the job's last report (Completed or Failed) carries.
    void _AddJobNote(const CppUtils::Uuid& jobId, const std::string& note);
    std::string _TakeJobNote(const CppUtils::Uuid& jobId);
    // The notes of repairs made before the package's job was added (RepairPackage, a start's repairs), shown by
    // the window through TakeRepairNotes unless the package's job takes them first.
    void _AddFolderNote(const std::string& folder, const std::string& note);
    // The newest outcome for the folder, in place of whatever note waits for it.
    void _SetFolderNote(const std::string& folder, const std::string& note);
    std::string _TakeFolderNote(const std::string& folder);
    static std::string _NewReplaceToken();
    // The encrypter stages a job's output in the private folder named after the job (StagedOutput::FolderName),
    // so that a later run recognises what a killed one left.
    void _RemoveStagingLeftover(const std::string& outputDir, const CppUtils::Uuid& jobId);
    // Makes the job's output folder and gives the outermost folder of it that this engine made (in this run
    // or an earlier one), recorded with the job with its identity; empty when the output folder is the user's.
    boost::filesystem::path _MakeOutputFolder(const Job& job);
    // Removes the empty folders from the output folder up to the recorded one, while they are the job's own.
    void _RemoveOwnOutputFolders(const Job& job, const boost::filesystem::path& created, const std::string& output);
    // The job's output folders are the user's from now on (delivered, or removed).
    void _ForgetCreatedFolder(const CppUtils::Uuid& jobId);
    // Drops the job's entries from the asset map (the caller holds _mutex).
    void _ReleaseAssets(const CppUtils::Uuid& jobId);
    // The job no longer runs: its flags ask for no stage, or it failed or was cancelled.
    static bool _IsFinished(std::uint32_t flags);
    bool _IsJobStopped(Generation generation, const CppUtils::Uuid& jobId);
    void _EndRunTakingJobs(Generation generation);
    void _WaitUntilJobLeft(std::unique_lock<std::mutex>& lock, const CppUtils::Uuid& jobId);

    // The format with the job's id text in place of its "%s", for the log.
    static std::string _JobText(const char* format, const CppUtils::Uuid& jobId);

    // Worker runs (the caller holds _mutex).
    void _StartRun();
    void _WorkerThreadMain(Generation generation);
    void _ExecuteJobs(Generation generation);
    // What a run checks before it takes jobs: the company certificate and, when an upload over UDT waits, that
    // UDT gets through. False when a check failed: its report is made and the run ends.
    bool _CheckServices(Generation generation);
    void _ExecuteJob(Generation generation, Job& job);
    bool _GetNextJob(Generation generation, Job& job);
    bool _IsRunStopped(Generation generation) const { return generation <= _stoppedUpTo.load(); }
    void _ThrowIfStopped(Generation generation, const CppUtils::Uuid& jobId);
    // The client for the calls of a job's stage: they end as soon as the job or the run is stopped.
    DralikClient _JobClient(Generation generation, const CppUtils::Uuid& jobId);
    void _Verify(Generation generation, Job& job, unsigned stageCount, const std::vector<CppUtils::Uuid>& taskIds,
                 const std::string& dcpName);
    void _Encrypt(Generation generation, Job& job, unsigned stageCount, const std::vector<CppUtils::Uuid>& taskIds,
                  const std::string& dcpName);
    // The text of an in-place encryption that its replacement could not begin, or could not undo.
    static std::string _InPlaceFailure(const Job& job, const std::string& dcpName, const std::exception& error);
    void _Upload(Generation generation, Job& job, unsigned stageCount, const std::vector<CppUtils::Uuid>& taskIds,
                 const std::string& dcpName);
    std::map<CppUtils::Uuid, CppUtils::Uuid> _RemapAssetIds(const CppUtils::Uuid& jobId);
    void _DropRemappedIds(const CppUtils::Uuid& jobId, const std::map<CppUtils::Uuid, CppUtils::Uuid>& idMap);
    void _UploadStatus(Generation generation, Job& job, unsigned stageCount, const std::vector<CppUtils::Uuid>& taskIds,
                       const DcpUploader& uploader, const std::string& assetId, float progress, std::uint32_t done,
                       std::uint32_t total, bool& stop);
    // Cancels a job's upload at the store, after the job's stop or for a job the worker does not hold, within the
    // cancellation's time limit whatever the services do (the renewal of the sign-in included); a failure is
    // logged, and the job stays as the user left it. True when the store gave the upload up.
    bool _CancelStoreUpload(const std::string& uploadId, bool announced, const std::string& dcpName);
    // Takes the uploader's upload id and announcement state into the job and the queued job; true when they
    // changed.
    bool _TakeUploadState(Job& job, const DcpUploader& uploader);
    void _UpdateJobFlags(Job& job, std::uint32_t set, std::uint32_t clear);
    static std::vector<CppUtils::Uuid> _GetTaskIds(const std::vector<Task>& tasks);
    static std::vector<std::string> _GetTaskFilePaths(const std::string& dcpDir, const std::vector<Task>& tasks);
    static std::uint64_t _GetFileSize(const std::string& path);
    static void _CheckFreeSpace(const std::string& folder, std::uint64_t requiredBytes);

    // Progress.
    void _CallProgressFunction(const ProgressInfo& info);
    void _EmitStatus(const CppUtils::Uuid& jobId, JobStatus status, const std::string& text);
    void _UpdateJobProgress(const CppUtils::Uuid& jobId, JobStatus status, unsigned stageCount,
                            const std::vector<CppUtils::Uuid>& taskIds, float progress);
    void _UpdateStatus(Generation generation, const CppUtils::Uuid& jobId, unsigned stageCount, JobStatus status,
                       const std::string& assetId, float progress, std::uint32_t done, std::uint32_t total, bool& stop);
    static std::string _GetStatusText(JobStatus status, unsigned stageCount);
    // The caller holds _mutex.
    void _UpdateTaskProgress(Job& job, const CppUtils::Uuid& taskId, float percent);

    // State.
    boost::property_tree::ptree _SavedEntry(const Job& job);
    // Whether the web service has heard of the saved entry's upload: entries saved without "announced" were.
    static bool _IsSavedUploadAnnounced(const boost::property_tree::ptree& entry);
    Job _ParseSavedEntry(const boost::property_tree::ptree& entry, std::set<CppUtils::Uuid>& seenIds,
                         _JobWork& work);

    EvpCrypto _crypto;
    // Shared by the window's calls; the worker's and the connection test's calls go through clients made from it
    // with their stop conditions.
    std::unique_ptr<DralikClient> _client;
    std::atomic<bool> _signedIn{false};
    std::atomic<bool> _useHttpUpload{true};
    std::atomic<int> _maxParallelChunks{64};
    std::string _companyName;
    // Asset id -> the tasks (of live jobs) that stand for that file.
    std::map<CppUtils::Uuid, std::vector<CppUtils::Uuid>> _assetTasks;
    // Job id -> the asset ids under which the job's tasks are entered in _assetTasks.
    std::map<CppUtils::Uuid, std::set<CppUtils::Uuid>> _jobAssets;
    // Runs with a generation up to this value are asked to stop.
    std::atomic<Generation> _stoppedUpTo{0};
    // Stop was called and no run has started since: the connection test's service calls end.
    std::atomic<bool> _engineStopped{false};
    std::atomic<bool> _running{false};
    std::thread _workerThread;   // the newest run; it joins its predecessor before it starts
    std::mutex _mutex;
    std::condition_variable _jobLeft;
    std::deque<Job> _jobs;
    CppUtils::Uuid _currentJobId;
    Generation _generation = 0;  // of the newest run
    bool _runTakesJobs = false;  // the newest run will still look for a next job
    // Package folders (EntryFolder::Identity::Text of the folder held open) that an in-place encryption of this
    // engine is replacing, and those a repair is working on: the one never runs under the other, whatever path
    // names the folder (a linked folder, a bind mount, "..").
    std::multiset<std::string> _replacing;
    std::multiset<std::string> _repairing;
    // The same by job: the jobs whose in-place encryption is replacing their package, and the jobs whose
    // markers repairs are working on. A marker names its job through every view of the folder.
    std::multiset<CppUtils::Uuid> _replacingJobs;
    std::multiset<CppUtils::Uuid> _repairingJobs;
    std::condition_variable _repairEnded;
    // Job id -> its work record (jobs that have one).
    std::map<CppUtils::Uuid, _JobWork> _jobWork;
    // Completed replacements of restored jobs: the originals go once the queue has started, and so has been
    // saved with the jobs marked encrypted; until then the marker tells every new load the same.
    struct _CompletedReplacement {
        std::string sourcePath;
        CppUtils::Uuid jobId;
        std::string token;
    };
    std::vector<_CompletedReplacement> _completedReplacements;
    // Jobs whose in-place encryption has put the new files in place and not yet removed the originals: saved
    // even with no stage left, so that a start after a crash finishes the replacement for them.
    std::set<CppUtils::Uuid> _unfinishedReplacements;
    // A saved entry that could not be loaded: written back by SaveState until RemoveJob takes it out by its id.
    struct UnloadedEntry {
        CppUtils::Uuid id;  // nil when the entry's own id is unreadable
        boost::property_tree::ptree entry;
    };
    std::vector<UnloadedEntry> _unloadedEntries;
    // Job id -> the replacement of the job that waits for its repair.
    std::map<CppUtils::Uuid, _PendingRepair> _pendingRepairs;
    // Job id -> what its last report tells of folders that repairs kept.
    std::map<CppUtils::Uuid, std::string> _jobNotes;
    // Package folder (as InPlaceReplacement names it) -> the note of a repair made before its job was added.
    std::map<std::string, std::string> _folderNotes;
    // Asset ids whose progress could not be booked, logged once each.
    std::set<std::string> _progressMisses;
    OrvaneStoreClient::Timing _uploadTiming;
    DcpEncrypter::Timing _encryptionTiming;
    // Serialises the calls of the progress function (worker thread and callers of Pause and RemoveJob).
    std::recursive_mutex _progressMutex;
    ProgressFunction _progressFunction;
    log4cplus::Logger _logger;
};

} // namespace Orvane::LibLocker
