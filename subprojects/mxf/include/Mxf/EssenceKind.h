#pragma once

namespace Orvane::Mxf {

// What a track file carries.
enum class EssenceKind {
    Unknown,             // no D-Cinema essence this library knows
    Jpeg2000,            // JPEG 2000 picture, one codestream per edit unit
    Jpeg2000Stereo,      // stereoscopic JPEG 2000: left and right codestream per edit unit
    Pcm24b48k,           // PCM sound, 48 kHz
    Pcm24b96k,           // PCM sound, 96 kHz
    TimedText,           // SMPTE timed text: XML document plus ancillary resources
    DCinemaData,         // D-Cinema auxiliary data other than Atmos
    Atmos,               // Dolby Atmos data
    Mpeg2,               // MPEG-2 video (recognised, not re-wrapped)
};

// The label set of a track file: the older Interop labels or the SMPTE ones.
enum class LabelSet { Unknown, Interop, Smpte };

const char* EssenceKindName(EssenceKind kind);
const char* LabelSetName(LabelSet labels);

} // namespace Orvane::Mxf
