#pragma once

#include "Mxf/Ul.h"

#include <cstdint>

namespace Orvane::Mxf {

// The property UL of a static local tag, or nullptr for a tag the table lacks.
const Ul* WriterStaticTagUl(std::uint16_t tag);

} // namespace Orvane::Mxf
