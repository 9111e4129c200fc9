#pragma once

#include <string>

namespace Orvane::LibLocker {

// The name of a package folder as messages show it: the last component of its path, also when the path
// ends in "/" or "/." ("/a/DCP/" names "DCP").
std::string PackageFolderName(const std::string& folder);

} // namespace Orvane::LibLocker
