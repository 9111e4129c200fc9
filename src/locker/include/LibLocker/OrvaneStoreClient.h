#pragma once

#include <LibLocker/StatusFunction.h>
#include <LibLocker/UploadStoppedException.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

class DralikClient;

// Client of the cloud store for one upload stage: creates or resumes an upload, sends the package's
// track files and subtitle tars over UDT or as parallel HTTPS chunks and waits until the store holds them.
class OrvaneStoreClient {
public:
    // The data source of an upload: lists, types, sizes, hashes and reads a package's files.
    class DcpReader {
    public:
        enum AssetType : int {
            AssetMapFile = 0,
            PackingListFile = 1,
            CompositionPlaylistFile = 2,
            TrackFile = 3,
            InteropSubtitleFile = 4,
            OtherFile = 5,
        };

        virtual std::vector<std::string> GetAssetIds() = 0;
        virtual std::uint64_t GetAssetSize(const std::string& assetId) = 0;
        virtual int GetAssetType(const std::string& assetId) = 0;
        virtual std::vector<std::uint8_t> ReadAssetBytes(const std::string& assetId, std::uint64_t offset,
                                                         std::uint64_t size) = 0;
        virtual std::string GetAssetHash(const std::string& assetId) = 0;
        // The file that holds the bytes ReadAssetBytes gives (for a subtitle, its tar), for transfers that
        // stream it instead.
        virtual std::string GetAssetFilePath(const std::string& assetId) = 0;
        virtual void Close() = 0;

    protected:
        ~DcpReader() = default;
    };

    // The store still lists assets as uploading when the final wait runs out.
    class UploadIncompleteException : public std::runtime_error {
    public:
        UploadIncompleteException() : std::runtime_error("upload incomplete") {}
        std::vector<std::string> assetIds;
    };

    // Pauses and limits of the upload; the defaults are the production values, tests shorten them.
    struct Timing {
        // Pause after a failed attempt: starts here and doubles up to the maximum.
        std::chrono::milliseconds retryPause{5000};
        std::chrono::milliseconds maxRetryPause{60000};
        // While pausing, a busy report (and so a chance to stop) comes at least this often.
        std::chrono::milliseconds stopCheckInterval{1000};
        // Retryable failures (transport, 5xx, 429, replies that are not the store's) of the transfers give up
        // after this long without any progress; those of the upload's set-up after a few attempts.
        std::chrono::milliseconds retryLimit{std::chrono::minutes(30)};
        // The final wait until the store lists nothing as uploading, and its poll interval.
        std::chrono::milliseconds finalWaitLimit{std::chrono::seconds(300)};
        std::chrono::milliseconds finalWaitPoll{1000};
        // Time-out of one chunk PUT and of a UDT send or receive.
        std::chrono::milliseconds chunkTimeout{std::chrono::hours(1)};
        std::chrono::milliseconds udtTimeout{std::chrono::seconds(60)};
        // The cancellation of an upload, the renewal of an expired token included, gives up after this long.
        std::chrono::milliseconds cancelLimit{3000};
    };

    static constexpr int MIN_PARALLEL_CHUNKS = 1;
    static constexpr int MAX_PARALLEL_CHUNKS = 128;

    // Renews the access token once. maxParallelChunks is kept within 1-128.
    OrvaneStoreClient(const DralikClient& dralikClient, int maxParallelChunks);
    ~OrvaneStoreClient();
    OrvaneStoreClient(const OrvaneStoreClient&) = delete;
    OrvaneStoreClient& operator=(const OrvaneStoreClient&) = delete;

    // True when no UDT connection to the store's UDT server can be made, also when the store does not say which
    // server that is (one attempt each).
    bool IsUdpUploadBlocked();
    // True only when the UDT server the store names cannot be reached. Asking the store for it is a GET, made again
    // while it fails in a way that may pass (a dropped connection too) as the upload's set-up requests are, the
    // pauses reported as busy through the status function, which may stop the test (UploadStoppedException); a
    // failure that lasts is the store's and is thrown.
    bool IsUdtServerUnreachable();
    void SetStatusFunction(StatusFunction statusFunction);
    void SetTiming(const Timing& timing);
    // Uploads the package: a new upload when no upload id is set, else resumes that upload.
    void UploadDcp(DcpReader& reader, bool useUdt);
    std::string GetUploadId() const;
    // False from the store's creation of the upload until the web service has accepted its announcement:
    // an upload to resume with SetUploadId(id, false), which announces it first.
    bool IsUploadAnnounced() const;
    // A non-empty id makes the next UploadDcp resume it (announcing it first when `announced` is false; when
    // the store has given such an upload up, UploadDcp makes a new upload in its place).
    // Throws InvalidParameterException for an id outside [A-Za-z0-9._-] or longer than 128 characters.
    void SetUploadId(const std::string& uploadId, bool announced = true);
    // Asks the store to cancel the current upload; nothing when no upload id is set. It goes out also after the
    // stop of the DralikClient's caller, and ends within about Timing::cancelLimit whatever the services do.
    void CancelUpload();

    class Impl;

private:
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibLocker
