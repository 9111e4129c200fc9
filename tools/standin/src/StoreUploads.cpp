/*
 * Keeps the store's uploads in memory under one mutex and their received bytes in one file per
 * asset. Create checks the multipart parts, records the XML documents as already uploaded, and
 * records the track and subtitle assets that the packing lists name as uploading, each with an
 * empty file. Bytes arrive by chunk PUTs or by offset streams, which advance each asset's gap-free
 * prefix and its set of whole chunks. Once every chunk is held, the asset turns verifying and its
 * SHA-1 check runs, at once or on a delayed thread, ending as uploaded or corrupt. File writes and
 * hashing happen without the lock.
 */
#include "StoreUploads.h"

#include "JsonText.h"
#include "PackingListAssets.h"
#include "RandomToken.h"
#include "XmlSigner.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <openssl/evp.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace Orvane::StandIn {

namespace fs = std::filesystem;

namespace {

// The PKL types of the files the store expects as track files.
bool _IsTrackFileType(const std::string& type) {
    return type == "application/x-smpte-mxf;asdcpKind=Picture" || type == "application/x-smpte-mxf;asdcpKind=Sound" ||
           type == "application/mxf";
}

const char* const INTEROP_SUBTITLE_TYPE = "text/xml;asdcpKind=Subtitle";

// Reads in 64 KiB blocks. The loop condition also takes the last partial block, where read fails
// but gcount is positive. A file that cannot be opened hashes as zero bytes. The result is base64
// of the 20-byte digest, compared as text with the stated hash.
std::string _Sha1Base64(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha1(), nullptr);
    char buffer[65536];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
        EVP_DigestUpdate(context, buffer, static_cast<size_t>(file.gcount()));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    unsigned char text[64];
    int written = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), written);
}

std::string _NewUploadId() {
    // 24 lower-case hexadecimal characters, safe in a path.
    std::string uuid = RandomUuid();
    std::string hex;
    for (char c : uuid) {
        if (c != '-') hex += c;
    }
    return hex.substr(0, 24);
}

} // namespace

StoreUploads::StoreUploads(const std::string& dataDir) : _dataDir(dataDir) { fs::create_directories(dataDir); }

// Sets _stopped and takes the held threads under the lock, then wakes them. A check still waiting
// returns without verifying, so destruction does not wait out the delay.
StoreUploads::~StoreUploads() {
    std::vector<std::thread> held;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _stopped = true;
        held.swap(_heldChecks);
    }
    _stopping.notify_all();
    for (auto& thread : held) {
        thread.join();
    }
}

void StoreUploads::SetChunkSize(std::uint64_t chunkSize) {
    std::lock_guard<std::mutex> lock(_mutex);
    _chunkSize = chunkSize;
}

void StoreUploads::CorruptNextCompleted(int count) {
    std::lock_guard<std::mutex> lock(_mutex);
    // A negative count is treated as 0, which disarms.
    _corruptNext = std::max(count, 0);
}

void StoreUploads::SetCheckDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(_mutex);
    _checkDelay = delay;
}

// The upload is built in a local and published into _uploads only after every part has passed. A
// throw on the way leaves no record of the upload.
std::string StoreUploads::Create(const std::vector<MultipartForm::Part>& parts) {
    Upload upload;
    upload.id = _NewUploadId();
    std::string folder = _dataDir + "/" + upload.id;
    std::map<std::string, std::pair<std::uint64_t, std::string>> subtitleTars;
    std::vector<PackingListAsset> expected;
    bool hasAssetMap = false;
    bool hasPackingList = false;
    std::uint64_t chunkSize;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The chunk size is read once, so every asset of this upload shares it even if
        // SetChunkSize runs at the same time.
        chunkSize = _chunkSize;
    }
    // Documents arrive whole inside the create request, so they start "uploaded" with the whole
    // size held. A repeated part id keeps its first place in order, and the later body replaces
    // the earlier one.
    auto addDocument = [&](const std::string& id, const std::string& kind, const std::string& body) {
        Asset asset;
        asset.id = id;
        asset.kind = kind;
        asset.size = body.size();
        asset.status = "uploaded";
        asset.contiguous = body.size();
        asset.chunkSize = chunkSize;
        asset.path = folder + "/" + id + ".xml";
        if (!upload.assets.count(id)) upload.order.push_back(id);
        upload.assets[id] = asset;
    };
    fs::create_directories(folder);
    for (const auto& part : parts) {
        if (part.name.empty()) {
            throw StoreError(400, "A part without a name");
        }
        // rfind(prefix, 0) == 0 is a prefix test, so "text/xml; charset=utf-8" counts as XML.
        bool json = part.contentType.rfind("text/json", 0) == 0 || part.contentType.rfind("application/json", 0) == 0;
        bool xml = part.contentType.rfind("text/xml", 0) == 0 || part.contentType.rfind("application/xml", 0) == 0;
        if (json) {
            boost::property_tree::ptree tree;
            try {
                std::istringstream stream(part.body);
                boost::property_tree::read_json(stream, tree);
                // The part name is the key, so it must equal the subtitle's asset id in the
                // packing list for the lookup below to find it.
                subtitleTars[part.name] = {std::stoull(tree.get<std::string>("size")), tree.get<std::string>("hash")};
            } catch (const std::exception&) {
                throw StoreError(400, "Part " + part.name + " must hold the size and hash of a subtitle tar");
            }
        } else if (!xml) {
            throw StoreError(415, "Part " + part.name + " has an unsupported type: " + part.contentType);
        } else if (part.name == NIL_UUID) {
            hasAssetMap = true;
            addDocument(part.name, "assetmap", part.body);
            std::ofstream(folder + "/ASSETMAP.xml", std::ios::binary) << part.body;
        } else {
            XmlSigner::Identity identity;
            try {
                identity = XmlSigner::Identify(part.body);
            } catch (const std::invalid_argument& error) {
                throw StoreError(400, "Part " + part.name + ": " + error.what());
            }
            if (identity.kind == XmlSigner::Kind::Kdm) {
                throw StoreError(400, "Part " + part.name + " is a KDM; KDMs are not uploaded");
            }
            // The part name must equal the document's own id, so documents are keyed by the same
            // ids that packing lists use.
            if (identity.id != part.name) {
                throw StoreError(400, "Part " + part.name + " holds the document " + identity.id);
            }
            addDocument(part.name, identity.kind == XmlSigner::Kind::Pkl ? "pkl" : "cpl", part.body);
            std::ofstream(folder + "/" + part.name + ".xml", std::ios::binary) << part.body;
            if (identity.kind == XmlSigner::Kind::Pkl) {
                hasPackingList = true;
                // Entries of every packing list are gathered together. An id named by two lists is
                // taken once by the count check below.
                auto assets = ReadPackingListAssets(part.body);
                expected.insert(expected.end(), assets.begin(), assets.end());
            }
        }
    }
    if (!hasAssetMap || !hasPackingList) {
        throw StoreError(400, "An upload needs the ASSETMAP and at least one packing list");
    }
    for (const auto& entry : expected) {
        bool track = _IsTrackFileType(entry.type);
        bool subtitle = entry.type == INTEROP_SUBTITLE_TYPE;
        // Assets of other types are not expected. Neither is an id already present, such as a
        // document uploaded as a part.
        if ((!track && !subtitle) || upload.assets.count(entry.id)) {
            continue;
        }
        Asset asset;
        asset.id = entry.id;
        asset.kind = track ? "track" : "subtitle";
        asset.size = entry.size;
        asset.hash = entry.hash;
        // For a subtitle, the size and hash come from its JSON part and replace the packing list's
        // values, so the check runs against what that part states.
        if (subtitle) {
            auto tar = subtitleTars.find(entry.id);
            if (tar == subtitleTars.end()) {
                throw StoreError(400, "No size and hash for subtitle " + entry.id);
            }
            asset.size = tar->second.first;
            asset.hash = tar->second.second;
        }
        asset.chunkSize = chunkSize;
        asset.status = "uploading";
        asset.path = folder + "/" + entry.id;
        // Creates or empties the file, so offset writes and the final hash start from a file of
        // known content.
        std::ofstream(asset.path, std::ios::binary | std::ios::trunc).close();
        upload.order.push_back(entry.id);
        upload.assets[entry.id] = asset;
    }
    std::vector<Verification> verifications;
    // A zero-size expected asset has no chunks, so it turns verifying here at once. Documents are
    // already "uploaded" and are skipped.
    for (auto& entry : upload.assets) {
        if (auto verification = _MarkIfComplete(upload.id, entry.second)) {
            verifications.push_back(*verification);
        }
    }
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _uploads[upload.id] = upload;
    }
    // Checks run only after publishing, because _Verify looks the asset up in _uploads under the
    // lock.
    for (const auto& verification : verifications) {
        _Check(verification);
    }
    return upload.id;
}

bool StoreUploads::Exists(const std::string& uploadId) const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _uploads.count(uploadId) != 0;
}

StoreUploads::Asset& StoreUploads::_Asset(const std::string& uploadId, const std::string& assetId) {
    auto upload = _uploads.find(uploadId);
    if (upload == _uploads.end()) {
        throw StoreError(404, "Upload not found");
    }
    auto asset = upload->second.assets.find(assetId);
    if (asset == upload->second.assets.end()) {
        throw StoreError(404, "Asset not found in upload");
    }
    return asset->second;
}

const StoreUploads::Asset& StoreUploads::_Asset(const std::string& uploadId, const std::string& assetId) const {
    return const_cast<StoreUploads*>(this)->_Asset(uploadId, assetId);
}

// A chunk counts as held when it was PUT whole, or when its end lies inside the gap-free prefix.
// With size 600 and chunk size 256, chunk 2 ends at 600, so it is held once contiguous reaches
// 600.
bool StoreUploads::_ChunkDone(const Asset& asset, std::uint64_t index) {
    std::uint64_t end = std::min(asset.size, (index + 1) * asset.chunkSize);
    return asset.doneChunks.count(index) != 0 || end <= asset.contiguous;
}

// A cancelled asset reports the prefix frozen at cancellation. Verifying, uploaded and corrupt
// assets report their full size.
std::uint64_t StoreUploads::_Completed(const Asset& asset) {
    if (asset.status != "uploading") {
        return asset.status == "cancelled" ? asset.contiguous : asset.size;
    }
    std::uint64_t completed = asset.contiguous;
    // Chunks received whole extend the gap-free start.
    while (completed < asset.size && asset.chunkSize && completed % asset.chunkSize == 0 &&
           asset.doneChunks.count(completed / asset.chunkSize)) {
        completed = std::min(asset.size, completed + asset.chunkSize);
    }
    return completed;
}

std::optional<StoreUploads::Verification> StoreUploads::_MarkIfComplete(const std::string& uploadId, Asset& asset) {
    if (asset.status != "uploading") {
        return std::nullopt;
    }
    // Ceiling division gives 3 chunks for size 600 and chunk 256. The scan starts at the chunk
    // holding the prefix's end, because every chunk below it is held.
    std::uint64_t chunks = asset.chunkSize ? (asset.size + asset.chunkSize - 1) / asset.chunkSize : 0;
    for (std::uint64_t index = asset.chunkSize ? asset.contiguous / asset.chunkSize : 0; index < chunks; ++index) {
        if (!_ChunkDone(asset, index)) {
            return std::nullopt;
        }
    }
    asset.status = "verifying";
    return Verification{uploadId, asset.id, asset.path, asset.hash};
}

// With no delay, the check runs on the caller's thread, so the request that brought the last byte
// is answered only after the asset is uploaded or corrupt. Otherwise a thread waits until due, and
// these threads are joined only by the destructor.
void StoreUploads::_Check(const Verification& verification) {
    std::unique_lock<std::mutex> lock(_mutex);
    if (_checkDelay.count() == 0) {
        lock.unlock();
        _Verify(verification);
        return;
    }
    const auto due = std::chrono::steady_clock::now() + _checkDelay;
    _heldChecks.emplace_back([this, verification, due] {
        {
            std::unique_lock<std::mutex> wait(_mutex);
            // The predicate makes wait_until return true when stopping, and then the check is
            // dropped.
            if (_stopping.wait_until(wait, due, [this] { return _stopped; })) {
                return;
            }
        }
        // _Asset throws StoreError when the upload record cannot be found, and the thread swallows
        // it.
        try {
            _Verify(verification);
        } catch (const std::exception&) {
            // The upload is gone; nothing to mark.
        }
    });
}

// The counter is decremented under the lock, so each armed count is used by exactly one asset.
// min(size, 1 MiB) zero bytes go to offset 0, e.g. all of a 300 KiB asset, but only the first MiB
// of a 5 MiB one.
void StoreUploads::_CorruptIfArmed(const Verification& verification) {
    std::uint64_t size = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (_corruptNext == 0) {
            return;
        }
        --_corruptNext;
        size = _Asset(verification.uploadId, verification.assetId).size;
    }
    const std::string zeros(static_cast<size_t>(std::min<std::uint64_t>(size, 1024 * 1024)), '\0');
    _Write(verification.path, 0, zeros.data(), zeros.size());
}

void StoreUploads::_Verify(const Verification& verification) {
    _CorruptIfArmed(verification);
    // The hash is computed before the lock is taken, so large files do not block other requests.
    bool matches = _Sha1Base64(verification.path) == verification.hash;
    std::lock_guard<std::mutex> lock(_mutex);
    Asset& asset = _Asset(verification.uploadId, verification.assetId);
    // Only an asset still verifying is moved on to uploaded or corrupt.
    if (asset.status != "verifying") {
        return;
    }
    asset.status = matches ? "uploaded" : "corrupt";
    if (!matches) {
        asset.reason = "SHA-1 of the received bytes differs from " + asset.hash;
    }
}

// Assets are listed in order. An uploading asset reports bytesCompleted, a cancelled one its
// reason, and any other state empty details.
std::string StoreUploads::AssetsJson(const std::string& uploadId,
                                     const std::function<std::string(std::uint64_t)>& number) const {
    std::lock_guard<std::mutex> lock(_mutex);
    auto upload = _uploads.find(uploadId);
    if (upload == _uploads.end()) {
        throw StoreError(404, "Upload not found");
    }
    std::vector<std::string> items;
    for (const auto& id : upload->second.order) {
        // at() finds every id, because order and assets are filled together in Create.
        const Asset& asset = upload->second.assets.at(id);
        std::string details = "{}";
        if (asset.status == "uploading") {
            details = "{\"bytesCompleted\": " + number(_Completed(asset)) + "}";
        } else if (asset.status == "cancelled") {
            details = "{\"reason\": " + JsonQuote(asset.reason) + "}";
        }
        items.push_back("{\"id\": " + JsonQuote(asset.id) + ", \"status\": " + JsonQuote(asset.status) +
                        ", \"size\": " + number(asset.size) + ", \"statusDetails\": " + details + "}");
    }
    return JsonArray(items);
}

std::vector<StoreUploads::Chunk> StoreUploads::UploadingChunks(const std::string& uploadId, const std::string& assetId,
                                                               std::uint64_t limit) const {
    std::lock_guard<std::mutex> lock(_mutex);
    const Asset& asset = _Asset(uploadId, assetId);
    if (asset.kind != "track" && asset.kind != "subtitle") {
        throw StoreError(400, "Only track files and subtitles are sent in chunks");
    }
    std::vector<Chunk> chunks;
    if (asset.status != "uploading") {
        return chunks;
    }
    // Ceiling division: a partial last chunk counts as a chunk. The scan stops at limit entries.
    std::uint64_t count = (asset.size + asset.chunkSize - 1) / asset.chunkSize;
    // Every chunk below the gap-free start is held.
    for (std::uint64_t index = asset.contiguous / asset.chunkSize; index < count && chunks.size() < limit; ++index) {
        if (!_ChunkDone(asset, index)) {
            std::uint64_t offset = index * asset.chunkSize;
            // The last chunk is shorter: size 600 and chunk 256 give chunk 2 at offset 512 with 88
            // bytes.
            chunks.push_back({index, offset, std::min(asset.chunkSize, asset.size - offset)});
        }
    }
    return chunks;
}

void StoreUploads::_Write(const std::string& path, std::uint64_t offset, const char* data, size_t size) {
    // The file is opened without O_TRUNC, so pwrite at an offset leaves the other chunks' bytes in
    // place. Short writes are retried until all bytes are written.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw StoreError(500, "Cannot open the asset's file");
    }
    size_t written = 0;
    while (written < size) {
        ssize_t n = ::pwrite(fd, data + written, size - written, static_cast<off_t>(offset + written));
        if (n <= 0) {
            ::close(fd);
            throw StoreError(500, "Cannot write the asset's file");
        }
        written += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Checks and the path lookup happen under the lock, the write without it, and the recording under
// the lock again. The asset is looked up again because its state may have changed during the
// write.
void StoreUploads::PutChunk(const std::string& uploadId, const std::string& assetId, std::uint64_t index,
                            const std::string& bytes) {
    std::string path;
    std::uint64_t offset = 0;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Asset& asset = _Asset(uploadId, assetId);
        // A repeated PUT of a held chunk, or a PUT to an asset no longer uploading, writes nothing
        // and still gets 200.
        if (!_TakesChunk(asset, index, bytes.size())) {
            return; // already held
        }
        path = asset.path;
        offset = index * asset.chunkSize;
    }
    // Written without the lock, so that parallel chunks land at once and chunk lists are not held up.
    _Write(path, offset, bytes.data(), bytes.size());
    std::optional<Verification> verification;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        Asset& asset = _Asset(uploadId, assetId);
        // If the asset was cancelled during the write, the bytes stay on disk but are not counted.
        if (asset.status == "uploading") {
            asset.doneChunks.insert(index);
            // Keeps the chunk lists' scan short on assets of many chunks.
            asset.contiguous = _Completed(asset);
            verification = _MarkIfComplete(uploadId, asset);
        }
    }
    if (verification) {
        _Check(*verification);
    }
}

// Cancellation is refused first, then an index past the last chunk, then a wrong size. With size
// 600 and chunk 256, chunk 2 must be exactly 88 bytes.
bool StoreUploads::_TakesChunk(const Asset& asset, std::uint64_t index, std::uint64_t size) {
    if (asset.status == "cancelled") {
        throw StoreError(409, "Upload is cancelled");
    }
    std::uint64_t count = asset.chunkSize ? (asset.size + asset.chunkSize - 1) / asset.chunkSize : 0;
    if (index >= count) {
        throw StoreError(404, "Chunk not found");
    }
    std::uint64_t offset = index * asset.chunkSize;
    std::uint64_t expected = std::min(asset.chunkSize, asset.size - offset);
    if (size != expected) {
        throw StoreError(400, "Chunk of " + std::to_string(size) + " bytes, expected " + std::to_string(expected));
    }
    return asset.status == "uploading" && !_ChunkDone(asset, index);
}

// A stream may resume at any offset up to the bytes held, so resending held bytes is allowed but
// leaving a gap is not.
void StoreUploads::BeginStream(const std::string& uploadId, const std::string& assetId, std::uint64_t offset) {
    std::lock_guard<std::mutex> lock(_mutex);
    Asset& asset = _Asset(uploadId, assetId);
    if (asset.kind != "track" && asset.kind != "subtitle") {
        throw StoreError(400, "Only track files and subtitles are streamed");
    }
    if (asset.status == "cancelled") {
        throw StoreError(409, "Upload is cancelled");
    }
    if (asset.status != "uploading") {
        throw StoreError(409, "Asset is complete");
    }
    std::uint64_t completed = _Completed(asset);
    if (offset > completed || offset > asset.size) {
        throw StoreError(400, "Offset " + std::to_string(offset) + " is beyond the " + std::to_string(completed) +
                                  " bytes held");
    }
    // Whole PUT chunks are folded into the prefix, so the gap check in the following writes sees
    // them.
    asset.contiguous = completed;
}

void StoreUploads::WriteStream(const std::string& uploadId, const std::string& assetId, std::uint64_t offset,
                               const char* data, size_t size) {
    std::optional<Verification> verification;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        verification = _WriteStream(uploadId, assetId, offset, data, size);
    }
    if (verification) {
        _Check(*verification);
    }
}

// Runs under the caller's lock. Overlapping rewrites are allowed and the prefix only grows: with
// contiguous 1000, a write of 500..1500 makes it 1500.
std::optional<StoreUploads::Verification> StoreUploads::_WriteStream(const std::string& uploadId, const std::string& assetId,
                                                                     std::uint64_t offset, const char* data, size_t size) {
    Asset& asset = _Asset(uploadId, assetId);
    if (asset.status != "uploading") {
        throw StoreError(409, "Asset no longer takes bytes");
    }
    if (offset + size > asset.size) {
        throw StoreError(400, "More bytes than the asset holds");
    }
    if (offset > asset.contiguous) {
        throw StoreError(400, "Gap in the stream");
    }
    _Write(asset.path, offset, data, size);
    asset.contiguous = std::max(asset.contiguous, offset + size);
    return _MarkIfComplete(uploadId, asset);
}

// Only uploading assets change. Their prefix is frozen at _Completed so bytesCompleted stays as it
// was at cancellation. Verifying or finished assets keep their state.
void StoreUploads::Cancel(const std::string& uploadId, const std::string& reason) {
    std::lock_guard<std::mutex> lock(_mutex);
    auto upload = _uploads.find(uploadId);
    if (upload == _uploads.end()) {
        throw StoreError(404, "Upload not found");
    }
    for (auto& entry : upload->second.assets) {
        if (entry.second.status == "uploading") {
            entry.second.contiguous = _Completed(entry.second);
            entry.second.status = "cancelled";
            entry.second.reason = reason;
        }
    }
}

// Numbers here use std::to_string and ignore the number variants. Every upload is listed, with its
// assets in order.
std::string StoreUploads::ToJson() const {
    std::lock_guard<std::mutex> lock(_mutex);
    std::vector<std::string> uploads;
    for (const auto& upload : _uploads) {
        std::vector<std::string> assets;
        for (const auto& id : upload.second.order) {
            const Asset& asset = upload.second.assets.at(id);
            assets.push_back("{\"id\": " + JsonQuote(asset.id) + ", \"kind\": " + JsonQuote(asset.kind) +
                             ", \"status\": " + JsonQuote(asset.status) + ", \"size\": " + std::to_string(asset.size) +
                             ", \"bytesCompleted\": " + std::to_string(_Completed(asset)) +
                             ", \"reason\": " + JsonQuote(asset.reason) + ", \"path\": " + JsonQuote(asset.path) + "}");
        }
        uploads.push_back("{\"id\": " + JsonQuote(upload.first) + ", \"assets\": " + JsonArray(assets) + "}");
    }
    return JsonArray(uploads);
}

} // namespace Orvane::StandIn
