#pragma once

#include <LibLocker/DcpEncrypter.h>
#include <LibLocker/EvpCrypto.h>
#include <LibLocker/OrvaneStoreClient.h>

#include <CppUtils/Uuid.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// The job engine: a queue of DCP jobs (verify, encrypt, upload) run one at a time on a worker thread,
// with progress reports, pause, resume, cancel and a saved state, over the signed-in web-service client.
//
// Every call may be made from the window's thread; the progress function is called on the worker
// thread and, for Paused and Cancelled, on the caller's thread, never on two threads at once and never
// while the engine holds its lock (so it may call GetJobs and SaveState).
class Locker {
public:
    // Bits of Job::flags. The values are stored in the saved state and must not change.
    enum JobFlag : std::uint32_t {
        VerifyRequested = 0x001,
        VerifyDone = 0x002,
        EncryptRequested = 0x004,
        EncryptDone = 0x008,
        UploadRequested = 0x010,
        UploadDone = 0x020,
        JobPaused = 0x040,
        JobFailed = 0x080,     // a failed stage sets the flags to exactly this bit
        JobCancelled = 0x100,  // RemoveJob sets the flags to exactly this bit
    };

    // Kind of a progress report. The values travel to the window and must not change.
    enum JobStatus : int {
        None = 0,
        Verifying = 1,
        Verified = 2,
        Encrypting = 3,
        Encrypted = 4,
        Uploading = 5,
        UploadStarted = 6,
        Uploaded = 7,
        Paused = 8,
        Cancelled = 9,
        Failed = 10,
        ServiceError = 11,   // nil job id
        UdpBlocked = 12,     // nil job id
        Completed = 13,
        QueueFinished = 14,  // nil job id
    };

    // The text of the ServiceError report of a run that could not renew the sign-in at its start because the
    // account service failed or could not be reached for a while: nothing was refused, the sign-in stands.
    static const char* const ACCOUNT_SERVICE_UNREACHABLE;

    // The online services could not be asked for now (failing or overloaded for a while, something in between
    // answering, no reply): nothing was refused, and the sign-in stands.
    class ServiceUnreachableException : public CppUtils::OrvaneException {
    public:
        explicit ServiceUnreachableException(const std::string& message);
    };

    // One file of a job's DCP.
    struct Task {
        CppUtils::Uuid id;          // the task's own id, not the asset's
        std::string path;           // relative to the DCP folder
        std::uint64_t doneBytes = 0;
        std::uint64_t totalBytes = 0;
    };

    // One queued DCP. A new Job asks for verification only and has a fresh random id.
    struct Job {
        std::uint32_t flags = VerifyRequested;
        std::string sourcePath;
        std::string destinationPath;  // empty: the encrypted DCP replaces the source DCP in place
        CppUtils::Uuid id = CppUtils::Uuid::Generate();
        std::vector<Task> tasks;      // filled by AddJob
        std::string uploadId;         // the store's id of this job's upload, once it has one
        bool uploadAnnounced = true;  // false while the web service has not yet been told of that upload
    };

    // A job after whose repair an interrupted encryption's folder was left for the user ends with one more
    // Completed report for the whole job (nil task id): its text is the stage text, ". " and the note that names
    // the folder. A Failed report's text ends with that note instead.
    static const char* const NOTE_SEPARATOR;

    struct ProgressInfo {
        JobStatus status = None;
        std::string text;
        CppUtils::Uuid jobId;
        // Bytes of the whole job in per-file reports; the stage percent (0, 100 or -2) in stage
        // reports; 0 in status-only reports.
        std::int64_t doneBytes = 0;
        std::int64_t totalBytes = 0;
        CppUtils::Uuid taskId;        // nil when the report concerns the whole job
        float progress = 0;           // percent; -1 busy without a percentage; -2 the stage failed
    };

    using ProgressFunction = std::function<void(ProgressInfo)>;

    // Predicates on Job::flags.
    static bool IsRunnable(std::uint32_t flags) { return (flags & 0x015) != 0 && (flags & 0x1c0) == 0; }
    static bool IsUploadPending(std::uint32_t flags) { return (flags & 0x190) == 0x010; }
    static bool IsCompleted(std::uint32_t flags) { return (flags & 0x02a) == 0x02a; }

    // Decrypts the stored refresh token with the given key and IV (each at least 16 characters; the
    // built-in values by default) and signs in with it. An unusable token only means "signed out".
    // Interrupted in-place replacements are finished or undone when their folder is next added.
    explicit Locker(const std::string& encryptedRefreshToken, const std::string& tokenKey = EvpCrypto::DEFAULT_KEY,
                    const std::string& tokenIv = EvpCrypto::DEFAULT_IV);
    // Asks the worker to stop and waits for it.
    ~Locker();
    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

    void SetProgressFunction(ProgressFunction progressFunction);
    void SetHttpUploadParams(bool useHttpUpload, int maxParallelChunks);
    // Pauses and limits of the store upload; the defaults are the production values.
    void SetUploadTiming(const OrvaneStoreClient::Timing& timing);
    // Signing waits of the encryption stage; the defaults are the production values. Its signing poll is also
    // the first pause before a renewal of the sign-in is asked again.
    void SetEncryptionTiming(const DcpEncrypter::Timing& timing);

    std::string GetDralikLoginUrl();
    bool IsLoggedIntoDralik();
    // The refresh token encrypted with the engine's key and IV, or empty when signed out.
    std::string GetEncryptedToken();
    void ResetToken();
    // Throws ServiceUnreachableException when the services could not be asked for now, OrvaneException when the
    // sign-in or the user was refused.
    void GetDralikUserInfo(std::string& email, std::string& companyName);
    bool IsDcpEncrypted(const std::string& dcpPath);

    // Repairs an interrupted in-place encryption of the package folder before the package is read, when the
    // marker beside it names, with its token, a job this engine holds or has saved that cannot repair the
    // folder where it is now (its drive came back at another path, or it failed or was cancelled): the folder
    // then holds the package as that job left it. Throws OrvaneException, whose text names the marker and the
    // folder of the originals, when the repair fails, or when an unfinished replacement that it may not repair
    // leaves the folder without its ASSETMAP. A folder the repair had to keep is named in a note that
    // TakeRepairNotes gives (saved with the queue until then), or else in the last report of the package's next
    // job. AddJob and LoadState repair the same way. repairing, when given, is called (on the calling thread)
    // once a repair of the folder begins.
    void RepairPackage(const std::string& dcpPath, const std::function<void()>& repairing = nullptr);
    // The notes of RepairPackage's repairs on the folders they kept (each named with its size) that nobody has
    // been told of yet, taken out of the engine.
    std::vector<std::string> TakeRepairNotes();
    // Lists the DCP (outside the engine lock) and queues the job at the back.
    void AddJob(Job job);
    // Cancels the job: flags become JobCancelled; its upload, running or not, is cancelled at the store. A saved
    // job that LoadState could not load is dropped from the saved state instead.
    // RemoveJob and Pause of the running job end its stage's waits on the services at once and return once the
    // worker has let go of the job. The store's cancellation that follows gives up after
    // OrvaneStoreClient::Timing::cancelLimit (logged), so these calls return within seconds whatever the services do.
    void RemoveJob(const CppUtils::Uuid& jobId);
    void Pause(const CppUtils::Uuid& jobId);
    // Clears JobPaused and queues the job next; a running job keeps its work.
    void Resume(const CppUtils::Uuid& jobId);
    std::vector<Job> GetJobs();
    // Status of the job being worked on; None while no job runs.
    JobStatus GetJobStatus();
    bool IsUploadJobPending();
    // Asks the services (a renewal of the sign-in, the store's UDT endpoint); once Stop was called and no run has
    // started since, ends with CallStoppedException, or UploadStoppedException where the store was being asked.
    bool IsUdpUploadBlocked();

    void Start(const std::string& companyName);
    // Asks the worker to stop at its next report, and ends its waits on the services at once (no request goes
    // out for it after that); does not wait. The job keeps its work.
    void Stop();

    std::string SaveState();
    // Appends the saved jobs. Each job is loaded on its own: one that cannot be loaded is reported
    // (log and a Failed report with its id, when readable) and kept in the saved state until RemoveJob
    // drops it, and the others still load.
    void LoadState(const std::string& state);

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

using ProgressFunction = Locker::ProgressFunction;

} // namespace Orvane::LibLocker
