// The content keys of each CPL and the package documents written by the encryption: PKL entries and
// ASSETMAP chunks of the signed documents, the new VOLINDEX and ASSETMAP.
#include "engine/DcpEncrypterImpl.h"
#include "engine/KeyedTracks.h"

#include <LibLocker/ProductConstants.h>
#include <LibLocker/Utils.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <sstream>

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::LibDcp::Pkl;
using Orvane::LibDcp::Reel;

namespace fs = std::filesystem;

namespace Orvane::LibLocker {

// Gives every reel of every CPL a new id. Then, for each keyed track asset that
// KeyedTracks::ForEach visits, points the asset at the key made for its track file and sets that
// key's type. Each CPL's list receives a copy of the key taken after the type is set.
void DcpEncrypter::Impl::_AssignCplKeys(Dcp& dcp, std::map<Uuid, Kdm::Key>& assetKeys,
                                        std::map<Uuid, std::vector<Kdm::Key>>& cplKeys)
{
    for (Cpl& cpl : dcp.cpls) {
        for (Reel& reel : cpl.reels) {
            reel.id = Uuid::Generate();
            if (reel.auxData) {
                for (const Reel::AuxDataTrackAsset& aux : *reel.auxData) {
                    // Any auxiliary data track other than Atmos ends the whole call, after earlier
                    // CPLs have already had their reels renumbered and their keys listed.
                    if (aux.GetType() != Reel::AuxDataType::Atmos) {
                        throw CppUtils::NotSupportedException("Cannot generate KDM for Unknown Auxiliary Data Type Reel");
                    }
                }
            }
        }
        // The list is created on first use, so a CPL that plays no keyed track still gets an empty
        // list in cplKeys.
        std::vector<Kdm::Key>& keys = cplKeys[cpl.id];
        KeyedTracks::ForEach(cpl, [&](Reel::TrackFileAsset& asset, Kdm::Key::Type type) {
            // Checked first because the operator[] below would otherwise add a default key for a
            // track file the re-wrap never keyed.
            _CheckAssetKey(asset.id, assetKeys);
            Kdm::Key& key = assetKeys[asset.id];
            asset.keyId = key.id;
            key.type = type;
            // A track file that plays in several reels is one key of the KDM, where it is first met.
            const bool listed =
                std::any_of(keys.begin(), keys.end(), [&key](const Kdm::Key& other) { return other.id == key.id; });
            if (!listed) {
                keys.push_back(key);
            }
        });
    }
}

void DcpEncrypter::Impl::_SaveVolIndex(Dcp& dcp)
{
    std::ostringstream text;
    dcp.volIndex.Save(text);
    // An Interop package gets VOLINDEX with no extension; any other standard gets VOLINDEX.xml.
    _SaveXml(dcp.volIndex.standard == LibDcp::DcpStandard::Interop ? "VOLINDEX" : "VOLINDEX.xml", text.str());
    LOG4CPLUS_DEBUG(_logger,
                    StringUtils::FormatString("VolIndex of DCP at %s saved successfully", _DcpFolderName().c_str()));
}

void DcpEncrypter::Impl::_SaveAssetMap(Dcp& dcp)
{
    // The issue date, creator and issuer are replaced, so the saved ASSETMAP carries this run's
    // values rather than the source's.
    dcp.assetMap.issueDate = _issueDate;
    dcp.assetMap.creator = UserText{std::nullopt, CREATOR_NAME};
    dcp.assetMap.issuer = UserText{std::nullopt, ISSUER_NAME};
    std::ostringstream text;
    dcp.assetMap.Save(text);
    _SaveXml(dcp.assetMap.standard == LibDcp::DcpStandard::Interop ? "ASSETMAP" : "ASSETMAP.xml", text.str());
    LOG4CPLUS_DEBUG(_logger,
                    StringUtils::FormatString("AssetMap of DCP at %s saved successfully", _DcpFolderName().c_str()));
}

void DcpEncrypter::Impl::_CheckAssetKey(const Uuid& assetId, const std::map<Uuid, Kdm::Key>& assetKeys)
{
    if (assetKeys.count(assetId) == 0) {
        throw CppUtils::NotFoundException(StringUtils::FormatString("Asset id %s not found in %s",
                                                                    assetId.ToString().c_str(),
                                                                    _DcpFolderName().c_str()));
    }
}

// Each PKL that lists the CPL gets the hash and byte count of the signed XML. GetAsset throws
// NotFoundException for a PKL without the CPL, and that PKL is left alone.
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

// Only an entry with at least one chunk length is rewritten, and then as exactly one chunk with
// the new path and size; for example, two chunks with lengths become one. Entries without lengths
// keep their chunks, paths included.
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
        // Not there, or not to be looked at: the system's number says which.
        throw OrvaneException(StringUtils::FormatString("Unable to save %s to %s. The path no longer exists.",
                                                        _DcpFolderName().c_str(), _outPath.c_str()))
            .WithErrorNumber(error ? error.value() : ENOENT);
    }
    // Written through the staged output, so the file reaches the destination only when Encrypt
    // commits it.
    _output->WriteText(relativePath, xml);
}

} // namespace Orvane::LibLocker
