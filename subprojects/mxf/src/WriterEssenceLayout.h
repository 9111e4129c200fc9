#pragma once

#include "Mxf/EssenceKind.h"
#include "Mxf/Ul.h"

#include <string>

namespace Orvane::Mxf {

// How one essence kind is laid out in a track file: the keys of its essence elements and how its
// file-package track is described.
struct WriterEssenceLayout {
    Ul elementKey;        // the element of a mono edit unit, of the left eye, or of the timed-text XML
    Ul rightElementKey;   // the right eye (stereoscopic only)
    Ul dataDefinition;
    std::string trackName;
    std::string filePackageName;
};

// The layout of a kind; Mpeg2 and Unknown throw MxfException (Unsupported).
WriterEssenceLayout WriterLayoutOf(EssenceKind kind);

} // namespace Orvane::Mxf
