#pragma once

#include "Mxf/Crypto.h"

#include <optional>

namespace Orvane::Mxf {

// How a new track file is encrypted (SMPTE 429-6): every essence element becomes an encrypted triplet
// under this AES-128 content key, with an HMAC-SHA1 integrity pack whose key is derived from it the way
// the file's label set calls for. The key id and the context id come from the WriterInfo.
struct WriterEncryption {
    ContentKey key{};
    // IV of the file's first triplet; a fresh random one when absent (the normal case).
    std::optional<InitVector> iv;
    bool withIntegrityPack = true;
};

} // namespace Orvane::Mxf
