#include "engine/DcpEncrypterImpl.h"

#include <LibLocker/Utils.h>

#include "engine/KeyedTracks.h"
#include "engine/PklEntries.h"
#include "files/PackageFolder.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <filesystem>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::AssetFileInfo;
using Orvane::LibDcp::Pkl;

namespace fs = std::filesystem;

namespace Orvane::LibLocker {

namespace {

// The folder with symbolic links resolved as far as it exists, for comparing folders.
fs::path _Canonical(const std::string& folder)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(folder, error);
    const fs::path canonical = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : canonical;
}

} // namespace

DcpEncrypter::EncryptionStoppedException::EncryptionStoppedException() : OrvaneException("DCP Encryption stopped") {}

DcpEncrypter::SourceIntegrityException::SourceIntegrityException(const std::string& message) : OrvaneException(message)
{
}

void DcpEncrypter::Impl::Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                                 std::map<Uuid, Uuid>& newAssetIds)
{
    _dcpPath = dcpPath;
    _outPath = outPath;
    _CheckFolders();

    Dcp dcp;
    std::vector<AssetFileInfo> infos;
    _LoadSource(dcp, infos);
    _trackFileIds = KeyedTracks::TrackFileIds(dcp, _dcpPath);
    _CheckSourceCplsCanBeSigned(dcp);
    // The ids of the track files that a CPL plays, whose keys its KDM carries.
    const std::set<Uuid> keyedTrackIds = KeyedTracks::Ids(dcp);
    std::set<Uuid> interopSubtitleIds;
    _ClassifyAndRemap(dcp, infos, newAssetIds, keyedTrackIds, interopSubtitleIds);

    // Everything is written under a private folder of the destination and moved into place at the end;
    // whatever ends the call early, the folder goes with what it holds.
    _output = std::make_unique<StagedOutput>(_outPath, _stagingFolderName, _destinationFolderId);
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
    _WrapTrackFilesAndSubtitles(dcp, infos, keyedTrackIds, interopSubtitleIds, assetKeys);
    _CopyRemainingFiles(dcp, infos);
    dcp.UpdateAssetFileInfos(infos);

    std::map<Uuid, std::vector<Kdm::Key>> cplKeys;
    _AssignCplKeys(dcp, assetKeys, cplKeys);
    assetKeys.clear(); // every key now sits in the lists of its CPLs

    const std::string certificateChain = _GetCertificateChain(client);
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
    const bool destinationInSource = IsSameOrBelow(source.string(), destination.string());
    const std::string firstBelow =
        destinationInSource ? destination.lexically_relative(source).begin()->string() : "";
    const bool hiddenBelow = firstBelow.size() > 1 && firstBelow[0] == '.' && firstBelow != "..";
    if ((destinationInSource && !hiddenBelow) || IsSameOrBelow(destination.string(), source.string())) {
        CppUtils::InvalidParameterException e(StringUtils::FormatString(
            "The destination folder %s must not be the DCP folder %s, lie inside it or contain it", _outPath.c_str(),
            _dcpPath.c_str()));
        e.SetInfo(SOURCE_FOLDER_NAME, _dcpPath);
        throw e;
    }
}

void DcpEncrypter::Impl::_LoadSource(Dcp& dcp, std::vector<AssetFileInfo>& infos)
{
    try {
        Dcp::LoadOptions options;
        options.skipSignatureVerification = true;
        options.checkCpl = [this, &dcp](const Uuid& id, const std::vector<std::uint8_t>& bytes) {
            _CheckSourceCpl(dcp, id, bytes);
        };
        dcp.Load(_dcpPath, options);
        infos = dcp.GetAssetFileInfos();
    } catch (const SourceIntegrityException&) {
        throw;
    } catch (const OrvaneException& e) {
        throw Utils::PackageLoadFailure(e, _dcpPath);
    }
}

// Counts the items of the stage and gives every ASSETMAP entry, and the ASSETMAP itself, its new id. A track
// file that no CPL plays keeps its id: it passes unchanged.
void DcpEncrypter::Impl::_ClassifyAndRemap(Dcp& dcp, std::vector<AssetFileInfo>& infos,
                                           std::map<Uuid, Uuid>& newAssetIds, const std::set<Uuid>& keyedTrackIds,
                                           std::set<Uuid>& interopSubtitleIds)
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
        const bool unkeyedTrackFile = _IsUnkeyedTrackFile(info, keyedTrackIds);
        const Pkl::Asset* entry = PklEntries::FindFirst(dcp, info.id);
        if (!entry) {
            remap(info, unkeyedTrackFile);
        } else if (_IsTrackFile(info)) {
            // Whatever Type its packing list gives it: a re-wrapped file is a new asset.
            ++_totalCount;
            remap(info, unkeyedTrackFile);
        } else if (entry->type == Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE) {
            ++_totalCount;
            interopSubtitleIds.insert(info.id);
            remap(info, true);
        } else if (!PklEntries::IsSubtitleResourceType(entry->type)) {
            ++_totalCount;
            remap(info, unkeyedTrackFile);
        }
    }
    // The ASSETMAP, written last, is one more item.
    _totalCount += 1;
    const auto newAssetMapId = newAssetIds.find(dcp.assetMap.id);
    if (newAssetMapId == newAssetIds.end()) {
        throw OrvaneException(
            StringUtils::FormatString("New asset id not specified for AssetMap at %s", _dcpPath.c_str()));
    }
    dcp.assetMap.id = newAssetMapId->second;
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

std::string DcpEncrypter::Impl::_DcpFolderName() const
{
    return PackageFolderName(_dcpPath);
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

void DcpEncrypter::SetDestinationFolderId(const std::string& identity)
{
    _impl->SetDestinationFolderId(identity);
}

void DcpEncrypter::Encrypt(const std::string& dcpPath, const std::string& outPath, DralikClient& client,
                           std::map<Uuid, Uuid>& newAssetIds)
{
    _impl->Encrypt(dcpPath, outPath, client, newAssetIds);
}

} // namespace Orvane::LibLocker
