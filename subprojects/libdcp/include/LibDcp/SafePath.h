#pragma once

#include <CppUtils/OrvaneException.h>

#include <string>

namespace Orvane::LibDcp {

// A path taken from a document (ASSETMAP chunk path, subtitle font or image reference) that would leave the
// package folder, or that is not a usable relative path at all.
ORVANE_DECLARE_EXCEPTION(UnsafePathException);

// The one routine through which every path read from a document reaches the file system.
class SafePath {
public:
    static constexpr const char* FILE_URI_PREFIX = "file:///";

    // The document path as a clean relative path ("a/b.mxf"): a leading "file:///" dropped, "." and empty
    // segments removed. Refuses (UnsafePathException, detail "FilePath" = the text) an empty path, an
    // absolute one, any ".." segment and NUL, CR or LF characters.
    static std::string ToRelative(const std::string& documentPath);

    // The full path of a document path inside the package folder: ToRelative joined to the folder, then
    // required to stay inside the folder once symbolic links are resolved (existing parts only).
    static std::string Resolve(const std::string& packageDir, const std::string& documentPath);

    // Whether the full path, with symbolic links resolved as far as it exists, lies inside the folder.
    static bool IsInside(const std::string& packageDir, const std::string& fullPath);
};

} // namespace Orvane::LibDcp
