#pragma once

#include <CppUtils/Uuid.h>

#include <cstdint>
#include <optional>
#include <string>

namespace Orvane::LibDcp {

// One file of a package, flattened from its ASSETMAP entry and the PKL that lists it.
struct AssetFileInfo {
    CppUtils::Uuid id;                          // after re-wrapping, the new identifier
    std::optional<CppUtils::Uuid> previousId;   // set when id is new: the one the documents still carry
    std::optional<std::string> path;            // as the ASSETMAP stores it (a "file:///" prefix stays)
    std::optional<std::string> hash;            // Base64 SHA-1 text, as a PKL states it
    std::optional<std::uint64_t> size;          // bytes, as a PKL states it
};

} // namespace Orvane::LibDcp
