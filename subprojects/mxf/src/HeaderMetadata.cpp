/*
 * Answers questions over parsed header metadata: the newest identification, whether a
 * sub-descriptor of a given key exists, and which source-package track carries the essence.
 */
#include "Mxf/HeaderMetadata.h"

namespace Orvane::Mxf {

const Identification* HeaderMetadata::LastIdentification() const
{
    return identifications.empty() ? nullptr : &identifications.back();
}

bool HeaderMetadata::HasSubDescriptor(const Ul& key) const
{
    // JPEG 2000 and timed-text resource sub-descriptors live in their own fields, so they are
    // checked there and not in otherSubDescriptors.
    if (key.MatchesIgnoringVersion(Uls::JPEG2000_SUB_DESCRIPTOR)) return jpeg2000SubDescriptor.has_value();
    if (key.MatchesIgnoringVersion(Uls::TIMED_TEXT_RESOURCE_SUB_DESCRIPTOR)) return !timedTextResources.empty();
    for (const auto& sub : otherSubDescriptors)
        if (sub.setKey.MatchesIgnoringVersion(key)) return true;
    return false;
}

const Track* HeaderMetadata::EssenceTrack() const
{
    if (!sourcePackage) return nullptr;
    // A nonzero linked track ID on the descriptor decides first. Failing that, the first
    // non-static track that is not timecode is taken.
    if (descriptor && descriptor->linkedTrackId != 0)
        for (const auto& track : sourcePackage->tracks)
            if (!track.isStatic && track.trackId == descriptor->linkedTrackId) return &track;
    for (const auto& track : sourcePackage->tracks) {
        if (track.isStatic) continue;
        if (track.sequence.dataDefinition.MatchesIgnoringVersion(Uls::DATA_DEF_TIMECODE)) continue;
        return &track;
    }
    return nullptr;
}

} // namespace Orvane::Mxf
