#pragma once

#include <LibDcp/Cpl.h>
#include <LibDcp/Kdm.h>
#include <LibDcp/Reel.h>

#include <functional>

namespace Orvane::LibLocker {

// The track assets of a CPL whose track files are encrypted and whose keys its KDM carries.
class KeyedTracks {
public:
    using Visit = std::function<void(LibDcp::Reel::TrackFileAsset& asset, LibDcp::Kdm::Key::Type type)>;

    // Reel by reel: the main picture, the main sound, each auxiliary-data entry and, in an SMPTE CPL only,
    // the main subtitle and each closed caption (Interop subtitles are plain documents), with the key type
    // of each. Auxiliary data is visited whatever its data type.
    static void ForEach(LibDcp::Cpl& cpl, const Visit& visit);
};

} // namespace Orvane::LibLocker
