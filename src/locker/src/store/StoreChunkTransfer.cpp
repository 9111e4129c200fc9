#include "store/OrvaneStoreClientImpl.h"

#include <LibLocker/Url.h>
#include <LibLocker/Utils.h>

#include "online/UrlEncoding.h"

#include <CppUtils/StringUtils.h>

#include <boost/property_tree/json_parser.hpp>

#include <log4cplus/loggingmacros.h>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <ios>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <map>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;

namespace {

const std::uint64_t MAX_CHUNK_BYTES = 256ull * 1024 * 1024;
// Progress stays below this until the store lists no chunk any more.
const float LAST_PERCENT_BEFORE_DONE = 99.9f;

// The store may ask again for a chunk list this long after the last one while slots stay free; a chunk whose
// PUT failed is sent again no sooner than this after the failure.
const std::chrono::milliseconds CHUNK_LIST_PAUSE{1000};
// Longest wait between two status reports while chunks are in flight.
const std::chrono::milliseconds REPORT_INTERVAL{100};

std::uint64_t _ReadUnsigned(const boost::property_tree::ptree& node, const char* key)
{
    const std::string text = node.get<std::string>(key);
    const std::optional<std::uint64_t> value = IntegralJsonNumber(text);
    if (!value)
        throw std::runtime_error(StringUtils::FormatString("invalid chunk %s: %s", key, text.c_str()));
    return *value;
}

float _Percent(std::uint64_t done, std::uint64_t size)
{
    const float percent = static_cast<float>(static_cast<double>(done) / static_cast<double>(size)) * 100;
    return std::min(percent, LAST_PERCENT_BEFORE_DONE);
}

struct InFlight {
    std::future<HttpResponse> response;
    OrvaneStoreClient::Impl::UploadChunk chunk;
};

// Wakes the transfer's thread when a PUT or a chunk list has ended.
struct Wakeup {
    std::mutex mutex;
    std::condition_variable condition;
    std::uint64_t ended = 0;

    void Notify()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++ended;
        }
        condition.notify_all();
    }
    // Waits until something has ended after `seen` ended things, or for `longest`; returns the count.
    std::uint64_t Wait(std::uint64_t seen, std::chrono::milliseconds longest)
    {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait_for(lock, longest, [&] { return ended != seen; });
        return ended;
    }
};

// The asset's file, read at any offset by the PUTs as they send (on their own threads), with the time and
// bytes spent reading for the read-speed log.
class AssetFile {
public:
    AssetFile(const std::string& path, std::uint64_t size) : _path(path), _size(size)
    {
        _descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (_descriptor < 0)
            throw std::ios_base::failure("cannot open " + path, std::error_code(errno, std::generic_category()));
    }
    ~AssetFile() { ::close(_descriptor); }
    AssetFile(const AssetFile&) = delete;
    AssetFile& operator=(const AssetFile&) = delete;

    std::size_t Read(std::uint64_t offset, char* buffer, std::size_t length)
    {
        const auto start = std::chrono::steady_clock::now();
        ssize_t read = 0;
        do {
            read = ::pread(_descriptor, buffer, length, static_cast<off_t>(offset));
        } while (read < 0 && errno == EINTR);
        if (read < 0)
            throw std::ios_base::failure("cannot read " + _path, std::error_code(errno, std::generic_category()));
        // The store was told the asset's size: a file that ends before it cannot be sent.
        if (read == 0 && length > 0)
            throw std::ios_base::failure(StringUtils::FormatString(
                "%s ends before its %llu bytes", _path.c_str(), static_cast<unsigned long long>(_size)));
        _readNanoseconds += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
                                .count();
        _readBytes += static_cast<std::uint64_t>(read);
        return static_cast<std::size_t>(read);
    }

    // The reading time and bytes since the last call.
    std::pair<std::chrono::nanoseconds, std::uint64_t> TakeReadCounts()
    {
        return {std::chrono::nanoseconds(_readNanoseconds.exchange(0)), _readBytes.exchange(0)};
    }

private:
    std::string _path;
    std::uint64_t _size;
    int _descriptor = -1;
    std::atomic<std::int64_t> _readNanoseconds{0};
    std::atomic<std::uint64_t> _readBytes{0};
};

bool _IsReady(const std::future<HttpResponse>& response)
{
    return response.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

} // namespace

std::vector<OrvaneStoreClient::Impl::UploadChunk> OrvaneStoreClient::Impl::_GetUploadChunks(const std::string& assetId,
                                                                                            std::size_t limit)
{
    const HttpResponse response =
        _GetResponse(_StorePath(_UploadPath() + "/assets/" + UrlEncoding::Encode(assetId) +
                                "/chunks?status=uploading&limit=" + std::to_string(limit)));
    if (response.Status() != 200)
        throw _ReplyFailure(response, StringUtils::FormatString("getting upload asset chunks info failed: %s",
                                                                _GetStoreErrorText(response).c_str()));
    const boost::property_tree::ptree tree = _ReadJsonReply(response, "getting upload asset chunks info failed");
    std::vector<UploadChunk> chunks;
    for (const auto& element : tree) {
        UploadChunk chunk;
        chunk.uploadUrl = element.second.get<std::string>("uploadUrl");
        chunk.offset = _ReadUnsigned(element.second, "offset");
        chunk.size = _ReadUnsigned(element.second, "size");
        chunks.push_back(chunk);
    }
    return chunks;
}

void OrvaneStoreClient::Impl::_DoHttpUpload(DcpReader& reader, const std::string& assetId, std::uint64_t offset,
                                            std::uint64_t size)
{
    if (!_BeginTransfer("HTTP", assetId, offset, size))
        return;

    // Chunk addresses are verified like every other TLS peer (default roots plus the extra ones) and get no
    // authorization: they are pre-signed by the store.
    HttpClientOptions options;
    if (!_extraRoots.empty())
        options.trustedRootsPem = _extraRoots;
    options.verifyPeer = true;
    options.reuseConnections = true;
    options.timeoutMs = static_cast<long>(timing.chunkTimeout.count());
    options.maxReplyBytes = 1024 * 1024;
    auto client = std::make_shared<HttpClient>(options);

    std::uint64_t done = offset;
    std::chrono::nanoseconds readTime{0};
    std::uint64_t readBytes = 0;
    // Every chunk's body is read from the file while its PUT sends it, so memory does not grow with the
    // store's chunk size; the file stays open until the last PUT has let go of it.
    const auto file = std::make_shared<AssetFile>(Utils::ToNativeEncoding(reader.GetAssetFilePath(assetId)), size);
    const std::size_t slots = static_cast<std::size_t>(_maxParallelChunks);
    std::map<std::uint64_t, InFlight> inFlight;
    std::string lastFailure;
    auto lastAccepted = std::chrono::steady_clock::now();
    auto wakeup = std::make_shared<Wakeup>();

    // Every PUT has ended, or been dropped unsent with the workers, before the table goes, whatever way this
    // routine leaves.
    struct Drain {
        std::map<std::uint64_t, InFlight>& table;
        ~Drain()
        {
            for (auto& entry : table)
                if (entry.second.response.valid())
                    entry.second.response.wait();
        }
    } drain{inFlight};
    // Long-lived workers for the PUTs: a thread per chunk would set up the TLS library's per-thread state
    // (random generator, error queue) again for every chunk.
    boost::asio::thread_pool workers(slots);

    // The chunk list is asked for on a thread of its own, so that the PUTs are started and settled while
    // it travels. Only this thread sends store requests while it runs.
    boost::asio::thread_pool lister(1);

    // Whatever way this routine leaves (a stop among them), the PUTs still in flight are abandoned rather than
    // waited for: the store keeps their chunks listed, to be sent again.
    const auto leaving = std::make_shared<std::atomic<bool>>(false);
    struct AbandonOnLeaving {
        std::atomic<bool>& leaving;
        ~AbandonOnLeaving() { leaving = true; }
    } abandonOnLeaving{*leaving};
    std::future<std::vector<UploadChunk>> listing;
    auto listAskedAt = std::chrono::steady_clock::now();
    // Chunks whose PUT succeeded after the pending list was asked for: the store may still name them.
    std::set<std::uint64_t> acceptedSinceAsked;
    // Chunks whose PUT failed, by the time from which they may be sent again: a host that refuses is given a
    // pause, however many other chunks are in flight.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> resendAt;
    bool freedSinceAsked = false;
    std::optional<std::chrono::steady_clock::time_point> firstFailureSinceAsked;
    bool listedAll = false;
    const auto askForList = [&] {
        auto promise = std::make_shared<std::promise<std::vector<UploadChunk>>>();
        listing = promise->get_future();
        listAskedAt = std::chrono::steady_clock::now();
        acceptedSinceAsked.clear();
        freedSinceAsked = false;
        firstFailureSinceAsked.reset();
        boost::asio::post(lister, [this, &assetId, slots, promise, wakeup] {
            try {
                // At most as many chunks as may be in flight; the list names those in flight too.
                promise->set_value(_GetUploadChunks(assetId, slots));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            wakeup->Notify();
        });
    };

    const auto logFailure = [&](const UploadChunk& chunk, const std::string& reason) {
        const auto now = std::chrono::steady_clock::now();
        lastFailure = reason;
        if (!firstFailureSinceAsked)
            firstFailureSinceAsked = now;
        resendAt[chunk.offset] = now + CHUNK_LIST_PAUSE;
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("asset %s chunk at offset %llu with size %llu upload failed: %s",
                                                          assetId.c_str(), static_cast<unsigned long long>(chunk.offset),
                                                          static_cast<unsigned long long>(chunk.size), reason.c_str()));
    };

    const auto start = [&](const UploadChunk& chunk) {
        if (chunk.size == 0 || chunk.size > MAX_CHUNK_BYTES || chunk.offset > size || chunk.size > size - chunk.offset)
            throw std::runtime_error(StringUtils::FormatString(
                "store listed an invalid chunk for asset %s: offset %llu, size %llu", assetId.c_str(),
                static_cast<unsigned long long>(chunk.offset), static_cast<unsigned long long>(chunk.size)));
        const Url url = Url::Parse(chunk.uploadUrl);
        if (url.Scheme() != "https")
            throw std::runtime_error("store listed a chunk address that is not https: " +
                                     Url::WithoutQuery(chunk.uploadUrl));
        HttpRequest request;
        request.method = "PUT";
        request.url = chunk.uploadUrl;
        HttpBodySource body;
        body.size = chunk.size;
        body.read = [file, chunkOffset = chunk.offset](std::uint64_t position, char* buffer, std::size_t length) {
            return file->Read(chunkOffset + position, buffer, length);
        };
        request.bodySource = std::move(body);
        request.headers.emplace_back("Content-Type", "x-application/octet-stream");
        request.abandonWhen = [leaving] { return leaving->load(); };
        LOG4CPLUS_TRACE(_logger, StringUtils::FormatString("Calling Store API: PUT %s",
                                                           Url::WithoutQuery(chunk.uploadUrl).c_str()));
        auto promise = std::make_shared<std::promise<HttpResponse>>();
        InFlight entry;
        entry.chunk = chunk;
        entry.response = promise->get_future();
        boost::asio::post(workers, [client, request = std::move(request), promise, wakeup] {
            try {
                promise->set_value(client->Send(request));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
            wakeup->Notify();
        });
        inFlight.emplace(chunk.offset, std::move(entry));
    };

    askForList();
    std::uint64_t seen = 0;
    while (true) {
        seen = wakeup->Wait(seen, REPORT_INTERVAL);
        const auto [time, bytes] = file->TakeReadCounts();
        _CountRead(time, bytes, readTime, readBytes);
        _ReportStatus(assetId, _Percent(done, size));
        for (auto entry = inFlight.begin(); entry != inFlight.end();) {
            if (!_IsReady(entry->second.response)) {
                ++entry;
                continue;
            }
            const HttpResponse response = entry->second.response.get();
            const UploadChunk chunk = entry->second.chunk;
            entry = inFlight.erase(entry);
            freedSinceAsked = true;
            // A failed chunk (no answer, or any status but 200: an expired address, a busy host) stays
            // listed by the store and is sent again from a later list.
            if (const HttpTransportException* error = response.Error()) {
                logFailure(chunk, error->what());
            } else if (response.Status() != 200) {
                logFailure(chunk, _GetStoreErrorText(response));
            } else {
                done += chunk.size;
                lastAccepted = std::chrono::steady_clock::now();
                acceptedSinceAsked.insert(chunk.offset);
                _ReportStatus(assetId, _Percent(done, size));
                LOG4CPLUS_TRACE(_logger, StringUtils::FormatString(
                                             "asset %s chunk at offset %llu with size %llu uploaded successfully",
                                             assetId.c_str(), static_cast<unsigned long long>(chunk.offset),
                                             static_cast<unsigned long long>(chunk.size)));
            }
        }
        if (listing.valid() && listing.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            const std::vector<UploadChunk> chunks = listing.get();
            if (chunks.empty() && inFlight.empty()) {
                _ReportStatus(assetId, 100);
                LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Successfully uploaded asset: %s", assetId.c_str()));
                return;
            }
            listedAll = chunks.size() < slots;
            const auto now = std::chrono::steady_clock::now();
            for (const UploadChunk& chunk : chunks) {
                if (inFlight.size() >= slots || inFlight.count(chunk.offset) || acceptedSinceAsked.count(chunk.offset))
                    continue;
                const auto failed = resendAt.find(chunk.offset);
                if (failed != resendAt.end()) {
                    if (now < failed->second)
                        continue;
                    resendAt.erase(failed);
                }
                start(chunk);
            }
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString(
                                         "Waiting for atleast one chunk to get uploaded for asset: %s", assetId.c_str()));
        }
        if (firstFailureSinceAsked && std::chrono::steady_clock::now() - lastAccepted > timing.retryLimit)
            throw std::runtime_error("chunk uploads make no progress: " + lastFailure);
        if (listing.valid() || inFlight.size() >= slots)
            continue;
        // The next list is asked for early only once PUTs have ended and none of them failed: as soon as a slot
        // is free, or, once the store has listed all it still expects, when the table has emptied. Otherwise,
        // while slots stay free, after the pause, which after a failed PUT runs from the first failure, so that
        // the chunk that failed is due again when the list names it.
        const bool early = freedSinceAsked && !firstFailureSinceAsked && (!listedAll || inFlight.empty());
        const auto due = (firstFailureSinceAsked ? *firstFailureSinceAsked : listAskedAt) + CHUNK_LIST_PAUSE;
        if (early || std::chrono::steady_clock::now() >= due)
            askForList();
    }
}

} // namespace Orvane::LibLocker
