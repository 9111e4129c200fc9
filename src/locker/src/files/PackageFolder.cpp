/*
 * Turns package folder paths into the forms that messages and checks need: a shown name, an
 * absolute normalized folder, a containment test built on that folder, and whether an ASSETMAP is
 * present.
 */
#include "files/PackageFolder.h"

#include <boost/filesystem/operations.hpp>

namespace Orvane::LibLocker {

std::string PackageFolderName(const std::string& folder)
{
    boost::filesystem::path path(folder);
    while (path.has_parent_path() && (path.filename() == "." || path.filename() == "/")) {
        path = path.parent_path();
    }
    return path.filename().string();
}

boost::filesystem::path AbsoluteFolder(const std::string& folder)
{
    boost::filesystem::path path = boost::filesystem::absolute(folder).lexically_normal();
    // Stepping up past a "." or empty last part drops a trailing separator; has_parent_path stops
    // the loop at the root, so "/" stays "/".
    while (!path.empty() && (path.filename() == "." || path.filename().empty()) && path.has_parent_path()) {
        path = path.parent_path();
    }
    return path;
}

bool IsSameOrBelow(const std::string& folder, const std::string& path)
{
    const boost::filesystem::path outer = AbsoluteFolder(folder);
    const boost::filesystem::path inner = AbsoluteFolder(path);
    auto i = inner.begin();
    // Compares whole components, so "/a/bc" is not below "/a/b", while "/a/b/c" is below it.
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *o != *i) {
            return false;
        }
    }
    return true;
}

bool HoldsAssetMap(const std::string& folder)
{
    // Passing an error code makes a failed look count as absent instead of throwing.
    boost::system::error_code error;
    return boost::filesystem::exists(boost::filesystem::path(folder) / "ASSETMAP", error) ||
           boost::filesystem::exists(boost::filesystem::path(folder) / "ASSETMAP.xml", error);
}

} // namespace Orvane::LibLocker
