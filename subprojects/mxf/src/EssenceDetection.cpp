#include "Mxf/EssenceDetection.h"

namespace Orvane::Mxf {

namespace {

bool _IsAtmosSubDescriptor(const Ul& key)
{
    // Dolby's own label, or the sets of its organisationally registered range (…0d.0f…) as earlier files
    // of this library wrote them.
    return key.MatchesIgnoringVersion(Uls::ATMOS_SUB_DESCRIPTOR) ||
           (key.MatchesPrefix(Uls::LEGACY_ATMOS_SUB_DESCRIPTOR, 6) && key.bytes[8] == 0x0d && key.bytes[9] == 0x0f);
}

// Rates come from the file: positive numbers in 64-bit arithmetic, so no product or quotient overflows.
bool _IsRate(const Rational& rate) { return rate.numerator > 0 && rate.denominator > 0; }

bool _IsStereoscopic(const HeaderMetadata& metadata, const EssenceDescriptor& descriptor)
{
    if (metadata.HasSubDescriptor(Uls::STEREOSCOPIC_SUB_DESCRIPTOR)) return true;
    // Interop stereoscopic files count left and right as two samples per edit unit.
    const Track* track = metadata.EssenceTrack();
    if (!track || !_IsRate(track->editRate) || !_IsRate(descriptor.sampleRate)) return false;
    std::int64_t sample = std::int64_t(descriptor.sampleRate.numerator) * track->editRate.denominator;
    std::int64_t edit = std::int64_t(track->editRate.numerator) * descriptor.sampleRate.denominator;
    return sample / 2 == edit && sample % 2 == 0;
}

} // namespace

EssenceKind DetectEssenceKind(const HeaderMetadata& metadata)
{
    if (!metadata.descriptor) return EssenceKind::Unknown;
    const EssenceDescriptor& d = *metadata.descriptor;
    using Type = EssenceDescriptor::Type;

    if (d.type == Type::TimedText) return EssenceKind::TimedText;
    if (d.IsSound()) {
        const Rational& rate = _IsRate(d.audioSamplingRate) ? d.audioSamplingRate : d.sampleRate;
        if (_IsRate(rate) && std::int64_t(rate.numerator) / rate.denominator == 96000) return EssenceKind::Pcm24b96k;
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
    bool dataDescriptor = d.type == Type::DCData || d.essenceContainer.MatchesIgnoringVersion(Uls::DC_DATA_CONTAINER) ||
                          d.essenceContainer.MatchesIgnoringVersion(Uls::PRIVATE_DC_DATA_CONTAINER) ||
                          d.essenceContainer.MatchesIgnoringVersion(Uls::LEGACY_DC_DATA_CONTAINER);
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
