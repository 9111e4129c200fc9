#pragma once

#include "MultipartForm.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::StandIn {

// A failed store request: its HTTP status and the message for the store's "errors" array.
struct StoreError : std::runtime_error {
    StoreError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// The cloud store's uploads: what each one holds and expects, and the bytes received, kept in files under
// the data folder (<data>/<upload id>/<asset id>). A finished asset is checked against the SHA-1 its
// packing list (or its subtitle part) states.
class StoreUploads {
public:
    static constexpr const char* NIL_UUID = "00000000-0000-0000-0000-000000000000";

    struct Chunk {
        std::uint64_t index = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    explicit StoreUploads(const std::string& dataDir);
    // Waits for the checks that were held back.
    ~StoreUploads();

    // Creates an upload from the parts of a create request; returns its identifier.
    std::string Create(const std::vector<MultipartForm::Part>& parts);
    bool Exists(const std::string& uploadId) const;
    // The asset list reply of an upload, its numbers written by the given function.
    std::string AssetsJson(const std::string& uploadId,
                           const std::function<std::string(std::uint64_t)>& number) const;
    // Chunks of an asset that the store still expects, at most limit of them, in offset order.
    std::vector<Chunk> UploadingChunks(const std::string& uploadId, const std::string& assetId, std::uint64_t limit) const;
    void PutChunk(const std::string& uploadId, const std::string& assetId, std::uint64_t index, const std::string& bytes);
    // Checks that a stream of bytes may start at the offset (no gap before it).
    void BeginStream(const std::string& uploadId, const std::string& assetId, std::uint64_t offset);
    void WriteStream(const std::string& uploadId, const std::string& assetId, std::uint64_t offset, const char* data, size_t size);
    // Every asset still uploading becomes "cancelled" with the reason.
    void Cancel(const std::string& uploadId, const std::string& reason);

    void SetChunkSize(std::uint64_t chunkSize);
    // The next `count` assets that arrive complete get up to a MiB of their received bytes zeroed before
    // their check, as a store that loses data would (0 disarms).
    void CorruptNextCompleted(int count);
    // The check of a complete asset runs this long after its last byte arrived, apart from the request that
    // brought it, and the asset stays "verifying" meanwhile; 0: at once, before that request is answered.
    void SetCheckDelay(std::chrono::milliseconds delay);
    // Everything about every upload, for the tests.
    std::string ToJson() const;

private:
    struct Asset {
        std::string id;
        std::string kind;        // "assetmap", "pkl", "cpl", "track", "subtitle"
        std::uint64_t size = 0;
        std::string hash;
        std::uint64_t chunkSize = 0;
        std::uint64_t contiguous = 0;  // bytes received from the start without a gap
        std::set<std::uint64_t> doneChunks;
        std::string status;      // "uploading", "verifying", "uploaded", "cancelled", "corrupt"
        std::string reason;
        std::string path;
    };

    struct Upload {
        std::string id;
        std::vector<std::string> order;
        std::map<std::string, Asset> assets;
    };

    Asset& _Asset(const std::string& uploadId, const std::string& assetId);
    const Asset& _Asset(const std::string& uploadId, const std::string& assetId) const;
    static std::uint64_t _Completed(const Asset& asset);
    static bool _ChunkDone(const Asset& asset, std::uint64_t index);
    // A complete asset's check against its stated SHA-1, run without the lock (files may be large).
    struct Verification {
        std::string uploadId, assetId, path, hash;
    };
    // When every byte has arrived: the asset becomes "verifying" and its check is returned.
    static std::optional<Verification> _MarkIfComplete(const std::string& uploadId, Asset& asset);
    void _Verify(const Verification& verification);
    // Runs the check now or, with a check delay, later on a thread of its own.
    void _Check(const Verification& verification);
    // Zeroes up to a MiB at the start of the received file when a corruption is armed.
    void _CorruptIfArmed(const Verification& verification);
    // Whether a chunk PUT of that many bytes is to be written (false: held already); throws its refusal.
    static bool _TakesChunk(const Asset& asset, std::uint64_t index, std::uint64_t size);
    std::optional<Verification> _WriteStream(const std::string& uploadId, const std::string& assetId, std::uint64_t offset,
                                             const char* data, size_t size);
    static void _Write(const std::string& path, std::uint64_t offset, const char* data, size_t size);

    std::string _dataDir;
    mutable std::mutex _mutex;
    std::map<std::string, Upload> _uploads;
    std::uint64_t _chunkSize = 256 * 1024;
    int _corruptNext = 0;
    std::chrono::milliseconds _checkDelay{0};
    std::vector<std::thread> _heldChecks;
    std::condition_variable _stopping;
    bool _stopped = false;
};

} // namespace Orvane::StandIn
