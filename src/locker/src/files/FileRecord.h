#pragma once

#include "files/EntryFolder.h"

#include <cstdint>
#include <string>

namespace Orvane::LibLocker {

// What a regular file of a folder holds and when it last changed, in the forms that an in-place replacement's
// marker keeps, so that a repair tells the very bytes that were written or moved aside from anything put under
// their names later. Both are empty when no regular file is there (a link is never followed).
class FileRecord {
public:
    // "<size>:<SHA-1 in Base64>": the size and hash as a packing list states them. Reads the whole file.
    static std::string Contents(const EntryFolder& folder, const std::string& relativePath);
    static std::string Contents(std::uint64_t size, const std::string& hash);
    // "<size>:<seconds>.<nanoseconds>" of its last change: a file rewritten in place keeps its identity, not
    // this.
    static std::string Stamp(const EntryFolder& folder, const std::string& relativePath);
};

} // namespace Orvane::LibLocker
