#pragma once

#include "Mxf/Types.h"

#include <cstdint>
#include <optional>
#include <random>

namespace Orvane::Mxf {

// The identifiers and the date a new file gets: from the system's random source and clock, or, when a
// seed is given, from that seed and a fixed date, so that two writers given the same seed and input write
// the same bytes.
class WriterIds {
public:
    explicit WriterIds(std::optional<std::uint64_t> seed = std::nullopt);

    Uid Next();
    Timestamp Now() const;

private:
    std::optional<std::mt19937_64> _seeded;
};

} // namespace Orvane::Mxf
