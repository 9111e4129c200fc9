#pragma once

#include "WriterIds.h"

#include "Mxf/EssenceKind.h"
#include "Mxf/HeaderMetadata.h"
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

// Gives the descriptor and sub-descriptors of a file of `kind` the labels other readers know for it (Atmos:
// Dolby's descriptor, container, coding and sub-descriptor; D-Cinema data: the data descriptor and
// container), replacing those of earlier files of this library.
void WriterUseKindLabels(EssenceKind kind, HeaderMetadata& metadata);

// Both eyes travel under one element key, so only the header tells a stereoscopic file from a mono one:
// its sample rate counts both eyes (twice `editRate`) and, with SMPTE labels, it has a stereoscopic
// sub-descriptor. Adds what is missing; InvalidParameter when the doubled rate does not fit.
void WriterMarkStereoscopic(LabelSet labels, const Rational& editRate, HeaderMetadata& metadata, WriterIds& ids);

} // namespace Orvane::Mxf
