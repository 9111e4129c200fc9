/*
 * Implements the checks made on a package's CPLs before re-wrapping, and each one throws on the
 * first CPL or reel that fails. RefuseCompositionsNotKeptWhole maps the package's files by id from
 * dcp.GetAssetFileInfos(). It then walks every reel of every CPL, comparing the assets _Assets
 * lists against those KeyedTracks keys, and finally looks across all CPLs for a track file keyed
 * as two kinds. Every refusal of a reel goes through _RefuseNotWhole, so all of them share one
 * message form and one set of detail keys. CheckWrittenCplsLoad writes each CPL to memory and
 * loads it back.
 */
#include "engine/SourceCplChecks.h"
#include "engine/KeyedTracks.h"

#include <LibLocker/Utils.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <map>
#include <set>
#include <sstream>
#include <vector>

using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;
using Orvane::LibDcp::Cpl;
using Orvane::LibDcp::Reel;

namespace Orvane::LibLocker {

namespace {

// Detail keys set through SetInfo on the thrown exceptions; the header documents these exact
// strings.
const char* const CPL_FILE_NAME = "CplFileName";
const char* const ELEMENT_NAME = "ElementName";
const char* const ASSET_FILE_NAME = "AssetFileName";
const char* const ASSET_ID = "AssetId";

// One asset of a reel with the name of its element (without the prefix the source gave it).
struct _NamedAsset {
    // Points into the reel itself, not a copy: _KeyedAssets is keyed by address, so a lookup only
    // matches when both sides point at the same object of the same Cpl.
    const Reel::GenericAsset* asset;
    // Always a string literal, so it outlives the vector.
    const char* name;
};

// Lists the reel's assets in a fixed order, each with the element name its flags select.
// Stereoscopic picture, caption subtitle and the closed-caption variants each get their own name.
std::vector<_NamedAsset> _Assets(const Reel& reel, LibDcp::DcpStandard standard)
{
    std::vector<_NamedAsset> assets;
    if (reel.mainMarkers) {
        assets.push_back({&*reel.mainMarkers, "MainMarkers"});
    }
    if (reel.mainPicture) {
        assets.push_back(
            {&*reel.mainPicture, reel.mainPicture->isStereoscopic ? "MainStereoscopicPicture" : "MainPicture"});
    }
    if (reel.mainSound) {
        assets.push_back({&*reel.mainSound, "MainSound"});
    }
    if (reel.auxData) {
        for (const Reel::AuxDataTrackAsset& aux : *reel.auxData) {
            assets.push_back({&aux, "AuxData"});
        }
    }
    if (reel.mainSubtitle) {
        assets.push_back({&*reel.mainSubtitle, reel.mainSubtitle->isCaption ? "MainCaption" : "MainSubtitle"});
    }
    if (reel.closedCaptions) {
        const bool smpte = standard == LibDcp::DcpStandard::Smpte;
        for (const Reel::TimedTextTrackAsset& caption : *reel.closedCaptions) {
            // A non-SMPTE CPL names every closed caption "MainClosedCaption" whatever isCaption
            // says. A SMPTE one splits them by isCaption.
            const char* name = !smpte ? "MainClosedCaption" : caption.isCaption ? "ClosedCaption" : "ClosedSubtitle";
            assets.push_back({&caption, name});
        }
    }
    if (reel.projectorData) {
        for (const Reel::ProjectorData& data : *reel.projectorData) {
            assets.push_back({&data, "ProjectorData"});
        }
    }
    return assets;
}

// The element's name as the source writes it: the start of its text.
std::string _WrittenName(const std::string& xml)
{
    // The search starts at 1 to step over the opening '<'. For "<foo:Bar attr=...>" the first
    // delimiter is at 8, giving substr(1, 7) == "foo:Bar"; for "<Baz/>" it gives "Baz". With no
    // delimiter, everything after the first character is kept.
    const std::size_t end = xml.find_first_of(" \t\r\n/>", 1);
    return xml.substr(1, end == std::string::npos ? std::string::npos : end - 1);
}

// The track goes as "AssetFileName" where the package holds its file, else as "AssetId" where there is one.
[[noreturn]] void _RefuseNotWhole(const std::string& cplFile, std::size_t reelIndex, const Reel& reel,
                                  const std::string& what, const std::string& element, const std::string& trackFile,
                                  const std::string& trackId = "")
{
    // Reels are shown one-based (index 0 prints as reel 1). `what` carries its own separator (":
    // ..." or " holds ...") and is appended directly after the reel's id.
    CppUtils::NotSupportedException e(StringUtils::FormatString(
        "CPL %s cannot be encrypted whole: reel %zu (%s)%s", cplFile.c_str(), reelIndex + 1, reel.id.ToUrn().c_str(),
        what.c_str()));
    e.SetInfo(CPL_FILE_NAME, cplFile);
    e.SetInfo(ELEMENT_NAME, element);
    // An empty file or id means "no such detail", so a refusal carries only the details it was
    // given.
    if (!trackFile.empty()) {
        e.SetInfo(ASSET_FILE_NAME, trackFile);
    }
    if (!trackId.empty()) {
        e.SetInfo(ASSET_ID, trackId);
    }
    throw e;
}

// The assets of the CPL's reels that the encryption keys, with the type of their keys.
using _KeyedAssets = std::map<const Reel::GenericAsset*, LibDcp::Kdm::Key::Type>;

// If ForEach visits the same asset twice, the type it gives last is kept.
_KeyedAssets _KeyedAssetsOf(const Cpl& cpl)
{
    _KeyedAssets keyed;
    KeyedTracks::ForEach(cpl, [&keyed](const Reel::TrackFileAsset& asset, LibDcp::Kdm::Key::Type type) {
        keyed[&asset] = type;
    });
    return keyed;
}

// The package's files by id, with their package paths, and which of them are track files.
struct _PackageFiles {
    std::map<Uuid, std::string> paths;
    std::set<Uuid> trackFileIds;

    // The track file's package path, or empty when the id is no track file of the package.
    std::string TrackFile(const Uuid& id) const
    {
        // An id outside trackFileIds yields an empty string, so callers use emptiness to mean "no
        // track file of this package".
        return trackFileIds.count(id) == 0 ? std::string() : paths.at(id);
    }
};

// A track that the encryption keys must be a track file of this package: one that lives in another package
// (a version file's) or a file of another kind could not be encrypted for it.
[[noreturn]] void _RefuseTrackNotHeld(const std::string& cplFile, std::size_t reelIndex, const Reel& reel,
                                      const _NamedAsset& named, const _PackageFiles& files)
{
    // An id absent from the package's file list has no path to report, so the refusal carries
    // AssetId. An id that is listed but is not a track file carries its path as AssetFileName.
    const auto path = files.paths.find(named.asset->id);
    if (path == files.paths.end()) {
        const std::string id = named.asset->id.ToUrn();
        _RefuseNotWhole(cplFile, reelIndex, reel,
                        StringUtils::FormatString(": %s plays track %s, which is not in this package, so this "
                                                  "program cannot encrypt it",
                                                  named.name, id.c_str()),
                        named.name, "", id);
    }
    _RefuseNotWhole(cplFile, reelIndex, reel,
                    StringUtils::FormatString(": %s plays %s, which is not a track file, so this program cannot "
                                              "encrypt it",
                                              named.name, path->second.c_str()),
                    named.name, path->second);
}

// What the asset holds that its reader does not read, and why the CPL cannot keep it.
std::string _UnreadText(const Reel::UnreadElement& unread)
{
    const std::string lost = ", which this program does not read, so the CPL it signs would lose it";
    const bool inChild = !unread.within.empty();
    switch (unread.kind) {
    case Reel::UnreadElement::Kind::Attribute:
        return "the attribute " + unread.elementName + (inChild ? " of " + unread.within : "") + lost;
    case Reel::UnreadElement::Kind::Repeated:
        return "more than one " + unread.elementName +
               ", of which this program reads only the first, so the CPL it signs would lose the others";
    case Reel::UnreadElement::Kind::Element:
        break;
    }
    // Kind::Element leaves the switch and lands here; it uses "inside", where an attribute uses
    // "of".
    return unread.elementName + (inChild ? " inside " + unread.within : "") + lost;
}

void _RefuseReelNotKeptWhole(const std::string& cplFile, const Cpl& cpl, std::size_t reelIndex,
                             const _KeyedAssets& keyed, const _PackageFiles& files)
{
    // The checks run in a fixed order: replaced assets, unread content, keyed-versus-track-file
    // mismatches, then carried elements. The first hit throws, so a reel with several faults
    // reports only the earliest in this order.
    const Reel& reel = cpl.reels[reelIndex];
    for (const Reel::ReplacedAsset& replaced : reel.replacedAssets) {
        const std::string file = files.TrackFile(replaced.id);
        _RefuseNotWhole(cplFile, reelIndex, reel,
                        StringUtils::FormatString(" holds %s%s and %s, of which a reel can keep only one",
                                                  replaced.elementName.c_str(),
                                                  file.empty() ? "" : (" (track file " + file + ")").c_str(),
                                                  replaced.replacedBy.c_str()),
                        replaced.elementName, file);
    }
    for (const Reel::UnreadElement& unread : reel.unreadElements) {
        const std::string file = files.TrackFile(unread.assetId);
        _RefuseNotWhole(cplFile, reelIndex, reel,
                        StringUtils::FormatString(": %s%s holds %s", unread.assetElementName.c_str(),
                                                  file.empty() ? "" : (" (track file " + file + ")").c_str(),
                                                  _UnreadText(unread).c_str()),
                        unread.assetElementName, file);
    }
    for (const _NamedAsset& named : _Assets(reel, cpl.standard)) {
        const std::string file = files.TrackFile(named.asset->id);
        // Unkeyed asset whose id is a track file of the package: after encryption it would still
        // play that file unencrypted.
        if (keyed.count(named.asset) == 0 && !file.empty()) {
            _RefuseNotWhole(cplFile, reelIndex, reel,
                            StringUtils::FormatString(": %s names track file %s, but this program does not encrypt "
                                                      "the tracks of that element, so it would play unencrypted",
                                                      named.name, file.c_str()),
                            named.name, file);
        }
        // The reverse case: keyed, but no track file of this package to encrypt.
        if (keyed.count(named.asset) != 0 && file.empty()) {
            _RefuseTrackNotHeld(cplFile, reelIndex, reel, named, files);
        }
    }
    // Only ids that are track files of the package are refused here; any other id a carried
    // element names passes.
    for (const Reel::CarriedElement& element : reel.carriedElements) {
        for (const Uuid& id : element.namedIds) {
            const std::string file = files.TrackFile(id);
            if (!file.empty()) {
                const std::string name = _WrittenName(element.xml);
                _RefuseNotWhole(cplFile, reelIndex, reel,
                                StringUtils::FormatString(": %s names track file %s, but this program does not read "
                                                          "that element, so it cannot encrypt the file for it",
                                                          name.c_str(), file.c_str()),
                                name, file);
            }
        }
    }
}

// A track file is keyed once, with one key of one type: two elements that play it as different kinds of track
// (say as picture and as sound) cannot both be kept, in whichever reels or CPLs of the package they stand.
void _RefuseTracksPlayedAsTwoKinds(const LibDcp::Dcp& dcp, const _PackageFiles& files)
{
    // The first keyed use of a track file, kept so a later clash can point back to where it was
    // first seen.
    struct _FirstUse {
        LibDcp::Kdm::Key::Type type;
        std::string cplFile;
        std::size_t reelIndex;
        const char* name;
    };
    // Keyed by asset id rather than address, because one track file appears as distinct asset
    // objects in different reels and CPLs.
    std::map<Uuid, _FirstUse> uses;
    for (const Cpl& cpl : dcp.cpls) {
        const _KeyedAssets types = _KeyedAssetsOf(cpl);
        const std::string cplFile = dcp.GetChunkPath(cpl.id);
        for (std::size_t i = 0; i < cpl.reels.size(); ++i) {
            for (const _NamedAsset& named : _Assets(cpl.reels[i], cpl.standard)) {
                const auto type = types.find(named.asset);
                if (type == types.end()) {
                    continue;
                }
                // emplace leaves an existing entry untouched, and use.second is true only on the
                // first sighting. Say file X plays as picture in reel 1 of CPL A and then as sound
                // in reel 2 of CPL B. The second emplace fails, the types differ, and the refusal
                // names reel 2 of B and points back to reel 1 of A. Repeat uses with the same type
                // pass.
                const auto use = uses.emplace(named.asset->id, _FirstUse{type->second, cplFile, i, named.name});
                const _FirstUse& first = use.first->second;
                if (use.second || first.type == type->second) {
                    continue;
                }
                const std::string file = files.TrackFile(named.asset->id);
                _RefuseNotWhole(cplFile, i, cpl.reels[i],
                                StringUtils::FormatString(": %s plays track file %s, which %s of reel %zu of CPL %s "
                                                          "plays as well: one track file cannot be keyed as two kinds "
                                                          "of track",
                                                          named.name, file.c_str(), first.name, first.reelIndex + 1,
                                                          first.cplFile.c_str()),
                                named.name, file);
            }
        }
    }
}

// True as soon as any carried element of any reel holds a signature.
bool _CarriesSignature(const Cpl& cpl)
{
    for (const Reel& reel : cpl.reels) {
        for (const Reel::CarriedElement& element : reel.carriedElements) {
            if (element.holdsSignature) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

// Stops at the first CPL that carries a signature; CPLs after it are not examined.
void SourceCplChecks::RefuseCarriedSignatures(const LibDcp::Dcp& dcp)
{
    for (const Cpl& cpl : dcp.cpls) {
        if (!_CarriesSignature(cpl)) {
            continue;
        }
        const std::string file = dcp.GetChunkPath(cpl.id);
        CppUtils::NotSupportedException e(StringUtils::FormatString(
            "CPL %s carries a signature inside its asset list: it cannot be signed again so that players verify it",
            file.c_str()));
        e.SetInfo(CPL_FILE_NAME, file);
        throw e;
    }
}

// The per-reel checks of every CPL run before the cross-CPL kind check, so a reel fault anywhere
// is reported ahead of a two-kinds clash.
void SourceCplChecks::RefuseCompositionsNotKeptWhole(const LibDcp::Dcp& dcp, const std::set<Uuid>& trackFileIds)
{
    _PackageFiles files;
    for (const LibDcp::AssetFileInfo& info : dcp.GetAssetFileInfos()) {
        // Paths are stored without their file URI scheme, as package paths shown in messages.
        files.paths[info.id] = Utils::SkipUriFileScheme(info.path.value_or(std::string()));
    }
    files.trackFileIds = trackFileIds;
    for (const Cpl& cpl : dcp.cpls) {
        const std::string file = dcp.GetChunkPath(cpl.id);
        const _KeyedAssets keyed = _KeyedAssetsOf(cpl);
        for (std::size_t i = 0; i < cpl.reels.size(); ++i) {
            _RefuseReelNotKeptWhole(file, cpl, i, keyed, files);
        }
    }
    _RefuseTracksPlayedAsTwoKinds(dcp, files);
}

// The round trip stays in memory and writes nothing to disk. Any std::exception from Save or Load
// is turned into the InvalidOperationException.
void SourceCplChecks::CheckWrittenCplsLoad(const LibDcp::Dcp& dcp)
{
    for (const Cpl& cpl : dcp.cpls) {
        try {
            std::stringstream text;
            cpl.Save(text, Cpl::SaveOptions());
            Cpl written;
            written.Load(text, Cpl::LoadOptions(true));
        } catch (const std::exception& failure) {
            const std::string file = dcp.GetChunkPath(cpl.id);
            CppUtils::InvalidOperationException e(StringUtils::FormatString(
                "CPL %s cannot be written for signing so that it loads again: %s", file.c_str(), failure.what()));
            e.SetInfo(CPL_FILE_NAME, file);
            throw e;
        }
    }
}

} // namespace Orvane::LibLocker
