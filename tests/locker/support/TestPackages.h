#pragma once

#include <string>

namespace Orvane::Test {

// The Interop fixture package (unsigned) with an Interop subtitle in the nested folder "sub/<subtitle id>/":
// a document within the reel's one second, a real TrueType font and an image, played by the CPL's reel.
// Everything in it passes the independent DCP checker.
void MakeInteropSubtitlePackage(const std::string& folder);

} // namespace Orvane::Test
