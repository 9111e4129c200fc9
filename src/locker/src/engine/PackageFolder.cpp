/*
 * Derives a package's display name from its folder path with boost::filesystem, stepping up past
 * trailing "." or "/" components.
 */
#include "engine/PackageFolder.h"

#include <boost/filesystem/path.hpp>

namespace Orvane::LibLocker {

std::string PackageFolderName(const std::string& folder)
{
    boost::filesystem::path path(folder);
    while (path.has_parent_path() && (path.filename() == "." || path.filename() == "/")) {
        path = path.parent_path();
    }
    return path.filename().string();
}

} // namespace Orvane::LibLocker
