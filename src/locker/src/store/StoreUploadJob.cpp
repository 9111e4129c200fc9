/*
 * Creates or resumes one upload of a DCP's assets at the store and carries it through to the end.
 * For a new upload, UploadDcp builds a multipart post of the XML documents plus size-and-hash
 * parts for subtitle tars, posts each CPL to the web service, then takes the new upload id and
 * announces it. With an id kept from an earlier run, it rereads the store's asset list instead.
 * Both paths fill _assetQueue, which is drained through _TransferAsset with a pause and a status
 * reread after each retryable failure; _WaitUntilUploadComplete then polls until nothing is
 * uploading or verifying. uploadId and uploadAnnounced carry state between runs, and a map for the
 * whole process keeps each sent tar's size and hash.
 */
#include "store/OrvaneStoreClientImpl.h"

#include <LibLocker/ClientUtils.h>
#include <LibLocker/DralikClient.h>

#include "online/UrlEncoding.h"
#include "store/ServiceReply.h"

#include <LibDcp/DocumentSize.h>

#include <CppUtils/StringUtils.h>
#include <CppUtils/Uuid.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/property_tree/json_parser.hpp>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ios>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace Orvane::LibLocker {

using CppUtils::StringUtils;

namespace {

// Size and SHA-1 of each subtitle tar sent at an upload's creation, so that a resume in this process can
// prove the rebuilt tar is the same file the store expects.
struct SentTar {
    std::uint64_t size = 0;
    std::string hash;
};
// Both function-local statics are created on first use, and every access to the map below holds
// this mutex.
std::mutex& _SentTarsMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Keyed by upload id and asset id; entries are only ever added here, so those of earlier uploads
// stay for the life of the process.
std::map<std::pair<std::string, std::string>, SentTar>& _SentTars()
{
    static std::map<std::pair<std::string, std::string>, SentTar> tars;
    return tars;
}

// Example: size 1234 gives {"size":1234, "hash":…} with the hash as JsonQuoted writes it; this is
// the body of a subtitle tar's form part.
std::string _SizeAndHash(std::uint64_t size, const std::string& hash)
{
    return "{\"size\":" + std::to_string(size) + ", \"hash\":" + JsonQuoted(hash) + "}";
}

} // namespace

// A JSON body is read as the store's own error text; any other body is described as an unexpected
// reply.
std::string OrvaneStoreClient::Impl::_StoreFailureText(const HttpResponse& response)
{
    return ClientUtils::IsJson(response.Body()) ? _GetStoreErrorText(response) : "unexpected " + DescribeReply(response);
}

// Posts the CPL XML to the web service. A 409 returns as success, and so does a 200 whose body is
// a service answer; any other status throws through _ReplyFailure.
void OrvaneStoreClient::Impl::_UploadCpl(const std::vector<std::uint8_t>& cpl)
{
    const char* const call = "failed to upload CPL";
    const HttpResponse response =
        _PostRequest(_apiUri + "/compositions", std::string(cpl.begin(), cpl.end()), "application/xml");
    ThrowIfNoReply(response, call);
    if (response.Status() == 409)
        return;
    if (response.Status() == 200) {
        if (IsServiceAnswer(response))
            return;
        // A page of something in between answered, with status 200 all the same: the web service has not
        // registered the composition, and may still.
        throw StoreReplyException(
            200, StringUtils::FormatString("%s: unexpected %s", call, DescribeReply(response).c_str()), true);
    }
    throw _ReplyFailure(response, StringUtils::FormatString("%s: %s", call, WebServiceFailureText(response).c_str()));
}

// Only 201 counts as registered; any other reply throws through _ReplyFailure, which the
// _WithRetries in _AnnounceUpload may try again.
void OrvaneStoreClient::Impl::_RegisterUpload(const std::string& id)
{
    const char* const call = "failed to send upload id to OrvaneVantel";
    const HttpResponse response = _PostRequest(_apiUri + "/dcp/uploads", UrlEncoding::FormBody({{"uploadId", id}}),
                                               "application/x-www-form-urlencoded");
    ThrowIfNoReply(response, call);
    if (response.Status() != 201)
        throw _ReplyFailure(response, StringUtils::FormatString("%s: %s", call, WebServiceFailureText(response).c_str()));
}

// On success sets uploadAnnounced. If reporting or registering fails, the upload is cancelled and
// forgotten before the error goes on, so no later run resumes it.
void OrvaneStoreClient::Impl::_AnnounceUpload(const std::string& reportId)
{
    try {
        // The engine keeps the identifier, marked as not yet announced, from this report on: a run that ends
        // before the announcement is answered announces this upload when it resumes instead of making another.
        _ReportStatus(reportId, -1);
        _WithRetries(reportId, [&] { _RegisterUpload(uploadId); });
    } catch (const std::exception& error) {
        _GiveUpUnannouncedUpload(error);
        throw;
    }
    uploadAnnounced = true;
}

// A failed cancel is only logged, so the caller rethrows the announcement's own error. The cleared
// id with uploadAnnounced true makes the next UploadDcp start a new upload.
void OrvaneStoreClient::Impl::_GiveUpUnannouncedUpload(const std::exception& error)
{
    // An upload the web service never heard of must not stay open at the store.
    LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Announcing upload %s failed, cancelling it: %s",
                                                      uploadId.c_str(), error.what()));
    try {
        CancelUpload();
    } catch (const std::exception& cancelError) {
        LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Cancelling upload %s failed: %s", uploadId.c_str(),
                                                          cancelError.what()));
    }
    uploadId.clear();
    uploadAnnounced = true;
}

std::vector<OrvaneStoreClient::Impl::UploadAsset> OrvaneStoreClient::Impl::_GetUploadAssets(const std::string& id)
{
    // The id is URL-encoded into the path, and any status other than 200 throws.
    const HttpResponse response = _GetResponse(_StorePath("/v1/uploads/" + UrlEncoding::Encode(id) + "/assets"));
    if (response.Status() != 200)
        throw _ReplyFailure(response, StringUtils::FormatString("getting upload assets info failed: %s",
                                                                _GetStoreErrorText(response).c_str()));
    const boost::property_tree::ptree tree = _ReadJsonReply(response, "getting upload assets info failed");
    if (tree.empty())
        throw std::runtime_error("Upload asset status is empty");
    std::vector<UploadAsset> assets;
    // status and id are required, as is statusDetails for an uploading or cancelled asset and
    // bytesCompleted within it for an uploading one; ptree::get throws when any of these is
    // missing. size may be absent and then stays empty.
    for (const auto& element : tree) {
        UploadAsset asset;
        asset.status = element.second.get<std::string>("status");
        asset.id = element.second.get<std::string>("id");
        if (asset.status == STATUS_UPLOADING || asset.status == STATUS_CANCELLED)
            asset.statusDetails = element.second.get_child("statusDetails");
        if (asset.status == STATUS_UPLOADING)
            asset.bytesCompleted = asset.statusDetails.get<std::string>("bytesCompleted");
        asset.size = element.second.get<std::string>("size", "");
        assets.push_back(asset);
    }
    return assets;
}

std::vector<OrvaneStoreClient::Impl::UploadAsset>
OrvaneStoreClient::Impl::_GetUploadingAssets(const std::vector<UploadAsset>& assets)
{
    std::vector<UploadAsset> uploading;
    for (const auto& asset : assets)
        if (asset.status == STATUS_UPLOADING)
            uploading.push_back(asset);
    return uploading;
}

// Returns a pointer into assets, valid only while that vector lives, or nullptr when no asset is
// cancelled.
const OrvaneStoreClient::Impl::UploadAsset*
OrvaneStoreClient::Impl::_FirstCancelledAsset(const std::vector<UploadAsset>& assets)
{
    for (const auto& asset : assets)
        if (asset.status == STATUS_CANCELLED)
            return &asset;
    return nullptr;
}

// A cancelled asset is checked before a corrupt one, and only the first of each is reported. A
// reason containing STATUS_TIMED_OUT gives the timed-out message. Either case throws
// std::runtime_error.
void OrvaneStoreClient::Impl::_ValidateUploadStatus(const std::vector<UploadAsset>& assets, DcpReader& reader)
{
    if (const UploadAsset* cancelled = _FirstCancelledAsset(assets)) {
        const std::string reason = cancelled->statusDetails.get<std::string>("reason");
        const std::string message =
            reason.find(STATUS_TIMED_OUT) != std::string::npos ? "Upload has been timed out" : "Upload is cancelled";
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("%s for %s: %s", message.c_str(), cancelled->id.c_str(),
                                                           reason.c_str()));
        throw std::runtime_error(message);
    }
    // Any other word means the store holds the asset, except its own word for a failed check of the bytes.
    for (const auto& asset : assets) {
        if (asset.status != STATUS_CORRUPT)
            continue;
        // The file's name lets the user (and the window's file row) see which file it was.
        std::string fileName;
        // The path lookup can fail for an id the reader cannot resolve; the message then leaves
        // the name out.
        try {
            fileName = std::filesystem::path(reader.GetAssetFilePath(asset.id)).filename().string();
        } catch (const std::exception&) {
        }
        const std::string message =
            fileName.empty()
                ? StringUtils::FormatString("The store's integrity check failed for asset %s", asset.id.c_str())
                : StringUtils::FormatString("The store's integrity check failed for asset %s (\"%s\")",
                                            asset.id.c_str(), fileName.c_str());
        LOG4CPLUS_ERROR(_logger, message);
        throw std::runtime_error(message);
    }
}

// bytesCompleted must parse as an integral JSON number no greater than size: "4096" for size 8192
// gives 4096, while "9000", or text that does not parse, throws.
std::uint64_t OrvaneStoreClient::Impl::_BytesCompleted(const UploadAsset& asset, std::uint64_t size) const
{
    const std::optional<std::uint64_t> done = IntegralJsonNumber(asset.bytesCompleted);
    if (!done || *done > size)
        throw std::runtime_error(StringUtils::FormatString("store reports invalid bytesCompleted for asset %s: %s",
                                                           asset.id.c_str(), asset.bytesCompleted.c_str()));
    return *done;
}

// Throws if either check fails: a size the store lists for the asset must equal the file's size,
// and when this process created the upload, the size and hash recorded then must both match. The
// hash is computed only when the recorded size matches, because || stops at the first true
// operand.
void OrvaneStoreClient::Impl::_CheckSubtitleTar(DcpReader& reader, const std::string& assetId,
                                                const std::vector<UploadAsset>& all)
{
    const std::uint64_t size = reader.GetAssetSize(assetId);
    bool differs = false;
    // The store need not list a size; one that it lists in whatever number form must match.
    for (const auto& asset : all) {
        const std::optional<std::uint64_t> listed = IntegralJsonNumber(asset.size);
        if (asset.id == assetId && listed && *listed != size)
            differs = true;
    }
    {
        std::lock_guard<std::mutex> lock(_SentTarsMutex());
        auto sent = _SentTars().find({uploadId, assetId});
        if (sent != _SentTars().end() &&
            (sent->second.size != size || sent->second.hash != reader.GetAssetHash(assetId)))
            differs = true;
    }
    if (differs)
        throw std::runtime_error("subtitle tar of asset " + assetId +
                                 " differs from the one announced when the upload was created");
}

void OrvaneStoreClient::Impl::_TransferAsset(DcpReader& reader, const std::string& assetId, bool useUdt,
                                             const std::vector<UploadAsset>& uploading)
{
    const UploadAsset* entry = nullptr;
    for (const auto& asset : uploading)
        if (asset.id == assetId)
            entry = &asset;
    // An asset missing from the uploading list is held by the store already, so it counts as done
    // and nothing is sent.
    if (!entry) {
        _ReportStatus(assetId, 100);
        return;
    }
    const std::uint64_t size = reader.GetAssetSize(assetId);
    // The store's bytesCompleted is where sending starts, so a transfer cut short earlier carries
    // on instead of starting over.
    const std::uint64_t offset = _BytesCompleted(*entry, size);
    if (useUdt)
        _DoUdtUpload(reader, assetId, offset, size);
    else
        _DoHttpUpload(reader, assetId, offset, size);
}

// Besides waiting, this validates the list, so a cancelled or corrupt asset throws here. It
// refills uploading from the fresh list and returns the full list for callers that also need the
// other assets.
std::vector<OrvaneStoreClient::Impl::UploadAsset>
OrvaneStoreClient::Impl::_WaitUntilNetworkAvailable(DcpReader& reader, const std::string& assetId,
                                                    std::vector<UploadAsset>& uploading)
{
    const std::vector<UploadAsset> all = _ReadUploadAssets(assetId);
    _ValidateUploadStatus(all, reader);
    uploading = _GetUploadingAssets(all);
    return all;
}

// Tries the status read until it succeeds. A stop passes straight through, and a failure that is
// not retryable, or that comes after the retry time is spent, is rethrown. Between tries
// _PauseReporting waits _NextPause while reporting on assetId.
std::vector<OrvaneStoreClient::Impl::UploadAsset> OrvaneStoreClient::Impl::_ReadUploadAssets(const std::string& assetId)
{
    LOG4CPLUS_DEBUG(_logger, "Waiting until network become available");
    while (true) {
        try {
            const std::vector<UploadAsset> all = _GetUploadAssets(uploadId);
            LOG4CPLUS_DEBUG(_logger, "Network become available");
            return all;
        } catch (const UploadStoppedException&) {
            throw;
        } catch (const std::exception& error) {
            if (!IsRetryableFailure(error) || _RetryTimeExceeded())
                throw;
            LOG4CPLUS_TRACE(_logger,
                            StringUtils::FormatString("Getting upload asset statuses failed: %s", error.what()));
        }
        _PauseReporting(assetId, _NextPause());
    }
}

// Polls until no asset is uploading or verifying, with finalWaitLimit counted from entry. Once
// past the limit, a successful read ends in UploadIncompleteException naming the pending assets,
// while a retryable failure is rethrown as itself. uploading keeps the last successful read's list
// across failed polls.
void OrvaneStoreClient::Impl::_WaitUntilUploadComplete(DcpReader& reader)
{
    LOG4CPLUS_DEBUG(_logger, "Waiting for upload to complete");
    const auto start = std::chrono::steady_clock::now();
    std::vector<UploadAsset> uploading;
    while (true) {
        bool read = false;
        try {
            const std::vector<UploadAsset> all = _GetUploadAssets(uploadId);
            _ValidateUploadStatus(all, reader);
            // An asset still being checked is not done either.
            uploading.clear();
            for (const auto& asset : all)
                if (asset.status == STATUS_UPLOADING || asset.status == STATUS_VERIFYING)
                    uploading.push_back(asset);
            read = true;
            if (uploading.empty())
                return;
        } catch (const std::exception& error) {
            if (!IsRetryableFailure(error) || std::chrono::steady_clock::now() - start >= timing.finalWaitLimit)
                throw;
            LOG4CPLUS_TRACE(_logger,
                            StringUtils::FormatString("Getting upload asset statuses failed: %s", error.what()));
        }
        if (read && std::chrono::steady_clock::now() - start >= timing.finalWaitLimit)
            break;
        // A report per poll, so that a stop request is honoured during the wait too.
        _ReportStatus(uploading.empty() ? CppUtils::Uuid::NIL_STRING : uploading.front().id, -1);
        _Pause(timing.finalWaitPoll);
    }
    std::vector<std::string> ids;
    for (const auto& asset : uploading)
        ids.push_back(asset.id);
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("The following assets are not uploaded: %s",
                                                       boost::algorithm::join(ids, ", ").c_str()));
    UploadIncompleteException incomplete;
    incomplete.assetIds = ids;
    throw incomplete;
}

void OrvaneStoreClient::Impl::UploadDcp(DcpReader& reader, bool useUdt)
{
    std::vector<UploadAsset> uploading;
    _NoteProgress();
    // An upload made by a run that ended before its announcement was answered, and gone at the store since:
    // that run's stop cancelled it (perhaps without hearing the answer) or the store gave it up. Nothing of it
    // is resumed; a new upload takes its place.
    if (!uploadId.empty() && !uploadAnnounced) {
        // Only a cancelled asset drops the old id; otherwise the resume branch below announces the
        // upload before sending more bytes.
        const std::vector<UploadAsset> listed = _ReadUploadAssets(reader.GetAssetIds().front());
        if (_FirstCancelledAsset(listed)) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString(
                                        "Upload %s was given up before it was announced, starting a new upload",
                                        uploadId.c_str()));
            uploadId.clear();
            uploadAnnounced = true;
        }
    }
    if (uploadId.empty()) {
        LOG4CPLUS_DEBUG(_logger, "Initiating new upload job");
        std::vector<HttpFormPart> parts;
        std::vector<std::string> xmlIds;
        std::map<std::string, SentTar> tars;
        // Asset maps, packing lists and CPLs travel whole inside the multipart post and count as
        // done once the upload is announced. Track files and Interop subtitle tars are queued for
        // transfer, and each tar also gets a size-and-hash part.
        for (const std::string& id : reader.GetAssetIds()) {
            const int type = reader.GetAssetType(id);
            if (type == DcpReader::AssetMapFile || type == DcpReader::PackingListFile ||
                type == DcpReader::CompositionPlaylistFile) {
                ++_assetsTotal;
                xmlIds.push_back(id);
                _ReportStatus(id, -1);
                const std::uint64_t size = reader.GetAssetSize(id);
                // Each document is read whole into memory, so its size is capped at
                // LibDcp::MAX_DOCUMENT_BYTES before reading.
                if (size > LibDcp::MAX_DOCUMENT_BYTES)
                    throw std::runtime_error("document " + id + " is larger than " +
                                             std::to_string(LibDcp::MAX_DOCUMENT_BYTES) + " bytes");
                const std::vector<std::uint8_t> bytes = reader.ReadAssetBytes(id, 0, size);
                HttpFormPart part;
                // The asset map's part is named by the nil UUID; every other document's part is
                // named by its asset id.
                part.name = type == DcpReader::AssetMapFile ? CppUtils::Uuid::NIL_STRING : id;
                part.fileName = part.name;
                part.contentType = "text/xml";
                part.headers.push_back("Mime-Version: 1.0");
                part.data.assign(bytes.begin(), bytes.end());
                parts.push_back(part);
                // Each CPL reaches the web service before the store upload exists, retried under
                // the document's own id.
                if (type == DcpReader::CompositionPlaylistFile)
                    _WithRetries(id, [&] { _UploadCpl(bytes); });
            } else if (type == DcpReader::TrackFile || type == DcpReader::InteropSubtitleFile) {
                ++_assetsTotal;
                _assetQueue.push_back(id);
                if (type == DcpReader::InteropSubtitleFile) {
                    SentTar tar;
                    tar.size = reader.GetAssetSize(id);
                    tar.hash = reader.GetAssetHash(id);
                    tars[id] = tar;
                    HttpFormPart part;
                    part.name = id;
                    part.fileName = id;
                    part.contentType = "text/json";
                    part.headers.push_back("Mime-Version: 1.0");
                    part.data = _SizeAndHash(tar.size, tar.hash);
                    parts.push_back(part);
                }
            }
        }
        // Reports made before an id exists go to the first XML document, or to the nil UUID when
        // there are no documents.
        const std::string reportId = xmlIds.empty() ? CppUtils::Uuid::NIL_STRING : xmlIds.front();
        const char* const call = "multipart upload post request failed";
        // Starts out as a transport failure so that the variable exists before the retried lambda
        // assigns each attempt's reply; after _WithRetries it holds the accepted 201.
        HttpResponse response(HttpTransportException(0, "no attempt made"));
        // Asked again only after a reply other than 201 or none at all, neither of which names an upload;
        // should the store have made one all the same, nobody announces it and the store times it out.
        _WithRetries(reportId, [&] {
            response = _PostForm(_StorePath("/v2/uploads"), parts);
            ThrowIfNoReply(response, call);
            if (response.Status() != 201)
                throw _ReplyFailure(response,
                                    StringUtils::FormatString("%s: %s", call, _StoreFailureText(response).c_str()));
        });
        // The id is validated before it is stored. Once it is stored with uploadAnnounced false, a
        // reply with no ownershipChallenge cancels the new upload through
        // _GiveUpUnannouncedUpload; the value itself is not used here.
        const std::string id = ClientUtils::ParseJsonProperty(response.Body(), "id");
        if (!IsValidUploadId(id))
            throw std::runtime_error("store sent an invalid upload id");
        uploadId = id;
        uploadAnnounced = false;
        try {
            ClientUtils::ParseJsonProperty(response.Body(), "ownershipChallenge");
        } catch (const std::exception& error) {
            _GiveUpUnannouncedUpload(error);
            throw;
        }
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Upload id received from OrvaneStore is %s", id.c_str()));
        {
            // Tar records are stored only once a valid id exists, keyed by that id, for
            // _CheckSubtitleTar to use on a later resume in this process.
            std::lock_guard<std::mutex> lock(_SentTarsMutex());
            for (const auto& tar : tars)
                _SentTars()[{uploadId, tar.first}] = tar.second;
        }
        _AnnounceUpload(reportId);
        // Documents count as done only after the announcement has succeeded.
        for (const auto& xmlId : xmlIds) {
            _ReportStatus(xmlId, 100);
            ++_assetsDone;
        }
        // Fills uploading from the store's list for the queue loop, reporting on the first
        // document or, when there is none, on the upload id.
        _WaitUntilNetworkAvailable(reader, xmlIds.empty() ? uploadId : xmlIds.front(), uploading);
    } else {
        LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Resuming partially uploaded job for upload id: %s",
                                                           uploadId.c_str()));
        // On resume, every known asset is reported as pending before the store's list is read.
        for (const std::string& id : reader.GetAssetIds())
            if (reader.GetAssetType(id) != DcpReader::OtherFile)
                _ReportStatus(id, -1);
        const std::vector<UploadAsset> all = _WaitUntilNetworkAvailable(reader, reader.GetAssetIds().front(), uploading);
        // An upload created by a run that ended before the web service heard of it: announced before any more
        // bytes go to it.
        if (!uploadAnnounced)
            _AnnounceUpload(reader.GetAssetIds().front());
        // Here the total is the size of the store's list, while the new-upload path counts the
        // reader's assets one at a time.
        _assetsTotal = static_cast<std::uint32_t>(all.size());
        for (const std::string& id : reader.GetAssetIds()) {
            const int type = reader.GetAssetType(id);
            if (type == DcpReader::OtherFile)
                continue;
            // Only track files and subtitle tars can still be uploading; any other asset that is
            // not OtherFile counts as done.
            const UploadAsset* entry = nullptr;
            if (type == DcpReader::TrackFile || type == DcpReader::InteropSubtitleFile)
                for (const auto& asset : uploading)
                    if (asset.id == id)
                        entry = &asset;
            if (type == DcpReader::InteropSubtitleFile)
                _CheckSubtitleTar(reader, id, all);
            if (entry) {
                const std::uint64_t size = reader.GetAssetSize(id);
                const std::uint64_t done = _BytesCompleted(*entry, size);
                // Example: 250 of 1000 bytes reports 25 percent; an empty file reports 100 so that
                // nothing is divided by zero.
                _ReportStatus(id, size == 0 ? 100.0f
                                            : static_cast<float>(static_cast<double>(done) / static_cast<double>(size)) *
                                                  100);
                _assetQueue.push_back(id);
            } else {
                _ReportStatus(id, 100);
                ++_assetsDone;
            }
        }
    }

    // The front asset stays queued until its transfer succeeds, so a failure retries that same
    // asset. Each retry waits _NextPause and then rereads the store's list, so the offset comes
    // from the new bytesCompleted.
    while (!_assetQueue.empty()) {
        const std::string id = _assetQueue.front();
        try {
            _TransferAsset(reader, id, useUdt, uploading);
            LOG4CPLUS_INFO(_logger, StringUtils::FormatString("%s uploaded successfully", id.c_str()));
            ++_assetsDone;
            _assetQueue.pop_front();
            _NoteProgress();
            continue;
        } catch (const UploadStoppedException&) {
            throw;
        } catch (const std::ios::failure& error) {
            // A file we cannot read will not become readable by waiting.
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Uploading asset failed: %s, error description: %s",
                                                              error.what(), std::strerror(errno)));
            reader.Close();
            throw;
        } catch (const std::exception& error) {
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Uploading asset failed: %s", error.what()));
            reader.Close();
            // A failure that is not retryable, or one after the retry time has run out, ends the
            // call with uploadId still set, so a later call resumes the upload.
            if (!IsRetryableFailure(error) || _RetryTimeExceeded())
                throw;
        }
        _PauseReporting(id, _NextPause());
        _WaitUntilNetworkAvailable(reader, id, uploading);
    }
    // Every queued asset has been sent, but the store may still be checking them.
    _WaitUntilUploadComplete(reader);
}

// Does nothing without an upload id. When the time limit cuts the call short, the stop that
// results is rethrown as a runtime_error naming the limit, so callers do not take it for a stop of
// the upload itself.
void OrvaneStoreClient::Impl::CancelUpload()
{
    if (uploadId.empty())
        return;
    // The cancellation goes out after the stop of the upload's caller, so under a stop of its own: a time limit
    // for the whole of it, the renewal of an expired token included, so that nobody waits long on a store or an
    // account service that does not answer.
    const auto giveUp = std::chrono::steady_clock::now() + timing.cancelLimit;
    const DralikClient cancelling(*_dralikClient, [giveUp] { return std::chrono::steady_clock::now() >= giveUp; });
    HttpRequest request;
    request.method = "POST";
    request.url = _StorePath(_UploadPath() + "/cancel");
    HttpResponse response(HttpTransportException(0, "no attempt made"));
    try {
        response = _Send(request, cancelling);
    } catch (const UploadStoppedException&) {
        throw std::runtime_error(StringUtils::FormatString("failed to cancel upload: no answer within %lld ms",
                                                           static_cast<long long>(timing.cancelLimit.count())));
    }
    // Only 200 counts as cancelled; any other status throws StoreReplyException carrying it.
    if (response.Status() != 200)
        throw StoreReplyException(response.Status(), StringUtils::FormatString("failed to cancel upload: %s",
                                                                               _GetStoreErrorText(response).c_str()));
}

} // namespace Orvane::LibLocker
