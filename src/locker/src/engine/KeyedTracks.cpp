/*
 * Walks the track assets of a CPL that need content keys, reel by reel, and pairs each one with
 * its KDM key type. A single template serves both the changing and the read-only ForEach, so the
 * two always visit the same assets in the same order. Ids runs the read-only walk over every CPL
 * of the package and collects the ids in a set, so an asset shared by several CPLs is counted
 * once. TrackFileIds decides about each asset file from its packing-list type or, failing that,
 * from the first bytes of the file on disk.
 */
#include "engine/KeyedTracks.h"

#include "engine/PklEntries.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>
#include <boost/algorithm/string/predicate.hpp>

#include <cstring>
#include <fstream>
#include <string>

namespace Orvane::LibLocker {

using LibDcp::Kdm;
using LibDcp::Reel;

namespace {

// One walk for the CPL as it is changed and as it is only looked at.
template <typename CplType, typename VisitType>
void _ForEach(CplType& cpl, const VisitType& visit)
{
    // The standard only decides whether subtitles and closed captions are visited; picture, sound
    // and auxiliary data are visited under both standards.
    const bool smpte = cpl.standard == LibDcp::DcpStandard::Smpte;
    for (auto& reel : cpl.reels) {
        if (reel.mainPicture) {
            visit(*reel.mainPicture, Kdm::Key::Type::MDIK);
        }
        if (reel.mainSound) {
            visit(*reel.mainSound, Kdm::Key::Type::MDAK);
        }
        if (reel.auxData) {
            // Each entry is visited on its own with the same key type, so a reel with two
            // auxiliary-data entries gives two MDEK visits.
            for (auto& aux : *reel.auxData) {
                visit(aux, Kdm::Key::Type::MDEK);
            }
        }
        if (smpte && reel.mainSubtitle) {
            visit(*reel.mainSubtitle, Kdm::Key::Type::MDSK);
        }
        if (smpte && reel.closedCaptions) {
            for (auto& caption : *reel.closedCaptions) {
                visit(caption, Kdm::Key::Type::MDSK);
            }
        }
    }
}

// The packing list's Type of a track file: "application/mxf" (SMPTE) or "application/x-smpte-mxf;asdcpKind=..."
// (Interop), in any case.
bool _IsMxfType(const std::string& type)
{
    // A prefix match, so anything after the base type, such as ";asdcpKind=Picture", does not
    // change the result.
    return boost::algorithm::istarts_with(type, "application/mxf") ||
           boost::algorithm::istarts_with(type, "application/x-smpte-mxf");
}

// Whether the file begins with the key of an MXF header partition pack (SMPTE ST 377-1).
bool _StartsAsMxf(const std::string& folder, const std::string& storedPath)
{
    static const unsigned char HEADER_PARTITION[] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x05, 0x01,
                                                     0x01, 0x0d, 0x01, 0x02, 0x01, 0x01, 0x02};
    std::ifstream file;
    // A stored path that Resolve refuses counts as a file that is not MXF, and the scan of the
    // other files goes on.
    try {
        file.open(LibDcp::SafePath::Resolve(folder, storedPath), std::ios::binary);
    } catch (const CppUtils::OrvaneException&) {
        return false;
    }
    char start[sizeof(HEADER_PARTITION)] = {};
    // When fewer bytes can be read (a short file, or a file that did not open), the stream tests
    // false and memcmp is never reached.
    return file.read(start, sizeof(start)) && std::memcmp(start, HEADER_PARTITION, sizeof(start)) == 0;
}

} // namespace

void KeyedTracks::ForEach(LibDcp::Cpl& cpl, const Visit& visit)
{
    _ForEach(cpl, visit);
}

void KeyedTracks::ForEach(const LibDcp::Cpl& cpl, const ConstVisit& visit)
{
    _ForEach(cpl, visit);
}

std::set<CppUtils::Uuid> KeyedTracks::Ids(const LibDcp::Dcp& dcp)
{
    std::set<CppUtils::Uuid> ids;
    for (const LibDcp::Cpl& cpl : dcp.cpls) {
        // The key type is not needed here, and the set drops an id that several CPLs share.
        ForEach(cpl, [&ids](const Reel::TrackFileAsset& asset, Kdm::Key::Type) { ids.insert(asset.id); });
    }
    return ids;
}

std::set<CppUtils::Uuid> KeyedTracks::TrackFileIds(const LibDcp::Dcp& dcp, const std::string& folder)
{
    std::set<CppUtils::Uuid> ids;
    for (const LibDcp::AssetFileInfo& info : dcp.GetAssetFileInfos()) {
        // FindFirst can return null when the packing list has no entry for the id; then only the
        // file's first bytes decide.
        const LibDcp::Pkl::Asset* entry = PklEntries::FindFirst(dcp, info.id);
        // Either test is enough: an entry typed "text/xml" whose file begins with the header is
        // still counted. An asset with no packing-list entry and no path is left out.
        if ((entry && _IsMxfType(entry->type)) || (info.path && _StartsAsMxf(folder, *info.path))) {
            ids.insert(info.id);
        }
    }
    return ids;
}

} // namespace Orvane::LibLocker
