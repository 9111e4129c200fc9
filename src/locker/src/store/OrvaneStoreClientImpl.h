#pragma once

#include <LibLocker/OrvaneStoreClient.h>

#include "online/HttpClient.h"

#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// A store or web-service reply that reports a failure, or that cannot be read. Retryable when the status is
// 5xx or 429, or when the reply is not the service's own (a page of something in between, say) and its
// status is no refusal (4xx).
class StoreReplyException : public std::runtime_error {
public:
    StoreReplyException(int status, const std::string& message, bool unreadable = false)
        : std::runtime_error(message), _status(status), _unreadable(unreadable)
    {
    }
    int Status() const { return _status; }
    bool IsRetryable() const { return _status >= 500 || _status == 429 || (_unreadable && _status < 400); }

private:
    int _status;
    bool _unreadable;
};

// The UDT server answered the header with a status other than "ok": the store refused this attempt, as it
// may while it is busy or has moved on; the asset is tried again from the offset the store then reports.
class UdtRefusalException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class OrvaneStoreClient::Impl {
public:
    static const char* const STATUS_UPLOADING;
    static const char* const STATUS_CANCELLED;
    static const char* const STATUS_TIMED_OUT;
    // The store has every byte and is still checking them: not done yet.
    static const char* const STATUS_VERIFYING;
    // The store's check of the received bytes failed.
    static const char* const STATUS_CORRUPT;

    struct UploadAsset {
        std::string id;
        std::string status;
        boost::property_tree::ptree statusDetails;
        std::string bytesCompleted; // number text of statusDetails "bytesCompleted" (uploading only)
        std::string size;           // the store's "size" of the asset when it lists one (optional)
    };

    struct UploadChunk {
        std::string uploadUrl;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
    };

    Impl(const DralikClient& dralikClient, int maxParallelChunks);

    bool IsUdpUploadBlocked();
    bool IsUdtServerUnreachable();
    void UploadDcp(DcpReader& reader, bool useUdt);
    void CancelUpload();

    StatusFunction statusFunction;
    std::string uploadId;
    // False from the store's creation of the upload until the web service has accepted its announcement.
    bool uploadAnnounced = true;
    Timing timing;

    // Request shell.
    HttpResponse _GetResponse(const std::string& url);
    HttpResponse _PostRequest(const std::string& url, const std::string& body, const std::string& contentType);
    HttpResponse _PostForm(const std::string& url, const std::vector<HttpFormPart>& parts);
    // Sends with the access token, again after a time-out or a 401. The requests end with the stop of the caller
    // of the DralikClient (UploadStoppedException): none goes out after it and one in flight is abandoned.
    HttpResponse _Send(HttpRequest request);
    // The same for a caller of its own (the clean-up after a stop): its stop ends the request, and a 401 renews
    // the access token through it.
    HttpResponse _Send(HttpRequest request, const DralikClient& caller);
    // UploadStoppedException once the caller of the DralikClient has stopped.
    void _ThrowIfStopped() const;
    std::string _GetStoreErrorText(const HttpResponse& response);
    // The store's error messages of a failure reply, or the reply described when it is not the store's.
    std::string _StoreFailureText(const HttpResponse& response);
    // The failure of a reply that is not the success it should be, telling whether it is the service's own.
    static StoreReplyException _ReplyFailure(const HttpResponse& response, const std::string& message);
    // A reply body of the request's success that is not JSON (an HTML page, say): a failure that may pass.
    static boost::property_tree::ptree _ReadJsonReply(const HttpResponse& response, const char* what);
    // Runs one request of the upload's set-up (CPL registration, creation, announcement) again while it fails
    // in a way that may pass (a dropped connection among them), at most MAX_ATTEMPTS times, pausing with a
    // growing backoff that reports the asset as busy (so that a stop is seen); every other failure, and the
    // last, go to the caller.
    void _WithRetries(const std::string& reportId, const std::function<void()>& request);
    // Pauses the upload for that long, reporting the asset as busy at least every stop-check interval.
    void _PauseReporting(const std::string& assetId, std::chrono::milliseconds pause);
    void _GetUdtEndpoint(std::string& host, std::uint16_t& port, std::uint64_t& chunkSize);
    void _ReportStatus(const std::string& assetId, float progress);
    static std::string _GetContentDisposition(const std::string& name);
    std::string _StorePath(const std::string& path) const { return _storeUri + path; }
    std::string _UploadPath() const; // "/v1/uploads/<escaped id>"

    // UDT transfer.
    void _DoUdtUpload(DcpReader& reader, const std::string& assetId, std::uint64_t offset, std::uint64_t size);
    // Asks the store for its UDT server and connects to it; returns the socket and the server's chunk size.
    int _ConnectUdt(std::uint64_t& chunkSize);
    static std::string _GetUdtHeader(const std::string& uploadId, const std::string& assetId, std::uint64_t offset);
    // One blocking UDT send or receive; its calls wait a short while at a time, so that the caller's stop ends the
    // wait (UploadStoppedException), and fail with `failure` once udtTimeout has passed without a byte.
    int _SendUdt(int socket, const char* data, int length);
    int _ReceiveUdt(int socket, char* buffer, int length);
    int _WaitForUdt(const char* failure, const std::function<int()>& call);
    // Waits until UDT has delivered what the socket still holds; fails once that stops shrinking for a second.
    void _FlushUdt(int socket);
    void _LogReadSpeed(std::uint64_t bytes, std::chrono::nanoseconds elapsed);
    // Adds time and bytes spent reading an asset for a transfer to the read-speed sums, which are logged and
    // restarted once more than 60 seconds were spent reading.
    void _CountRead(std::chrono::nanoseconds time, std::uint64_t bytes, std::chrono::nanoseconds& readTime,
                    std::uint64_t& readBytes);
    // Reads bytes of the asset for a transfer, counted by _CountRead.
    std::vector<std::uint8_t> _ReadCounted(DcpReader& reader, const std::string& assetId, std::uint64_t offset,
                                           std::uint64_t size, std::chrono::nanoseconds& readTime,
                                           std::uint64_t& readBytes);
    // Logs the start of one asset's transfer; false when the store already holds every byte.
    bool _BeginTransfer(const char* transport, const std::string& assetId, std::uint64_t offset, std::uint64_t size);

    // HTTPS chunk transfer.
    void _DoHttpUpload(DcpReader& reader, const std::string& assetId, std::uint64_t offset, std::uint64_t size);
    std::vector<UploadChunk> _GetUploadChunks(const std::string& assetId, std::size_t limit);

    // Upload job.
    void _UploadCpl(const std::vector<std::uint8_t>& cpl);
    void _RegisterUpload(const std::string& id);
    // Announces the upload to the web service (with retries); when that fails the upload is cancelled at the
    // store and forgotten.
    void _AnnounceUpload(const std::string& reportId);
    // Cancels an upload the web service was not told of at the store and forgets it.
    void _GiveUpUnannouncedUpload(const std::exception& error);
    std::vector<UploadAsset> _GetUploadAssets(const std::string& id);
    static std::vector<UploadAsset> _GetUploadingAssets(const std::vector<UploadAsset>& assets);
    // The first asset the store lists as cancelled (the upload was given up), or none.
    static const UploadAsset* _FirstCancelledAsset(const std::vector<UploadAsset>& assets);
    // Fails on a cancelled upload and on an asset the store found corrupt (named by its file).
    void _ValidateUploadStatus(const std::vector<UploadAsset>& assets, DcpReader& reader);
    void _TransferAsset(DcpReader& reader, const std::string& assetId, bool useUdt,
                        const std::vector<UploadAsset>& uploading);
    // Reads the asset list until it arrives (retryable failures paused and retried); fails on a cancelled
    // upload. Returns the full list and replaces the uploading list.
    std::vector<UploadAsset> _WaitUntilNetworkAvailable(DcpReader& reader, const std::string& assetId,
                                                        std::vector<UploadAsset>& uploading);
    // Reads the asset list until it arrives, as above, whatever it says.
    std::vector<UploadAsset> _ReadUploadAssets(const std::string& assetId);
    void _WaitUntilUploadComplete(DcpReader& reader);
    std::uint64_t _BytesCompleted(const UploadAsset& asset, std::uint64_t size) const;
    void _CheckSubtitleTar(DcpReader& reader, const std::string& assetId, const std::vector<UploadAsset>& all);
    void _Pause(std::chrono::milliseconds pause);
    std::chrono::milliseconds _NextPause();
    void _NoteProgress();
    bool _RetryTimeExceeded() const;

    std::unique_ptr<HttpClient> _client;
    std::string _storeUri;
    std::string _apiUri;
    std::uint32_t _assetsDone = 0;
    std::uint32_t _assetsTotal = 0;
    std::deque<std::string> _assetQueue;
    std::string _authHeader;
    int _maxParallelChunks;
    const DralikClient* _dralikClient;
    log4cplus::Logger _logger;
    std::string _extraRoots;
    std::chrono::steady_clock::time_point _lastProgress;
    std::chrono::milliseconds _currentPause{0};
    std::map<std::string, float> _bestProgress;
};

// An upload id the store may hand out: 1-128 characters of [A-Za-z0-9._-], not "." or "..".
bool IsValidUploadId(const std::string& uploadId);
// The text as a JSON string literal, quotes included.
std::string JsonQuoted(const std::string& text);
// The value of a JSON number text whose value is a whole number from 0 to 2^64-1, whatever its form
// ("1048576", "1048576.0", "1.048576e6", "-0"); nothing for a fraction, a negative or larger value, or any
// other text.
std::optional<std::uint64_t> IntegralJsonNumber(const std::string& text);
// True when the failure may pass with time (transport, 5xx, 429, UDT, a refusal by the UDT server).
bool IsRetryableFailure(const std::exception& error);

} // namespace Orvane::LibLocker
