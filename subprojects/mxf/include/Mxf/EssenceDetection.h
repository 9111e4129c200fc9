#pragma once

#include "Mxf/EssenceKind.h"
#include "Mxf/HeaderMetadata.h"
#include "Mxf/Ul.h"

namespace Orvane::Mxf {

// The essence kind the header metadata describes. Stereoscopic JPEG 2000 is recognised by its
// stereoscopic sub-descriptor or (Interop) by a sample rate twice the edit rate; a reader that finds two
// picture elements per edit unit may still upgrade Jpeg2000 to Jpeg2000Stereo.
EssenceKind DetectEssenceKind(const HeaderMetadata& metadata);

// The label set from the operational pattern (the header partition's, else the Preface's): OP-Atom
// version 1 is Interop, version 2 SMPTE.
LabelSet DetectLabelSet(const Ul& operationalPattern);

} // namespace Orvane::Mxf
