#include "engine/KeyedTracks.h"

namespace Orvane::LibLocker {

using LibDcp::Kdm;
using LibDcp::Reel;

void KeyedTracks::ForEach(LibDcp::Cpl& cpl, const Visit& visit)
{
    const bool smpte = cpl.standard == LibDcp::DcpStandard::Smpte;
    for (Reel& reel : cpl.reels) {
        if (reel.mainPicture) {
            visit(*reel.mainPicture, Kdm::Key::Type::MDIK);
        }
        if (reel.mainSound) {
            visit(*reel.mainSound, Kdm::Key::Type::MDAK);
        }
        if (reel.auxData) {
            for (Reel::AuxDataTrackAsset& aux : *reel.auxData) {
                visit(aux, Kdm::Key::Type::MDEK);
            }
        }
        if (smpte && reel.mainSubtitle) {
            visit(*reel.mainSubtitle, Kdm::Key::Type::MDSK);
        }
        if (smpte && reel.closedCaptions) {
            for (Reel::TimedTextTrackAsset& caption : *reel.closedCaptions) {
                visit(caption, Kdm::Key::Type::MDSK);
            }
        }
    }
}

} // namespace Orvane::LibLocker
