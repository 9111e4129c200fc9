/*
 * Maps each essence kind to the element keys, data definition and names its file-package track
 * uses, and adjusts a parsed header so it carries the labels this writer picks for a kind: the
 * Atmos and D-Cinema data labels, or the doubled sample rate and stereoscopic sub-descriptor of a
 * 3D picture file. Each function reads only its arguments and edits the header metadata passed in,
 * so callers choose the order, but WriterMarkStereoscopic needs a descriptor to be present.
 */
#include "WriterEssenceLayout.h"

#include "WriterError.h"

#include <limits>

namespace Orvane::Mxf {

// Only the stereoscopic kind sets rightElementKey; for the others it stays default-constructed.
// Both PCM rates share one layout, so the layout does not tell them apart.
WriterEssenceLayout WriterLayoutOf(EssenceKind kind)
{
    WriterEssenceLayout layout;
    switch (kind) {
    case EssenceKind::Jpeg2000:
        layout.elementKey = Uls::JPEG2000_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_PICTURE;
        layout.trackName = "Picture Track";
        layout.filePackageName = "File Package: SMPTE 429-4 frame wrapping of JPEG 2000 codestreams";
        return layout;
    case EssenceKind::Jpeg2000Stereo:
        // Both eyes under the ordinary picture element key, left then right: the form other readers expect.
        layout.elementKey = Uls::JPEG2000_ESSENCE;
        layout.rightElementKey = Uls::JPEG2000_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_PICTURE;
        layout.trackName = "Picture Track";
        layout.filePackageName = "File Package: SMPTE 429-10 frame wrapping of stereoscopic JPEG 2000 codestreams";
        return layout;
    case EssenceKind::Pcm24b48k:
    case EssenceKind::Pcm24b96k:
        layout.elementKey = Uls::WAVE_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_SOUND;
        layout.trackName = "Sound Track";
        layout.filePackageName = "File Package: SMPTE 382M frame wrapping of wave audio";
        return layout;
    case EssenceKind::TimedText:
        layout.elementKey = Uls::TIMED_TEXT_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_DATA;
        layout.trackName = "Timed Text Track";
        layout.filePackageName = "File Package: SMPTE 429-5 clip wrapping of D-Cinema Timed Text data";
        return layout;
    case EssenceKind::Atmos:
        layout.elementKey = Uls::PRIVATE_DC_DATA_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_DATA;
        layout.trackName = "Dolby ATMOS Data Track";
        layout.filePackageName = "File Package: SMPTE 429-14 frame wrapping of D-Cinema data";
        return layout;
    case EssenceKind::DCinemaData:
        layout.elementKey = Uls::DC_DATA_ESSENCE;
        layout.dataDefinition = Uls::DATA_DEF_DATA;
        layout.trackName = "Data Track";
        layout.filePackageName = "File Package: SMPTE 429-14 frame wrapping of D-Cinema data";
        return layout;
    case EssenceKind::Mpeg2:
        // ThrowWriterError never returns, so this case does not fall into the Unknown one.
        ThrowWriterError(ResultCode::Unsupported, "MPEG-2 track files are not written");
    case EssenceKind::Unknown:
        break;
    }
    // Reached for Unknown and for any value outside the listed cases.
    ThrowWriterError(ResultCode::Unsupported, "Unknown essence kind");
}

void WriterUseKindLabels(EssenceKind kind, HeaderMetadata& metadata)
{
    // A header without an essence descriptor is left as it is, sub-descriptors included.
    if (!metadata.descriptor)
        return;
    EssenceDescriptor& descriptor = *metadata.descriptor;
    if (kind == EssenceKind::Atmos) {
        // Dolby's own labels, whatever the source carried.
        descriptor.type = EssenceDescriptor::Type::DCData;
        descriptor.setKey = Uls::PRIVATE_DC_DATA_DESCRIPTOR;
        descriptor.essenceContainer = Uls::PRIVATE_DC_DATA_CONTAINER;
        descriptor.dataEssenceCoding = Uls::ATMOS_DATA_ESSENCE_CODING;
        // Only sub-descriptors whose key matches the legacy Atmos key in every byte but the
        // version are rekeyed; the rest are untouched.
        for (OtherSubDescriptor& sub : metadata.otherSubDescriptors) {
            if (sub.setKey.MatchesIgnoringVersion(Uls::LEGACY_ATMOS_SUB_DESCRIPTOR))
                sub.setKey = Uls::ATMOS_SUB_DESCRIPTOR;
        }
    } else if (kind == EssenceKind::DCinemaData) {
        // Unlike Atmos, D-Cinema data keeps a key or container the source already set unless it is
        // nil or the legacy one.
        if (descriptor.setKey.IsNil() || descriptor.setKey.MatchesIgnoringVersion(Uls::LEGACY_DC_DATA_DESCRIPTOR))
            descriptor.setKey = Uls::DC_DATA_DESCRIPTOR;
        if (descriptor.essenceContainer.IsNil() ||
            descriptor.essenceContainer.MatchesIgnoringVersion(Uls::LEGACY_DC_DATA_CONTAINER))
            descriptor.essenceContainer = Uls::DC_DATA_CONTAINER;
    }
}

void WriterMarkStereoscopic(LabelSet labels, const Rational& editRate, HeaderMetadata& metadata, WriterIds& ids)
{
    Rational sampleRate = editRate;
    // Doubles the numerator when that fits in 32 bits, else halves an even denominator: 24/1
    // becomes 48/1, and 2000000000/2 becomes 2000000000/1. Either way the rate is twice the edit
    // rate.
    if (editRate.numerator <= std::numeric_limits<std::int32_t>::max() / 2)
        sampleRate.numerator = editRate.numerator * 2;
    else if (editRate.denominator % 2 == 0)
        sampleRate.denominator = editRate.denominator / 2;
    else
        ThrowWriterError(ResultCode::InvalidParameter, "The edit rate is too large for a stereoscopic file");
    // Requires metadata.descriptor to be set; it is dereferenced without a check.
    metadata.descriptor->sampleRate = sampleRate;
    // Added once and only for SMPTE labels; the new instance UID is both the set's identity and
    // the entry in the descriptor's SubDescriptors list that links the two.
    if (labels == LabelSet::Smpte && !metadata.HasSubDescriptor(Uls::STEREOSCOPIC_SUB_DESCRIPTOR)) {
        OtherSubDescriptor stereo;
        stereo.setKey = Uls::STEREOSCOPIC_SUB_DESCRIPTOR;
        stereo.instanceUid = ids.Next();
        metadata.otherSubDescriptors.push_back(stereo);
        metadata.descriptor->subDescriptors.push_back(stereo.instanceUid);
    }
}

} // namespace Orvane::Mxf
