#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// The asset entries of a packing list (SMPTE or Interop), as the store needs them.
struct PackingListAsset {
    std::string id;    // lower-case UUID without "urn:uuid:"
    std::uint64_t size = 0;
    std::string hash;  // Base64 SHA-1 as the PKL states it
    std::string type;
};

// Throws std::invalid_argument when the text is not a packing list.
std::vector<PackingListAsset> ReadPackingListAssets(const std::string& xml);

} // namespace Orvane::StandIn
