#pragma once

#include <cstdint>

namespace Orvane::LibDcp {

// Flavour of a document. Loaders set Smpte only for the document's SMPTE namespace; writers treat every
// value other than Smpte as Interop.
enum class DcpStandard : std::int32_t {
    Interop = 1,
    Smpte = 2,
};

} // namespace Orvane::LibDcp
