#pragma once

#include "Mxf/LocalSet.h"

#include "Mxf/HeaderMetadata.h"

#include <vector>

namespace Orvane::Mxf {

// The essence descriptor of `metadata` and every sub-descriptor it has, as sets to write: the descriptor
// first, then the sub-descriptors in the order its SubDescriptors list names them (any it does not name
// after those). Properties the model does not name are written back as they were read.
std::vector<LocalSet> WriterDescriptorSets(const HeaderMetadata& metadata);

} // namespace Orvane::Mxf
