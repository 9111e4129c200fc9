#include "engine/KeyedTracks.h"

#include <LibLocker/Utils.h>

#include <string>

namespace Orvane::LibLocker {

using LibDcp::Kdm;
using LibDcp::Reel;

namespace {

// One walk for the CPL as it is changed and as it is only looked at.
template <typename CplType, typename VisitType>
void _ForEach(CplType& cpl, const VisitType& visit)
{
    const bool smpte = cpl.standard == LibDcp::DcpStandard::Smpte;
    for (auto& reel : cpl.reels) {
        if (reel.mainPicture) {
            visit(*reel.mainPicture, Kdm::Key::Type::MDIK);
        }
        if (reel.mainSound) {
            visit(*reel.mainSound, Kdm::Key::Type::MDAK);
        }
        if (reel.auxData) {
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
        ForEach(cpl, [&ids](const Reel::TrackFileAsset& asset, Kdm::Key::Type) { ids.insert(asset.id); });
    }
    return ids;
}

bool KeyedTracks::IsTrackFile(const LibDcp::AssetFileInfo& info)
{
    return Utils::GetFileExtension(info.path.value_or(std::string())) == ".mxf";
}

} // namespace Orvane::LibLocker
