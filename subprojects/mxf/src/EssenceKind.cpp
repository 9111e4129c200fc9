/*
 * Maps the essence-kind and label-set enumerations to the display names used in messages, and any
 * value that no case lists falls through to "unknown".
 */
#include "Mxf/EssenceKind.h"

namespace Orvane::Mxf {

const char* EssenceKindName(EssenceKind kind)
{
    switch (kind) {
    case EssenceKind::Unknown: return "unknown";
    case EssenceKind::Jpeg2000: return "JPEG 2000";
    case EssenceKind::Jpeg2000Stereo: return "stereoscopic JPEG 2000";
    case EssenceKind::Pcm24b48k: return "PCM 48 kHz";
    case EssenceKind::Pcm24b96k: return "PCM 96 kHz";
    case EssenceKind::TimedText: return "timed text";
    case EssenceKind::DCinemaData: return "D-Cinema data";
    case EssenceKind::Atmos: return "Dolby Atmos";
    case EssenceKind::Mpeg2: return "MPEG-2";
    }
    // Reached only for a value outside the listed enumerators, because each listed case returns at
    // once.
    return "unknown";
}

const char* LabelSetName(LabelSet labels)
{
    switch (labels) {
    case LabelSet::Interop: return "Interop";
    case LabelSet::Smpte: return "SMPTE";
    case LabelSet::Unknown: break;
    }
    return "unknown";
}

} // namespace Orvane::Mxf
