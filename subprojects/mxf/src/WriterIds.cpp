/*
 * Produces instance UIDs and the file date, either from the system or, when seeded, from a 64-bit
 * Mersenne Twister and a fixed date; reproducing a file needs Next called the same number of times
 * in the same order.
 */
#include "WriterIds.h"

namespace Orvane::Mxf {

WriterIds::WriterIds(std::optional<std::uint64_t> seed)
{
    if (seed)
        _seeded.emplace(*seed);
}

Uid WriterIds::Next()
{
    if (!_seeded)
        return Uid::Random();
    Uid uid;
    // Each 64-bit draw fills eight bytes, lowest byte first.
    for (std::size_t i = 0; i < uid.bytes.size(); i += 8) {
        const std::uint64_t value = (*_seeded)();
        for (std::size_t k = 0; k < 8; ++k)
            uid.bytes[i + k] = static_cast<std::uint8_t>(value >> (8 * k));
    }
    // Shaped like a random (version 4) UUID, as the system's ones are.
    uid.bytes[6] = static_cast<std::uint8_t>((uid.bytes[6] & 0x0f) | 0x40);
    uid.bytes[8] = static_cast<std::uint8_t>((uid.bytes[8] & 0x3f) | 0x80);
    return uid;
}

Timestamp WriterIds::Now() const
{
    if (!_seeded)
        return Timestamp::Now();
    Timestamp fixed;
    fixed.year = 2000;
    fixed.month = 1;
    fixed.day = 1;
    return fixed;
}

} // namespace Orvane::Mxf
