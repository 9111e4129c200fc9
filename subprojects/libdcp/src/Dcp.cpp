/*
 * Loads, saves and edits a whole DCP folder as its asset map, packing lists, composition playlists
 * and volume index. Load reads the asset map first (the SMPTE name before the Interop one), then
 * each packing list the map flags, then each CPL those lists name, found through the map's chunk
 * paths, and finally the optional VOLINDEX. Save resolves every CPL and PKL path through the same
 * map, writes all documents to pending files and commits them only after all have closed. The
 * lookups and UpdateAssetFileInfos match assets by identifier across the map, the PKLs and the CPL
 * reels.
 */
#include <LibDcp/Dcp.h>

#include <LibDcp/Exceptions.h>
#include <LibDcp/PendingFile.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/StringUtils.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "ListLookup.h"

using Orvane::CppUtils::FileSystemUtils;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibDcp {

namespace {

// SMPTE file names carry .xml and the Interop ones none; Load tries the SMPTE name first, and Save
// picks by the asset map's standard.
const char* const SMPTE_ASSETMAP_FILE = "ASSETMAP.xml";
const char* const INTEROP_ASSETMAP_FILE = "ASSETMAP";
const char* const SMPTE_VOLINDEX_FILE = "VOLINDEX.xml";
const char* const INTEROP_VOLINDEX_FILE = "VOLINDEX";

[[noreturn]] void _ThrowAssetNotFound(const Uuid& id)
{
    throw CppUtils::NotFoundException(StringUtils::FormatString("Asset with Id %s not found", id.ToString().c_str()));
}

// A document the system says is not there (FileSystemUtils::IsFileFound): its number goes with it, as with
// every other failed look, so that a package folder gone with its drive can be told from a file missing from it.
[[noreturn]] void _ThrowNotFound(const char* message, const std::string& path)
{
    CppUtils::NotFoundException error(message);
    error.SetInfo(ExceptionInfoKey::FilePath, path);
    error.SetErrorNumber(ENOENT);
    throw error;
}

// Linear search returning the first entry with the identifier, or nullptr; callers decide whether
// absence throws.
const AssetMap::Asset* _FindAsset(const AssetMap& assetMap, const Uuid& id)
{
    for (const AssetMap::Asset& asset : assetMap.assets) {
        if (asset.id == id) {
            return &asset;
        }
    }
    return nullptr;
}

// An entry that a caller emptied by hand has no path: reported, never read out of range.
const AssetMap::Chunk& _FirstChunk(const AssetMap::Asset& asset)
{
    if (asset.chunks.empty()) {
        throw CppUtils::NotFoundException(
            StringUtils::FormatString("Asset with Id %s has no chunk", asset.id.ToString().c_str()));
    }
    return asset.chunks.front();
}

// Both MIME types count, whatever the asset map's standard.
bool _IsCplType(const std::string& type)
{
    return type == Pkl::Asset::MimeType::INTEROP_CPL_FILE || type == Pkl::Asset::MimeType::SMPTE_CPL_FILE;
}

// Replaces the identifier (and the hash where the record has one) of a track asset using the key.
template <typename Asset>
void _UpdateTrack(Asset& asset, const Uuid& key, const AssetFileInfo& info)
{
    if (asset.id == key) {
        asset.id = info.id;
        if (info.hash) {
            asset.hash = *info.hash;
        }
    }
}

// An absent list or no match gives nullptr; the first match wins.
template <typename Asset>
const Asset* _FindIn(const std::optional<std::vector<Asset>>& list, const Uuid& key)
{
    if (!list) {
        return nullptr;
    }
    for (const Asset& asset : *list) {
        if (asset.id == key) {
            return &asset;
        }
    }
    return nullptr;
}

// Every asset of the reel that uses the file is brought up to date: one file may stand in several elements.
void _UpdateReel(Reel& reel, const Uuid& key, const AssetFileInfo& info)
{
    // Markers and projector data carry no hash, so only their identifier changes.
    if (reel.mainMarkers && reel.mainMarkers->id == key) {
        reel.mainMarkers->id = info.id;
    }
    // The two helpers apply _UpdateTrack to each element of an optional list or to one optional
    // asset; unset ones are skipped.
    const auto updateEach = [&key, &info](auto& list) {
        if (list) {
            for (auto& asset : *list) {
                _UpdateTrack(asset, key, info);
            }
        }
    };
    const auto updateOne = [&key, &info](auto& asset) {
        if (asset) {
            _UpdateTrack(*asset, key, info);
        }
    };
    updateOne(reel.mainPicture);
    updateOne(reel.mainSound);
    updateOne(reel.mainSubtitle);
    if (reel.projectorData) {
        for (Reel::ProjectorData& data : *reel.projectorData) {
            if (data.id == key) {
                data.id = info.id;
            }
        }
    }
    updateEach(reel.closedCaptions);
    updateEach(reel.auxData);
}

} // namespace

// Returns the first chunk's path; one starting with SafePath::FILE_URI_PREFIX loses its first
// eight characters, and other paths come back unchanged. An unknown id throws NotFoundException.
std::string Dcp::GetChunkPath(const Uuid& id) const
{
    const AssetMap::Asset* asset = _FindAsset(assetMap, id);
    if (!asset) {
        throw CppUtils::NotFoundException("ASSETMAP XML doesn't exist in the given directory path");
    }
    const std::string& path = _FirstChunk(*asset).path;
    return path.compare(0, 8, SafePath::FILE_URI_PREFIX) == 0 ? path.substr(8) : path;
}

void Dcp::Load(const std::string& dir)
{
    Load(dir, LoadOptions());
}

void Dcp::Load(const std::string& dir, const LoadOptions& options)
{
    // A document is missing only where the system says it is not there; any other failed look is told as it is.
    std::string assetMapPath = FileSystemUtils::CombinePath(dir, SMPTE_ASSETMAP_FILE);
    // The SMPTE name is tried first; when neither is there, the error carries the Interop path
    // with ENOENT.
    if (!FileSystemUtils::IsFileFound(assetMapPath)) {
        assetMapPath = FileSystemUtils::CombinePath(dir, INTEROP_ASSETMAP_FILE);
        if (!FileSystemUtils::IsFileFound(assetMapPath)) {
            _ThrowNotFound("Neither ASSETMAP nor ASSETMAP.xml file found", assetMapPath);
        }
    }
    assetMap.Load(assetMapPath);

    Pkl::LoadOptions pklOptions;
    pklOptions.skipSignatureVerification = options.skipSignatureVerification;
    for (const AssetMap::Asset& asset : assetMap.assets) {
        // An entry with packingList unset counts as not a packing list.
        if (!asset.packingList.value_or(false)) {
            continue;
        }
        Pkl& pkl = pkls.emplace_back();
        // Chunk paths are resolved against the folder through SafePath::Resolve, and PKLs are
        // loaded in asset-map order.
        const std::string path = SafePath::Resolve(dir, _FirstChunk(asset).path);
        if (!FileSystemUtils::IsFileFound(path)) {
            _ThrowNotFound("Pkl XML file not found", path);
        }
        pkl.Load(path, pklOptions);
    }

    Cpl::LoadOptions cplOptions;
    cplOptions.skipSignatureVerification = options.skipSignatureVerification;
    // CPLs come from the PKL entries whose type is a CPL MIME type. Their files are found through
    // the asset map, so a CPL listed in a PKL but absent from the map throws.
    for (std::size_t p = 0; p < pkls.size(); ++p) {
        for (std::size_t a = 0; a < pkls[p].assets.size(); ++a) {
            if (!_IsCplType(pkls[p].assets[a].type)) {
                continue;
            }
            const Uuid cplId = pkls[p].assets[a].id;
            // Packing lists of one package may share a composition: it is still one CPL (one signature,
            // one KDM).
            if (std::any_of(cpls.begin(), cpls.end(), [&](const Cpl& loaded) { return loaded.id == cplId; })) {
                continue;
            }
            Cpl& cpl = cpls.emplace_back();
            const std::string path = SafePath::Resolve(dir, GetChunkPath(cplId));
            if (!FileSystemUtils::IsFileFound(path)) {
                _ThrowNotFound("Cpl XML file not found", path);
            }
            // cplOptions is shared across CPLs, so checkBytes is reassigned for each CPL to
            // capture its own id; with no checkCpl it stays at its default.
            if (options.checkCpl) {
                cplOptions.checkBytes = [&options, cplId](const std::vector<std::uint8_t>& bytes) {
                    options.checkCpl(cplId, bytes);
                };
            }
            cpl.Load(path, cplOptions);
        }
    }

    // The SMPTE VOLINDEX name wins when both files exist; having neither is allowed.
    std::string volIndexPath = FileSystemUtils::CombinePath(dir, SMPTE_VOLINDEX_FILE);
    if (!FileSystemUtils::IsFileExist(volIndexPath)) {
        volIndexPath = FileSystemUtils::CombinePath(dir, INTEROP_VOLINDEX_FILE);
    }
    if (FileSystemUtils::IsFileExist(volIndexPath)) {
        try {
            volIndex.Load(volIndexPath);
        } catch (const std::exception&) {
            // An unreadable VOLINDEX does not stop the package from loading.
        }
    } else {
        // Without a VOLINDEX file, index 1 and the asset map's standard are used.
        volIndex.index = 1;
        volIndex.standard = assetMap.standard;
    }
}

void Dcp::Save(const std::string& dir) const
{
    Save(dir, SaveOptions());
}

void Dcp::Save(const std::string& dir, const SaveOptions&) const
{
    // Every document goes to a temporary file first; nothing is replaced until all of them are written.
    std::vector<std::unique_ptr<PendingFile>> files;
    // A failure to create a pending file is rethrown as IoErrorException with the document's
    // message; the list owns each PendingFile.
    auto pending = [&files](const std::string& path, const char* openFailureFormat) -> PendingFile& {
        try {
            files.push_back(std::make_unique<PendingFile>(path));
        } catch (const std::exception& e) {
            throw CppUtils::IoErrorException(StringUtils::FormatString(openFailureFormat, e.what()));
        }
        return *files.back();
    };

    // Paths come from the asset map, so a CPL or PKL without a map entry throws before any file is
    // committed.
    for (const Cpl& cpl : cpls) {
        cpl.Save(pending(SafePath::Resolve(dir, GetChunkPath(cpl.id)), "Failed to save CPL XML : %s").Stream(),
                 Cpl::SaveOptions());
    }
    for (const Pkl& pkl : pkls) {
        pkl.Save(pending(SafePath::Resolve(dir, GetChunkPath(pkl.id)), "Failed to save PackingList XML : %s").Stream(),
                 Pkl::SaveOptions());
    }
    // The VOLINDEX and ASSETMAP names follow the asset map's standard, not each document's own.
    const bool smpte = assetMap.standard == DcpStandard::Smpte;
    volIndex.Save(pending(FileSystemUtils::CombinePath(dir, smpte ? SMPTE_VOLINDEX_FILE : INTEROP_VOLINDEX_FILE),
                          "Failed to save VolumeIndex XML : %s")
                      .Stream());
    assetMap.Save(pending(FileSystemUtils::CombinePath(dir, smpte ? SMPTE_ASSETMAP_FILE : INTEROP_ASSETMAP_FILE),
                          "Failed to open AssetMap XML file for writing due to : %s")
                      .Stream());

    // All files are closed before the first commit, so a failure while closing replaces no
    // document.
    for (const auto& file : files) {
        file->Close();
    }
    for (const auto& file : files) {
        file->Commit();
    }
}

Cpl& Dcp::GetCpl(const Uuid& id)
{
    return ListLookup::First(cpls, &Cpl::id, id, "The given Cpl Id not found in the Cpl(s) list");
}

void Dcp::RemoveCpl(const Uuid& id)
{
    ListLookup::RemoveFirst(cpls, &Cpl::id, id, "The given Cpl Id not found in the Cpl(s) list");
}

Pkl& Dcp::GetPkl(const Uuid& id)
{
    return ListLookup::First(pkls, &Pkl::id, id, "The given Pkl Id not found in the Pkl(s) list");
}

void Dcp::RemovePkl(const Uuid& id)
{
    ListLookup::RemoveFirst(pkls, &Pkl::id, id, "The given Pkl Id not found in the Pkl(s) list");
}

// The path is the first chunk's as stored, without GetChunkPath's prefix stripping. A packing
// list's entry returns without hash or size. Other assets take them from the first PKL entry with
// the id, and keep them unset when no PKL lists it.
AssetFileInfo Dcp::GetAssetFileInfo(const Uuid& id) const
{
    const AssetMap::Asset* asset = _FindAsset(assetMap, id);
    if (!asset) {
        _ThrowAssetNotFound(id);
    }
    AssetFileInfo info;
    info.id = id;
    info.path = _FirstChunk(*asset).path;
    if (asset->packingList.value_or(false)) {
        return info;
    }
    for (const Pkl& pkl : pkls) {
        for (const Pkl::Asset& entry : pkl.assets) {
            if (entry.id == id) {
                info.hash = entry.hash;
                info.size = entry.size;
                return info;
            }
        }
    }
    return info;
}

// Gives one entry per asset-map asset, in map order; an asset without chunks throws and stops the
// list.
std::vector<AssetFileInfo> Dcp::GetAssetFileInfos() const
{
    std::vector<AssetFileInfo> infos;
    for (const AssetMap::Asset& asset : assetMap.assets) {
        infos.push_back(GetAssetFileInfo(asset.id));
    }
    return infos;
}

void Dcp::UpdateAssetFileInfos(const std::vector<AssetFileInfo>& infos)
{
    for (const AssetFileInfo& info : infos) {
        // previousId names the entry to change and id gives its new identifier; without previousId
        // the identifier stays and only the other fields change. E.g. previousId A with id B
        // renames A to B in the map, the PKLs and the CPLs.
        const Uuid key = info.previousId.value_or(info.id);

        AssetMap::Asset* entry = const_cast<AssetMap::Asset*>(_FindAsset(assetMap, key));
        if (!entry) {
            _ThrowAssetNotFound(key);
        }
        // Throws before anything is changed when a path or size must go into an entry that has no
        // chunk.
        if ((info.path || info.size) && entry->chunks.empty()) {
            _FirstChunk(*entry); // reports the entry without chunks
        }
        entry->id = info.id;
        if (info.path) {
            entry->chunks.front().path = *info.path;
        }
        // The size replaces the chunk length only when the chunk already has one.
        if (info.size && entry->chunks.front().length) {
            entry->chunks.front().length = *info.size;
        }

        // Every PKL that lists the asset is brought up to date, not only the first.
        for (Pkl& pkl : pkls) {
            // A PKL that is itself the asset only has its id changed; its entries are not
            // searched.
            if (pkl.id == key) {
                pkl.id = info.id;
                continue;
            }
            for (Pkl::Asset& asset : pkl.assets) {
                if (asset.id == key) {
                    asset.id = info.id;
                    if (info.hash) {
                        asset.hash = *info.hash;
                    }
                    if (info.size) {
                        asset.size = *info.size;
                    }
                    // Only the first matching entry in each PKL is updated.
                    break;
                }
            }
        }

        for (Cpl& cpl : cpls) {
            // A CPL that is itself the asset is renamed and ends the walk over CPLs, so no reel of
            // it or of any later CPL is updated for this info.
            if (cpl.id == key) {
                cpl.id = info.id;
                break;
            }
            for (Reel& reel : cpl.reels) {
                _UpdateReel(reel, key, info);
            }
        }
    }
}

// PKLs are checked first, then each CPL's own id and, reel by reel, picture, sound, main subtitle,
// aux data and closed captions. The first match decides, and no match throws.
int Dcp::GetAssetType(const Uuid& id) const
{
    for (const Pkl& pkl : pkls) {
        if (pkl.id == id) {
            return PACKING_LIST;
        }
    }
    for (const Cpl& cpl : cpls) {
        if (cpl.id == id) {
            return COMPOSITION_PLAYLIST;
        }
        for (const Reel& reel : cpl.reels) {
            if (reel.mainPicture && reel.mainPicture->id == id) {
                return MAIN_PICTURE;
            }
            if (reel.mainSound && reel.mainSound->id == id) {
                return MAIN_SOUND;
            }
            if (reel.mainSubtitle && reel.mainSubtitle->id == id) {
                return reel.mainSubtitle->isCaption ? MAIN_CAPTION : MAIN_SUBTITLE;
            }
            if (const Reel::AuxDataTrackAsset* aux = _FindIn(reel.auxData, id)) {
                // Atmos aux data gives AUX_DATA, and any other type gives OTHER_AUX_DATA.
                return aux->GetType() == Reel::AuxDataType::Atmos ? AUX_DATA : OTHER_AUX_DATA;
            }
            if (const Reel::TimedTextTrackAsset* caption = _FindIn(reel.closedCaptions, id)) {
                return caption->isCaption ? CLOSED_CAPTION : CLOSED_SUBTITLE;
            }
        }
    }
    throw CppUtils::NotFoundException("The given Id not found in the DCP");
}

// Every PKL and CPL gets a copy of the same vector, so they share the certificate objects through
// shared_ptr.
void Dcp::SetSignerCertificates(const std::vector<std::shared_ptr<X509>>& certificates)
{
    for (Pkl& pkl : pkls) {
        pkl.signerCertificates = certificates;
    }
    for (Cpl& cpl : cpls) {
        cpl.signerCertificates = certificates;
    }
}

// Changes only the standard fields; each document is written in the new form on the next Save.
void Dcp::SetDcpStandard(DcpStandard standard)
{
    assetMap.standard = standard;
    for (Pkl& pkl : pkls) {
        pkl.standard = standard;
    }
    for (Cpl& cpl : cpls) {
        cpl.standard = standard;
    }
    volIndex.standard = standard;
}

void Dcp::Validate(std::vector<ValidationError>&) const
{
    // Always throws; nothing is checked and the list is left untouched.
    throw CppUtils::NotImplementedException("Validation yet to be implemented.\n");
}

} // namespace Orvane::LibDcp
