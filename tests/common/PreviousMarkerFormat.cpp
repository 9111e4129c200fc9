#include "PreviousMarkerFormat.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>

namespace Orvane::Test {

namespace fs = std::filesystem;

namespace {

// The private folder of the marker's package with that ending ("encrypted", "original").
fs::path _PrivateFolder(const fs::path& marker, const std::string& ending)
{
    const std::string name = marker.filename().string();
    const std::string prefix = name.substr(0, name.size() - std::string(".vantel-replace").size());
    return marker.parent_path() / (prefix + ".vantel-" + ending);
}

// Removes the mark that the marker names under the key from the folder, and the key from the marker.
void _TakeMarkOut(boost::property_tree::ptree& tree, const char* key, const fs::path& folder)
{
    const std::string mark = tree.get<std::string>(key, "");
    if (!mark.empty())
        fs::remove(folder / mark);
    tree.erase(key);
}

} // namespace

void TakeIdentitiesOut(const std::string& marker)
{
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(marker, tree);
    // That version made no mark in the private folders or the package either.
    const fs::path markerPath(marker);
    const std::string name = markerPath.filename().string();
    const std::string prefix = name.substr(0, name.size() - std::string(".vantel-replace").size());
    _TakeMarkOut(tree, "workMark", _PrivateFolder(markerPath, "encrypted"));
    _TakeMarkOut(tree, "originalsMark", _PrivateFolder(markerPath, "original"));
    _TakeMarkOut(tree, "packageMark",
                 prefix.empty() ? markerPath.parent_path() : markerPath.parent_path() / prefix.substr(1));
    for (const char* key : {"identities", "workFolder", "originalsFolder", "stamps", "contents"})
        tree.erase(key);
    boost::property_tree::write_json(marker, tree);
}

void TakeOriginalsMarkOut(const std::string& marker)
{
    boost::property_tree::ptree tree;
    boost::property_tree::read_json(marker, tree);
    _TakeMarkOut(tree, "originalsMark", _PrivateFolder(fs::path(marker), "original"));
    boost::property_tree::write_json(marker, tree);
}

} // namespace Orvane::Test
