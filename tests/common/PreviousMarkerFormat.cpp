#include "PreviousMarkerFormat.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>

namespace Orvane::Test {

namespace fs = std::filesystem;

void TakeIdentitiesOut(const std::string& marker)
{
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(marker, tree);
    // That version made no mark in the work folder or the package either.
    const fs::path markerPath(marker);
    const std::string name = markerPath.filename().string();
    const std::string prefix = name.substr(0, name.size() - std::string(".vantel-replace").size());
    const std::string mark = tree.get<std::string>("workMark", "");
    if (!mark.empty())
        fs::remove(markerPath.parent_path() / (prefix + ".vantel-encrypted") / mark);
    const std::string packageMark = tree.get<std::string>("packageMark", "");
    if (!packageMark.empty())
        fs::remove((prefix.empty() ? markerPath.parent_path() : markerPath.parent_path() / prefix.substr(1)) / packageMark);
    for (const char* key : {"identities", "workFolder", "originalsFolder", "stamps", "contents", "workMark", "packageMark"})
        tree.erase(key);
    boost::property_tree::write_json(marker, tree);
}

} // namespace Orvane::Test
