#pragma once

#include "Mxf/EssenceKind.h"

#include <string>

namespace Orvane::Mxf {

// The essence kind of a track file, from its header partition alone (the essence is not walked, so a
// stereoscopic file without a stereoscopic sub-descriptor reports Jpeg2000; TrackFileReader knows better).
// Throws MxfException: FileOpen, NotMxf, EndOfFile, BadFormat (with "FilePath").
EssenceKind ProbeEssenceKind(const std::string& path);

} // namespace Orvane::Mxf
