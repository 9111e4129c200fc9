#pragma once

#include <LibDcp/AssetFileInfo.h>
#include <LibDcp/Cpl.h>
#include <LibDcp/Dcp.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/Reel.h>

#include <CppUtils/Uuid.h>

#include <functional>
#include <set>
#include <string>

namespace Orvane::LibLocker {

// The track assets of a CPL whose track files are encrypted and whose keys its KDM carries.
class KeyedTracks {
public:
    using Visit = std::function<void(LibDcp::Reel::TrackFileAsset& asset, LibDcp::Kdm::Key::Type type)>;
    using ConstVisit = std::function<void(const LibDcp::Reel::TrackFileAsset& asset, LibDcp::Kdm::Key::Type type)>;

    // Reel by reel: the main picture, the main sound, each auxiliary-data entry and, in an SMPTE CPL only,
    // the main subtitle and each closed caption (Interop subtitles are plain documents), with the key type
    // of each. Auxiliary data is visited whatever its data type.
    static void ForEach(LibDcp::Cpl& cpl, const Visit& visit);
    static void ForEach(const LibDcp::Cpl& cpl, const ConstVisit& visit);
    // The ids of the assets ForEach visits in every CPL of the package.
    static std::set<CppUtils::Uuid> Ids(const LibDcp::Dcp& dcp);

    // The ids of the package's track files, the files that the encryption re-wraps, as the package says what
    // they are: the packing list types them as MXF, or the file in `folder` starts with an MXF header
    // partition. The names of the files do not count.
    static std::set<CppUtils::Uuid> TrackFileIds(const LibDcp::Dcp& dcp, const std::string& folder);
};

} // namespace Orvane::LibLocker
