#pragma once

#include <LibDcp/Dcp.h>

#include <string>

namespace Orvane::LibLocker {

// How the stages read a package's packing lists.
class PklEntries {
public:
    // The entry of the first PKL, in document order, that lists the id; null when none does.
    static const LibDcp::Pkl::Asset* FindFirst(const LibDcp::Dcp& dcp, const CppUtils::Uuid& id);
    // A CPL's Type, Interop or SMPTE.
    static bool IsCplType(const std::string& type);
    // A font or image Type: such files belong to the Interop subtitle that loads them.
    static bool IsSubtitleResourceType(const std::string& type);
};

} // namespace Orvane::LibLocker
