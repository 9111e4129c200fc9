#include "Mxf/EssenceDetection.h"

namespace Orvane::Mxf {

namespace {

bool _IsAtmosSubDescriptor(const Ul& key)
{
    // Dolby's organisationally registered sets (…0d.0f…) or our own Atmos constant.
    return key.MatchesIgnoringVersion(Uls::ATMOS_SUB_DESCRIPTOR) ||
           (key.MatchesPrefix(Uls::ATMOS_SUB_DESCRIPTOR, 6) && key.bytes[8] == 0x0d && key.bytes[9] == 0x0f);
}

bool _IsStereoscopic(const HeaderMetadata& metadata, const EssenceDescriptor& descriptor)
{
    if (metadata.HasSubDescriptor(Uls::STEREOSCOPIC_SUB_DESCRIPTOR)) return true;
    // Interop stereoscopic files count left and right as two samples per edit unit.
    const Track* track = metadata.EssenceTrack();
    if (!track || track->editRate.denominator == 0 || descriptor.sampleRate.denominator == 0) return false;
    std::int64_t sample = std::int64_t(descriptor.sampleRate.numerator) * track->editRate.denominator;
    std::int64_t edit = std::int64_t(track->editRate.numerator) * descriptor.sampleRate.denominator;
    return edit > 0 && sample == 2 * edit;
}

} // namespace

EssenceKind DetectEssenceKind(const HeaderMetadata& metadata)
{
    if (!metadata.descriptor) return EssenceKind::Unknown;
    const EssenceDescriptor& d = *metadata.descriptor;
    using Type = EssenceDescriptor::Type;

    if (d.type == Type::TimedText) return EssenceKind::TimedText;
    if (d.IsSound()) {
        const Rational& rate = d.audioSamplingRate.denominator ? d.audioSamplingRate : d.sampleRate;
        if (rate.denominator != 0 && rate.numerator / rate.denominator == 96000) return EssenceKind::Pcm24b96k;
        return EssenceKind::Pcm24b48k;
    }
    bool mpegCoding = d.pictureEssenceCoding.MatchesPrefix(Uls::MPEG2_CODING, 13);
    bool mpegContainer = d.essenceContainer.MatchesPrefix(Uls::MPEG2_CONTAINER, 14);
    if (d.type == Type::Mpeg2Video || (d.IsPicture() && (mpegCoding || mpegContainer))) return EssenceKind::Mpeg2;
    if (d.IsPicture()) {
        bool jpeg2000 = d.pictureEssenceCoding.MatchesPrefix(Uls::JPEG2000_CODING, 14) ||
                        metadata.jpeg2000SubDescriptor.has_value() ||
                        d.essenceContainer.MatchesIgnoringVersion(Uls::JPEG2000_CONTAINER);
        if (!jpeg2000) return EssenceKind::Unknown;
        return _IsStereoscopic(metadata, d) ? EssenceKind::Jpeg2000Stereo : EssenceKind::Jpeg2000;
    }
    bool dataDescriptor = d.type == Type::DCData || d.essenceContainer.MatchesIgnoringVersion(Uls::DC_DATA_CONTAINER);
    bool atmos = false;
    for (const auto& sub : metadata.otherSubDescriptors)
        if (_IsAtmosSubDescriptor(sub.setKey)) atmos = true;
    if (atmos) return EssenceKind::Atmos;
    if (dataDescriptor) return EssenceKind::DCinemaData;
    return EssenceKind::Unknown;
}

LabelSet DetectLabelSet(const Ul& operationalPattern)
{
    // Bytes 13 and 14 of OP-Atom carry qualifiers (single or multiple tracks, sources).
    if (!operationalPattern.MatchesPrefix(Uls::OP_ATOM_SMPTE, 13)) return LabelSet::Unknown;
    if (operationalPattern.bytes[7] == 0x01) return LabelSet::Interop;
    return LabelSet::Smpte;
}

} // namespace Orvane::Mxf
