#pragma once

#include "Mxf/HeaderMetadata.h"
#include "Mxf/LocalSet.h"

#include <vector>

namespace Orvane::Mxf {

// Builds the header-metadata model from the local sets of a header partition (in file order).
// Throws MxfException (BadFormat) when a property has the wrong size or no Preface exists.
HeaderMetadata ParseHeaderMetadata(const std::vector<LocalSet>& sets);

} // namespace Orvane::Mxf
