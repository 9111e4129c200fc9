#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Orvane::LibLocker {

// The name of a package folder as messages show it: the last component of its path, also when the path
// ends in "/" or "/." ("/a/DCP/" names "DCP").
std::string PackageFolderName(const std::string& folder);

// The folder as an absolute path without "." or ".." parts and without a trailing separator; symbolic links
// are not resolved.
boost::filesystem::path AbsoluteFolder(const std::string& folder);

// Whether the path is the folder itself or lies below it, both compared as AbsoluteFolder writes them (a
// caller that wants links resolved passes resolved paths).
bool IsSameOrBelow(const std::string& folder, const std::string& path);

// Whether the folder holds an ASSETMAP of either naming; false when it cannot be looked at.
bool HoldsAssetMap(const std::string& folder);

} // namespace Orvane::LibLocker
