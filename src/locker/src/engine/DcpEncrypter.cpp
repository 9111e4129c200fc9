#include <LibLocker/DcpEncrypter.h>

#include <LibLocker/DralikClient.h>
#include <LibLocker/MxfWrapper.h>
#include <LibLocker/ProductConstants.h>
#include <LibLocker/Utils.h>

#include "engine/BackgroundSha1.h"
#include "engine/PackageFolder.h"
#include "engine/PklEntries.h"
#include "engine/SigningChecks.h"
#include "engine/StagedOutput.h"
#include "rewrap/StreamSha1.h"

#include <LibDcp/Dcp.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OpenSsl/OpenSslException.h>
#include <CppUtils/OpenSsl/OpenSslUtils.h>
#include <CppUtils/StringUtils.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <locale>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;
using Orvane::CppUtils::OpenSsl::OpenSslUtils;
using Orvane::CppUtils::OpenSsl::X509Ptr;
using Orvane::LibDcp::AssetFileInfo;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::Dcp;
using Orvane::LibDcp::Kdm;
using Orvane::LibDcp::Pkl;
using Orvane::LibDcp::Reel;
using Orvane::LibDcp::UserText;

namespace fs = std::filesystem;

namespace Orvane::LibLocker {

namespace {

using Clock = std::chrono::steady_clock;
using DocumentKind = SigningChecks::DocumentKind;

const char* const SOURCE_FOLDER_NAME = "SourceFolderName";
// A signing or KDM request that fails in a way that may pass is made at most this often in a row, as the
// client's own requests are after time-outs.
const int MAX_SERVICE_ATTEMPTS = 4;

std::string _DurationText(double seconds)
{
    if (seconds < 60) {
        return StringUtils::FormatString("%0.2f seconds", seconds);
    }
    if (seconds / 60 < 60) {
        return StringUtils::FormatString("%0.2f minutes", seconds / 60);
    }
    return StringUtils::FormatString("%0.2f hours", seconds / 3600);
}

std::string _LimitText(std::chrono::milliseconds limit)
{
    return _DurationText(std::chrono::duration<double>(limit).count());
}

bool _IsBlank(const std::string& text)
{
    const std::locale locale;
    return std::all_of(text.begin(), text.end(), [&locale](char c) { return std::isspace(c, locale); });
}

// The folder with symbolic links resolved as far as it exists, for comparing folders.
fs::path _Canonical(const std::string& folder)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

// True when `inner` is `outer` itself or lies below it.
bool _IsWithinOrSame(const fs::path& outer, const fs::path& inner)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == outer.end()) {
            return true;
        }
        if (i == inner.end() || *o != *i) {
            return false;
        }
    }
    return true;
}

} // namespace

DcpEncrypter::EncryptionStoppedException::EncryptionStoppedException() : OrvaneException("DCP Encryption stopped") {}

DcpEncrypter::SourceIntegrityException::SourceIntegrityException(const std::string& message) : OrvaneException(message)
{
}

class DcpEncrypter::Impl {
public:
    Impl() : _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DcpEncrypter"))) {}

    void SetStatusFunction(StatusFunction statusFunction) { _statusFunction = std::move(statusFunction); }
    void SetTiming(const Timing& timing) { _timing = timing; }
    void SetStagingFolderName(const std::string& name) { _stagingFolderName = name; }

    void Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                 std::map<Uuid, Uuid>& newAssetIds);

private:
    void _CheckFolders();
    void _ClassifyAndRemap(Dcp& dcp, std::vector<AssetFileInfo>& infos, std::map<Uuid, Uuid>& newAssetIds,
                           std::set<Uuid>& interopSubtitleIds);
    std::string _Wrap(AssetFileInfo& info, Kdm::Key& key);
    [[noreturn]] void _ThrowWrapFailure(const std::string& storedPath, std::exception_ptr failure);
    void _StartHash(AssetFileInfo& info, const std::string& storedPath, const std::string& destination);
    bool _PassOnPendingHash(bool wait);
    void _FinishPendingHash();
    void _CreateTargetKey(MxfWrapper::AesKey& key);
    void _UpdateMxfEncryptionProgress(Uuid assetId, unsigned current, unsigned total, bool& stop);
    void _CopySubtitleResources(const Uuid& subtitleId, const std::vector<std::string>& relativePaths,
                                const std::vector<AssetFileInfo>& infos);
    // Copies a package file unchanged and checks what was read against the packing list's hash.
    void _CopyChecked(const std::string& packagePath, const std::optional<std::string>& declaredHash);
    void _CheckSourceHash(const std::string& hash, const std::optional<std::string>& declaredHash,
                          const std::string& packagePath);
    void _CopyRemainingFiles(Dcp& dcp, std::vector<AssetFileInfo>& infos);
    void _AssignCplKeys(Dcp& dcp, std::map<Uuid, Kdm::Key>& assetKeys, std::map<Uuid, std::vector<Kdm::Key>>& cplKeys);
    void _SaveVolIndex(Dcp& dcp);
    void _SaveAssetMap(Dcp& dcp);
    void _ReportStatus(const Uuid& assetId, float progress);
    void _ReportStatusAndCheckStop(const Uuid& assetId, float progress);
    void _CheckStop() const;
    AssetFileInfo& _GetAssetFileInfo(const Uuid& id, std::vector<AssetFileInfo>& infos);
    void _CheckAssetKey(const Uuid& assetId, const std::map<Uuid, Kdm::Key>& assetKeys);
    void _UpdatePklEntries(Dcp& dcp, const std::string& signedXml, const Cpl& cpl);
    void _UpdateAssetMapChunk(Dcp& dcp, const Uuid& id, const std::string& path, const std::uint64_t& size);
    void _SaveXml(const std::string& relativePath, const std::string& xml);

    // Signing and KDMs.
    void _SignCplsAndUploadKdms(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client,
                                const std::string& certificateChain, std::map<Uuid, std::vector<Kdm::Key>>& cplKeys);
    void _SignPkls(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client);
    void _GenerateAndUploadKdm(std::vector<AssetFileInfo>& infos, DralikClient& client, X509Ptr& recipient,
                               const DateTime& notValidAfter, const std::vector<Kdm::Key>& keys, const Cpl& cpl);
    UserText _GetContentTitleText(const Cpl& cpl);
    std::string _WaitForSignature(DocumentKind kind, DralikClient& client, const Uuid& id, const std::string& text,
                                  const std::string& relativePath, const X509* signer);
    // Makes the call again while the web service fails in a way that may pass (5xx, 429, a reply that is not
    // its own), pausing with a growing backoff, so that a passing fault never costs the finished re-wrap;
    // other failures, and the last, go to the caller.
    bool _CallService(const Uuid& reportId, const std::function<bool()>& call);
    // Waits that long, reporting the document as busy (and so seeing a stop) at least every stop-check
    // interval.
    void _PauseReporting(const Uuid& id, Clock::duration pause);
    std::string _DcpFolderName() const;

    std::string _dcpPath;
    std::string _outPath;
    DateTime _issueDate;
    std::uint32_t _doneCount = 0;
    std::uint32_t _totalCount = 0;
    bool _stop = false;
    StatusFunction _statusFunction;
    log4cplus::Logger _logger;
    Timing _timing;
    std::string _stagingFolderName;
    std::unique_ptr<StagedOutput> _output;
    // The re-wrapped track file whose hash is still being computed while the next one is re-wrapped. Its
    // reports come before any report of the next file, so each file's reports keep their order and values.
    struct _PendingHash {
        AssetFileInfo* info = nullptr;
        std::string storedPath;
        std::unique_ptr<BackgroundSha1> hash;
        std::exception_ptr failure; // the hashing failed; thrown as this file's failure
    };
    std::unique_ptr<_PendingHash> _pending;
    // The company certificate: recipient of the KDMs and signer of the CPLs and PKLs.
    X509Ptr _companyCertificate;
};

std::string DcpEncrypter::Impl::_DcpFolderName() const
{
    return PackageFolderName(_dcpPath);
}

void DcpEncrypter::Impl::Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                                 std::map<Uuid, Uuid>& newAssetIds)
{
    _dcpPath = dcpPath;
    _outPath = outPath;
    _CheckFolders();

    Dcp dcp;
    std::vector<AssetFileInfo> infos;
    try {
        Dcp::LoadOptions options;
        options.skipSignatureVerification = true;
        dcp.Load(dcpPath, options);
        infos = dcp.GetAssetFileInfos();
    } catch (const OrvaneException& e) {
        OrvaneException error(e.what());
        error.SetInfo(SOURCE_FOLDER_NAME, dcpPath);
        throw error;
    }

    std::set<Uuid> interopSubtitleIds;
    _ClassifyAndRemap(dcp, infos, newAssetIds, interopSubtitleIds);

    _totalCount += 1;
    const auto newAssetMapId = newAssetIds.find(dcp.assetMap.id);
    if (newAssetMapId == newAssetIds.end()) {
        throw OrvaneException(StringUtils::FormatString("New asset id not specified for AssetMap at %s", dcpPath.c_str()));
    }
    dcp.assetMap.id = newAssetMapId->second;

    // Everything is written under a private folder of the destination and moved into place at the end;
    // whatever ends the call early, the folder goes with what it holds.
    _output = std::make_unique<StagedOutput>(_outPath, _stagingFolderName);
    // A hash still under way ends before the folder it reads goes.
    struct StageReset {
        Impl& impl;
        ~StageReset()
        {
            impl._pending.reset();
            impl._output.reset();
        }
    } stageReset{*this};

    std::map<Uuid, Kdm::Key> assetKeys;
    for (AssetFileInfo& listed : infos) {
        const std::string storedPath = listed.path.value_or(std::string());
        if (Utils::GetFileExtension(storedPath) == ".mxf") {
            AssetFileInfo& info = _GetAssetFileInfo(listed.id, infos);
            Kdm::Key& key = assetKeys[info.id];
            std::string destination;
            std::exception_ptr failure;
            try {
                destination = _Wrap(info, key);
            } catch (...) {
                failure = std::current_exception();
            }
            // The file before this one was hashed meanwhile: its reports, and its failure, come first.
            _FinishPendingHash();
            if (failure) {
                _ThrowWrapFailure(storedPath, failure);
            }
            _StartHash(info, storedPath, destination);
        } else if (listed.previousId && interopSubtitleIds.count(*listed.previousId) != 0) {
            _FinishPendingHash();
            const std::vector<std::string> relativePaths =
                Utils::GetSubtitleResources(dcp, _dcpPath, *listed.previousId);
            _CopySubtitleResources(*listed.previousId, relativePaths, infos);
            ++_doneCount;
        }
    }
    _FinishPendingHash();
    _CopyRemainingFiles(dcp, infos);

    dcp.UpdateAssetFileInfos(infos);

    std::map<Uuid, std::vector<Kdm::Key>> cplKeys;
    _AssignCplKeys(dcp, assetKeys, cplKeys);
    assetKeys.clear(); // every key now sits in the lists of its CPLs

    std::string certificateChain;
    try {
        certificateChain = client.GetCertificateChain();
    } catch (const OrvaneException& e) {
        LOG4CPLUS_ERROR(_logger, StringUtils::FormatString("Failed to obtain certificate. %s", e.what()));
        throw OrvaneException("Unable to continue DCP Encryption - failed to obtain certificate");
    }

    _SignCplsAndUploadKdms(dcp, infos, client, certificateChain, cplKeys);
    _SignPkls(dcp, infos, client);
    _SaveVolIndex(dcp);
    _SaveAssetMap(dcp);

    _output->Commit();
    _ReportStatus(dcp.assetMap.id, 100);
    ++_doneCount;
}

void DcpEncrypter::Impl::_CheckFolders()
{
    std::error_code error;
    if (!fs::is_directory(_dcpPath, error)) {
        CppUtils::NotFoundException e(StringUtils::FormatString("DCP folder %s not found", _dcpPath.c_str()));
        e.SetInfo(SOURCE_FOLDER_NAME, _dcpPath);
        throw e;
    }
    if (!fs::is_directory(_outPath, error)) {
        CppUtils::NotFoundException e(
            StringUtils::FormatString("Destination folder %s not found", _outPath.c_str()));
        e.SetInfo(SOURCE_FOLDER_NAME, _dcpPath);
        throw e;
    }
    // Writing into the package itself, below it or above it could damage or mix the source. A hidden folder
    // of the package holds none of its files: in-place encryption works there when it has no room beside it.
    const fs::path source = _Canonical(_dcpPath);
    const fs::path destination = _Canonical(_outPath);
    const std::string firstBelow =
        _IsWithinOrSame(source, destination) ? destination.lexically_relative(source).begin()->string() : "";
    const bool hiddenBelow = firstBelow.size() > 1 && firstBelow[0] == '.' && firstBelow != "..";
    if ((_IsWithinOrSame(source, destination) && !hiddenBelow) || _IsWithinOrSame(destination, source)) {
        CppUtils::InvalidParameterException e(StringUtils::FormatString(
            "The destination folder %s must not be the DCP folder %s, lie inside it or contain it", _outPath.c_str(),
            _dcpPath.c_str()));
        e.SetInfo(SOURCE_FOLDER_NAME, _dcpPath);
        throw e;
    }
}

void DcpEncrypter::Impl::_ClassifyAndRemap(Dcp& dcp, std::vector<AssetFileInfo>& infos,
                                           std::map<Uuid, Uuid>& newAssetIds, std::set<Uuid>& interopSubtitleIds)
{
    auto remap = [&](AssetFileInfo& info, bool keepId) {
        info.previousId = info.id;
        const auto found = newAssetIds.find(info.id);
        if (found == newAssetIds.end()) {
            throw OrvaneException(
                StringUtils::FormatString("New asset id not specified for asset at %s", _dcpPath.c_str()));
        }
        if (!keepId) {
            info.id = found->second;
        }
    };
    for (AssetFileInfo& info : infos) {
        if (dcp.assetMap.GetAsset(info.id).packingList) {
            ++_totalCount;
            remap(info, false);
            continue;
        }
        const Pkl::Asset* entry = PklEntries::FindFirst(dcp, info.id);
        if (!entry) {
            remap(info, false);
        } else if (entry->type == Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE) {
            ++_totalCount;
            interopSubtitleIds.insert(info.id);
            remap(info, true);
        } else if (!PklEntries::IsSubtitleResourceType(entry->type)) {
            ++_totalCount;
            remap(info, false);
        }
    }
}

// Re-wraps one track file into the staging folder and gives the new file's path; its hash comes after.
std::string DcpEncrypter::Impl::_Wrap(AssetFileInfo& info, Kdm::Key& key)
{
    const std::string storedPath = info.path.value_or(std::string());
    const std::string relativePath = Utils::SkipUriFileScheme(storedPath);
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Starting wrap of MXF %s at %s", relativePath.c_str(),
                                                       _DcpFolderName().c_str()));
    MxfWrapper wrapper(LibDcp::SafePath::Resolve(_dcpPath, storedPath), MxfWrapper::AesKey::NIL);
    const Uuid assetId = info.id;
    wrapper.SetProgressCallback([this, assetId](std::uint32_t current, std::uint32_t total, bool& stop) {
        _UpdateMxfEncryptionProgress(assetId, current, total, stop);
    });
    MxfWrapper::AesKey target;
    _CreateTargetKey(target);
    const std::string destination = _output->Prepare(storedPath);
    wrapper.Wrap(destination, info.id, target);
    _CheckStop();
    _CheckSourceHash(wrapper.SourceHash(), info.hash, storedPath);

    info.size = static_cast<std::uint64_t>(fs::file_size(destination));
    key.id = target.id;
    std::copy(target.key.begin(), target.key.end(), key.key.begin());
    return destination;
}

// Every failure of a track file but a stop becomes the stage's "Failed to wrap" failure.
void DcpEncrypter::Impl::_ThrowWrapFailure(const std::string& storedPath, std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const SourceIntegrityException&) {
        throw;
    } catch (const std::exception& e) {
        OrvaneException error(StringUtils::FormatString(
            "%s: %s",
            StringUtils::FormatString("Failed to wrap %s of %s", storedPath.c_str(), _DcpFolderName().c_str()).c_str(),
            e.what()));
        // The file and the system's own words of a failed read or write, for the user's message.
        error.SetInfo("MxfFileName", Utils::SkipUriFileScheme(storedPath));
        std::string detail;
        if (const auto* orvane = dynamic_cast<const OrvaneException*>(&e); orvane && orvane->GetInfo("Detail", detail))
            error.SetInfo("Detail", detail);
        throw error;
    }
}

// The new file is hashed on a thread of its own while the next track file is re-wrapped.
void DcpEncrypter::Impl::_StartHash(AssetFileInfo& info, const std::string& storedPath, const std::string& destination)
{
    auto pending = std::make_unique<_PendingHash>();
    pending->info = &info;
    pending->storedPath = storedPath;
    pending->hash = std::make_unique<BackgroundSha1>(destination, info.id);
    _pending = std::move(pending);
}

// Passes on the hashing reports of the pending file (50 to 100); with `wait` until its hash is known. True
// once the file is done: hash recorded, done count raised. Without `wait` (inside the next file's re-wrap) a
// stop or a failure is only kept, for the re-wrap to end first.
bool DcpEncrypter::Impl::_PassOnPendingHash(bool wait)
{
    _PendingHash& pending = *_pending;
    if (wait) {
        _CheckStop();
        if (pending.failure) {
            _ThrowWrapFailure(pending.storedPath, pending.failure);
        }
    } else if (_stop || pending.failure) {
        return false;
    }
    std::vector<float> percents;
    bool ended = false;
    do {
        percents.clear();
        ended = pending.hash->TakeProgress(percents, wait);
        for (const float percent : percents) {
            _ReportStatus(pending.info->id, percent * 50 / 100 + 50);
            if (_stop) {
                if (wait) {
                    throw EncryptionStoppedException();
                }
                return false;
            }
        }
    } while (wait && !ended);
    if (!ended) {
        return false;
    }
    try {
        pending.info->hash = pending.hash->Result();
    } catch (...) {
        pending.failure = std::current_exception();
        if (wait) {
            _ThrowWrapFailure(pending.storedPath, pending.failure);
        }
        return false;
    }
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s encrypted successfully.", pending.storedPath.c_str()));
    ++_doneCount;
    _pending.reset();
    return true;
}

void DcpEncrypter::Impl::_FinishPendingHash()
{
    if (_pending) {
        _PassOnPendingHash(true);
    }
}

void DcpEncrypter::Impl::_CreateTargetKey(MxfWrapper::AesKey& key)
{
    key.id = Uuid::Generate();
    const int seed = static_cast<int>(time(nullptr));
    RAND_seed(&seed, sizeof(seed));
    if (RAND_bytes(key.key.data(), static_cast<int>(key.key.size())) != 1) {
        throw OrvaneException("Target Encryption Key creation failed");
    }
}

void DcpEncrypter::Impl::_UpdateMxfEncryptionProgress(Uuid assetId, unsigned current, unsigned total, bool& stop)
{
    // While the file before is still being hashed, its reports go first and this file's wait; a failure of
    // that file ends this re-wrap early, to be thrown as that file's failure.
    if (_pending && !_PassOnPendingHash(false)) {
        stop = _stop || _pending->failure;
        return;
    }
    _ReportStatus(assetId, static_cast<float>(static_cast<double>(current) / total * 50));
    stop = _stop;
}

// A source file that no longer matches its packing list (changed since it was verified) must not pass into
// the encrypted package: its new hash would be taken from the changed bytes, and nothing later could tell.
void DcpEncrypter::Impl::_CheckSourceHash(const std::string& hash, const std::optional<std::string>& declaredHash,
                                          const std::string& packagePath)
{
    if (!declaredHash || hash == *declaredHash) {
        return;
    }
    std::string relativePath = Utils::SkipUriFileScheme(packagePath);
    try {
        relativePath = LibDcp::SafePath::ToRelative(packagePath);
    } catch (const OrvaneException&) {
    }
    const std::string folderName = _DcpFolderName();
    SourceIntegrityException e(StringUtils::FormatString("Integrity verification failed for \"%s\" in DCP \"%s\"",
                                                         relativePath.c_str(), folderName.c_str()));
    e.SetInfo("AssetFileName", relativePath);
    e.SetInfo(SOURCE_FOLDER_NAME, folderName);
    throw e;
}

void DcpEncrypter::Impl::_CopyChecked(const std::string& packagePath, const std::optional<std::string>& declaredHash)
{
    const std::string source = LibDcp::SafePath::Resolve(_dcpPath, packagePath);
    Sha1Digest digest;
    _output->CopyFile(source, packagePath, [this, &digest](const char* block, std::size_t size) {
        digest.Update(block, size);
        _CheckStop();
    });
    _CheckSourceHash(digest.Finish(), declaredHash, packagePath);
}

void DcpEncrypter::Impl::_CopySubtitleResources(const Uuid& subtitleId, const std::vector<std::string>& relativePaths,
                                                const std::vector<AssetFileInfo>& infos)
{
    const std::size_t count = relativePaths.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The resource's packing list entry: the ASSETMAP entry of the same package path.
        std::optional<std::string> declaredHash;
        for (const AssetFileInfo& info : infos) {
            try {
                if (FileSystemUtils::ArePathsEqual(LibDcp::SafePath::ToRelative(info.path.value_or(std::string())),
                                                   relativePaths[i])) {
                    declaredHash = info.hash;
                    break;
                }
            } catch (const OrvaneException&) {
            }
        }
        _CopyChecked(relativePaths[i], declaredHash);
        _ReportStatusAndCheckStop(subtitleId, static_cast<float>(i + 1) / static_cast<float>(count) * 100.0f);
    }
}

// Files that are neither track files nor subtitle files nor documents written later (projector data, an
// Interop caption document, fonts no subtitle loads) are copied unchanged, so the new ASSETMAP and PKLs
// never list a file the destination lacks.
void DcpEncrypter::Impl::_CopyRemainingFiles(Dcp& dcp, std::vector<AssetFileInfo>& infos)
{
    std::set<Uuid> documents;
    for (const Pkl& pkl : dcp.pkls) {
        documents.insert(pkl.id);
    }
    for (const Cpl& cpl : dcp.cpls) {
        documents.insert(cpl.id);
    }
    for (AssetFileInfo& info : infos) {
        const Uuid currentId = info.previousId.value_or(info.id);
        const std::string storedPath = info.path.value_or(std::string());
        if (documents.count(currentId) != 0 || _output->IsPrepared(storedPath)) {
            continue;
        }
        _CopyChecked(storedPath, info.hash);
        if (!info.size) {
            // Listed by no PKL: the ASSETMAP gets the size of the file as it is.
            info.size = static_cast<std::uint64_t>(fs::file_size(_output->Prepare(storedPath)));
        }
        _CheckStop();
    }
}

void DcpEncrypter::Impl::_AssignCplKeys(Dcp& dcp, std::map<Uuid, Kdm::Key>& assetKeys,
                                        std::map<Uuid, std::vector<Kdm::Key>>& cplKeys)
{
    for (Cpl& cpl : dcp.cpls) {
        const bool smpte = cpl.standard == LibDcp::DcpStandard::Smpte;
        auto assign = [&](Reel::TrackFileAsset& asset, Kdm::Key::Type type) {
            _CheckAssetKey(asset.id, assetKeys);
            Kdm::Key& key = assetKeys[asset.id];
            asset.keyId = key.id;
            key.type = type;
            cplKeys[cpl.id].push_back(key);
        };
        for (Reel& reel : cpl.reels) {
            reel.id = Uuid::Generate();
            if (reel.mainPicture) {
                assign(*reel.mainPicture, Kdm::Key::Type::MDIK);
            }
            if (reel.mainSound) {
                assign(*reel.mainSound, Kdm::Key::Type::MDAK);
            }
            if (reel.auxData) {
                for (Reel::AuxDataTrackAsset& aux : *reel.auxData) {
                    if (aux.GetType() != Reel::AuxDataType::Atmos) {
                        throw CppUtils::NotSupportedException("Cannot generate KDM for Unknown Auxiliary Data Type Reel");
                    }
                    assign(aux, Kdm::Key::Type::MDEK);
                }
            }
            if (smpte && reel.mainSubtitle) {
                assign(*reel.mainSubtitle, Kdm::Key::Type::MDSK);
            }
            if (smpte && reel.closedCaptions) {
                for (Reel::TimedTextTrackAsset& caption : *reel.closedCaptions) {
                    assign(caption, Kdm::Key::Type::MDSK);
                }
            }
        }
    }
}

void DcpEncrypter::Impl::_SaveVolIndex(Dcp& dcp)
{
    std::ostringstream text;
    dcp.volIndex.Save(text);
    _SaveXml(dcp.volIndex.standard == LibDcp::DcpStandard::Interop ? "VOLINDEX" : "VOLINDEX.xml", text.str());
    LOG4CPLUS_DEBUG(_logger,
                    StringUtils::FormatString("VolIndex of DCP at %s saved successfully", _DcpFolderName().c_str()));
}

void DcpEncrypter::Impl::_SaveAssetMap(Dcp& dcp)
{
    dcp.assetMap.issueDate = _issueDate;
    dcp.assetMap.creator = UserText{std::nullopt, CREATOR_NAME};
    dcp.assetMap.issuer = UserText{std::nullopt, ISSUER_NAME};
    std::ostringstream text;
    dcp.assetMap.Save(text);
    _SaveXml(dcp.assetMap.standard == LibDcp::DcpStandard::Interop ? "ASSETMAP" : "ASSETMAP.xml", text.str());
    LOG4CPLUS_DEBUG(_logger,
                    StringUtils::FormatString("AssetMap of DCP at %s saved successfully", _DcpFolderName().c_str()));
}

void DcpEncrypter::Impl::_ReportStatus(const Uuid& assetId, float progress)
{
    _statusFunction(assetId.ToString(), progress, _doneCount, _totalCount, _stop);
}

void DcpEncrypter::Impl::_ReportStatusAndCheckStop(const Uuid& assetId, float progress)
{
    _ReportStatus(assetId, progress);
    _CheckStop();
}

void DcpEncrypter::Impl::_CheckStop() const
{
    if (_stop) {
        throw EncryptionStoppedException();
    }
}

AssetFileInfo& DcpEncrypter::Impl::_GetAssetFileInfo(const Uuid& id, std::vector<AssetFileInfo>& infos)
{
    for (AssetFileInfo& info : infos) {
        if (info.id == id) {
            return info;
        }
    }
    throw CppUtils::NotFoundException(StringUtils::FormatString("%s not found in DCP", id.ToString().c_str()));
}

void DcpEncrypter::Impl::_CheckAssetKey(const Uuid& assetId, const std::map<Uuid, Kdm::Key>& assetKeys)
{
    if (assetKeys.count(assetId) == 0) {
        throw CppUtils::NotFoundException(StringUtils::FormatString("Asset id %s not found in %s",
                                                                    assetId.ToString().c_str(),
                                                                    _DcpFolderName().c_str()));
    }
}

void DcpEncrypter::Impl::_UpdatePklEntries(Dcp& dcp, const std::string& signedXml, const Cpl& cpl)
{
    for (Pkl& pkl : dcp.pkls) {
        try {
            Pkl::Asset& entry = pkl.GetAsset(cpl.id);
            entry.hash = Utils::GetSha1HashString(signedXml);
            entry.size = signedXml.size();
        } catch (const CppUtils::NotFoundException&) {
        }
    }
}

void DcpEncrypter::Impl::_UpdateAssetMapChunk(Dcp& dcp, const Uuid& id, const std::string& path,
                                              const std::uint64_t& size)
{
    LibDcp::AssetMap::Asset& entry = dcp.assetMap.GetAsset(id);
    const bool hasLength = std::any_of(entry.chunks.begin(), entry.chunks.end(),
                                       [](const LibDcp::AssetMap::Chunk& chunk) { return chunk.length.has_value(); });
    if (hasLength) {
        LibDcp::AssetMap::Chunk chunk;
        chunk.path = path;
        chunk.length = size;
        entry.chunks.assign(1, chunk);
    }
}

void DcpEncrypter::Impl::_SaveXml(const std::string& relativePath, const std::string& xml)
{
    std::error_code error;
    if (!fs::exists(_outPath, error)) {
        throw OrvaneException(StringUtils::FormatString("Unable to save %s to %s. The path no longer exists.",
                                                        _DcpFolderName().c_str(), _outPath.c_str()));
    }
    _output->WriteText(relativePath, xml);
}

// ---- Signing and KDMs ----

std::string DcpEncrypter::Impl::_WaitForSignature(DocumentKind kind, DralikClient& client, const Uuid& id,
                                                  const std::string& text, const std::string& relativePath,
                                                  const X509* signer)
{
    const std::string folderName = _DcpFolderName();
    try {
        switch (kind) {
        case DocumentKind::Cpl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Sending CPL %s of DCP at %s to Orvane Vantel for signing",
                                                               relativePath.c_str(), folderName.c_str()));
            break;
        case DocumentKind::Pkl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("Sending PKL %s of DCP at %s to Orvane Vantel for signing",
                                                               relativePath.c_str(), folderName.c_str()));
            break;
        case DocumentKind::Kdm:
            LOG4CPLUS_DEBUG(_logger,
                            StringUtils::FormatString("Sending KDM for CPL %s of DCP at %s to Orvane Vantel for signing",
                                                      relativePath.c_str(), folderName.c_str()));
            break;
        }
        const time_t t0 = time(nullptr);
        const Clock::time_point start = Clock::now();
        if (kind != DocumentKind::Kdm) {
            // The signing job is named by the document's id, so sending the document again is safe.
            _CallService(id, [&] {
                client.Sign(text);
                return true;
            });
        }
        std::string signedXml;
        while (!_CallService(id, [&] { return client.GetSignedAssetXml(id, signedXml); })) {
            if (Clock::now() - start >= _timing.signingWaitLimit) {
                throw OrvaneException(StringUtils::FormatString(
                    "Orvane Vantel has not signed %s %s within %s", SigningChecks::GetKindName(kind),
                    id.ToString().c_str(), _LimitText(_timing.signingWaitLimit).c_str()));
            }
            _PauseReporting(id, _timing.signingPoll);
        }
        SigningChecks::CheckSignedDocument(kind, signedXml, id, signer);

        const std::string duration = _DurationText(difftime(time(nullptr), t0));
        switch (kind) {
        case DocumentKind::Cpl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s CPL of DCP at %s signed in %s", relativePath.c_str(),
                                                               folderName.c_str(), duration.c_str()));
            break;
        case DocumentKind::Pkl:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("%s PKL of DCP at %s signed in %s", relativePath.c_str(),
                                                               folderName.c_str(), duration.c_str()));
            break;
        case DocumentKind::Kdm:
            LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("KDM for %s CPL of DCP at %s signed in %s",
                                                               relativePath.c_str(), folderName.c_str(),
                                                               duration.c_str()));
            break;
        }
        return signedXml;
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const OrvaneException& e) {
        OrvaneException error(StringUtils::FormatString("Signing failed %s", e.what()));
        if (kind == DocumentKind::Cpl) {
            error.SetInfo("CplFileName", relativePath);
        } else if (kind == DocumentKind::Pkl) {
            error.SetInfo("PklFileName", relativePath);
        }
        error.SetInfo(SOURCE_FOLDER_NAME, folderName);
        throw error;
    }
}

bool DcpEncrypter::Impl::_CallService(const Uuid& reportId, const std::function<bool()>& call)
{
    Clock::duration pause = _timing.signingPoll;
    for (int attempt = 1;; ++attempt) {
        try {
            return call();
        } catch (const ServiceReplyException& e) {
            if (!e.IsTransient() || attempt >= MAX_SERVICE_ATTEMPTS) {
                throw;
            }
            LOG4CPLUS_WARN(_logger, StringUtils::FormatString("Orvane Vantel request failed, retrying: %s", e.what()));
        }
        _PauseReporting(reportId, pause);
        pause *= 2;
    }
}

void DcpEncrypter::Impl::_PauseReporting(const Uuid& id, Clock::duration pause)
{
    // Each slice sleeps until its own end: a remainder shorter than a millisecond is slept too, not spun on.
    const Clock::duration slice = std::max<Clock::duration>(_timing.stopCheckInterval, std::chrono::milliseconds(1));
    const Clock::time_point resume = Clock::now() + pause;
    do {
        _ReportStatusAndCheckStop(id, -1);
        std::this_thread::sleep_until(std::min(resume, Clock::now() + slice));
    } while (Clock::now() < resume);
}

void DcpEncrypter::Impl::_SignCplsAndUploadKdms(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client,
                                                const std::string& certificateChain,
                                                std::map<Uuid, std::vector<Kdm::Key>>& cplKeys)
{
    X509Ptr recipient;
    DateTime expiry;
    try {
        recipient = OpenSslUtils::GetX509FromPem(certificateChain);
        expiry = DateTime(OpenSslUtils::GetDateTimeStrFromAsn1Time(X509_get0_notAfter(recipient.get())));
    } catch (const CppUtils::OpenSsl::OpenSslException& e) {
        throw OrvaneException(
            StringUtils::FormatString("%s: %s", "Failed to read recipient certificate information", e.what()));
    }
    _issueDate = DateTime(static_cast<std::int64_t>(time(nullptr)), 0).ToTimeZone(Utils::GetTimeZoneOffset());
    if (expiry < _issueDate) {
        throw CppUtils::InvalidParameterException(StringUtils::FormatString(
            "Recipient certificate expired on %s", expiry.GetIso8601String(false).c_str()));
    }
    SigningChecks::CheckRecipientCertificate(certificateChain, recipient.get(), _issueDate);
    _companyCertificate = OpenSslUtils::GetX509FromPem(certificateChain);

    for (Cpl& cpl : dcp.cpls) {
        _ReportStatusAndCheckStop(cpl.id, -1);
        cpl.issueDate = _issueDate;
        cpl.creator = UserText{std::nullopt, CREATOR_NAME};
        cpl.issuer = UserText{std::nullopt, ISSUER_NAME};
        std::ostringstream text;
        cpl.Save(text, Cpl::SaveOptions());
        const AssetFileInfo& info = _GetAssetFileInfo(cpl.id, infos);
        const std::string storedPath = info.path.value_or(std::string());
        const std::string relativePath = Utils::SkipUriFileScheme(storedPath);

        const std::string signedXml =
            _WaitForSignature(DocumentKind::Cpl, client, cpl.id, text.str(), relativePath, recipient.get());
        _UpdatePklEntries(dcp, signedXml, cpl);
        _UpdateAssetMapChunk(dcp, cpl.id, storedPath, signedXml.size());
        _SaveXml(relativePath, signedXml);

        std::vector<Kdm::Key>& keys = cplKeys[cpl.id];
        _GenerateAndUploadKdm(infos, client, recipient, expiry, keys, cpl);
        keys.clear(); // built into the KDM: the content keys are wiped
        _ReportStatusAndCheckStop(cpl.id, 100);
        ++_doneCount;
    }
}

void DcpEncrypter::Impl::_SignPkls(Dcp& dcp, std::vector<AssetFileInfo>& infos, DralikClient& client)
{
    for (Pkl& pkl : dcp.pkls) {
        _ReportStatusAndCheckStop(pkl.id, -1);
        pkl.issueDate = _issueDate;
        pkl.creator = UserText{std::nullopt, CREATOR_NAME};
        pkl.issuer = UserText{std::nullopt, ISSUER_NAME};
        const AssetFileInfo& info = _GetAssetFileInfo(pkl.id, infos);
        const std::string storedPath = info.path.value_or(std::string());
        const std::string relativePath = Utils::SkipUriFileScheme(storedPath);
        std::ostringstream text;
        pkl.Save(text, Pkl::SaveOptions());

        const std::string signedXml =
            _WaitForSignature(DocumentKind::Pkl, client, pkl.id, text.str(), relativePath, _companyCertificate.get());
        _SaveXml(relativePath, signedXml);
        _UpdateAssetMapChunk(dcp, pkl.id, storedPath, signedXml.size());
        _ReportStatusAndCheckStop(pkl.id, 100);
        ++_doneCount;
    }
}

void DcpEncrypter::Impl::_GenerateAndUploadKdm(std::vector<AssetFileInfo>& infos, DralikClient& client,
                                               X509Ptr& recipient, const DateTime& notValidAfter,
                                               const std::vector<Kdm::Key>& keys, const Cpl& cpl)
{
    std::string text;
    Uuid messageId;
    {
        Kdm kdm(true);
        messageId = kdm.messageId;
        kdm.compositionPlaylistId = cpl.id;
        kdm.contentTitleText = _GetContentTitleText(cpl);
        kdm.issueDate = _issueDate;
        kdm.annotationText = UserText{std::nullopt, "KDM Generated from Orvane Vantel 3.2.1.0"};
        kdm.keys = keys;
        kdm.contentKeysNotValidBefore = _issueDate.ToUtc();
        kdm.contentKeysNotValidAfter = notValidAfter;
        Kdm::SaveOptions options;
        options.recipientCertificate = recipient.get();
        std::ostringstream stream;
        kdm.Save(stream, options);
        text = stream.str();
    } // the KDM's copies of the content keys are wiped here

    const AssetFileInfo& info = _GetAssetFileInfo(cpl.id, infos);
    const std::string relativePath = Utils::SkipUriFileScheme(info.path.value_or(std::string()));
    LOG4CPLUS_DEBUG(_logger, StringUtils::FormatString("KDM for %s CPL generated successfully", relativePath.c_str()));
    try {
        // The KDM names itself by its message id, under which the service signs and keeps it: what a new
        // attempt sends is the same KDM.
        _CallService(messageId, [&] {
            client.UploadKdm(text);
            return true;
        });
    } catch (const EncryptionStoppedException&) {
        throw;
    } catch (const std::exception& e) {
        throw OrvaneException(StringUtils::FormatString(
            "%s: %s", StringUtils::FormatString("Failed to upload KDM for %s CPL", relativePath.c_str()).c_str(),
            e.what()));
    }
    // The kept KDM is signed with the company certificate, like the CPLs and PKLs.
    _WaitForSignature(DocumentKind::Kdm, client, messageId, std::string(), relativePath, recipient.get());
}

UserText DcpEncrypter::Impl::_GetContentTitleText(const Cpl& cpl)
{
    if (!_IsBlank(cpl.contentTitleText.text)) {
        return cpl.contentTitleText;
    }
    if (cpl.annotationText && !_IsBlank(cpl.annotationText->text)) {
        return *cpl.annotationText;
    }
    return UserText{std::nullopt, cpl.id.ToString()};
}

DcpEncrypter::DcpEncrypter() : _impl(std::make_unique<Impl>()) {}

DcpEncrypter::~DcpEncrypter() = default;

void DcpEncrypter::SetStatusFunction(StatusFunction statusFunction)
{
    _impl->SetStatusFunction(std::move(statusFunction));
}

void DcpEncrypter::SetTiming(const Timing& timing)
{
    _impl->SetTiming(timing);
}

void DcpEncrypter::SetStagingFolderName(const std::string& name)
{
    _impl->SetStagingFolderName(name);
}

void DcpEncrypter::Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                           std::map<Uuid, Uuid>& newAssetIds)
{
    _impl->Encrypt(dcpPath, outPath, client, newAssetIds);
}

} // namespace Orvane::LibLocker
