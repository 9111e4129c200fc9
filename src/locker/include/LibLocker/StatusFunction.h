#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Orvane::LibLocker {

// Progress of one asset of a stage: identifier, percent (0-100; 100 = done; -1 = busy without a
// percentage), assets done and total so far, and a stop flag the receiver sets to end the stage.
using StatusFunction = std::function<void(const std::string& assetId, float progress, std::uint32_t assetsDone,
                                          std::uint32_t assetsTotal, bool& stop)>;

} // namespace Orvane::LibLocker
