#include "TestPackages.h"

#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>

#include <TestPaths.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

// The subtitle fixture of this repository: its document names the id below.
const char* const SUBTITLE_ID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
const char* const FONT_ID = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const char* const IMAGE_ID = "e1d2c3b4-a596-4877-9685-74a3b2c1d0e9";

std::string _ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

std::string _Hash(const std::string& path)
{
    return LibLocker::Utils::GetSha1HashString(path, CppUtils::Uuid::NIL, [](const CppUtils::Uuid&, float) {});
}

void _AddFile(LibDcp::Dcp& dcp, const std::string& folder, const std::string& id, const std::string& path,
              const std::string& type)
{
    const std::string fullPath = folder + "/" + path;
    LibDcp::AssetMap::Asset asset;
    asset.id = CppUtils::Uuid(id);
    LibDcp::AssetMap::Chunk chunk;
    chunk.path = path;
    chunk.volumeIndex = 1;
    chunk.offset = 0;
    chunk.length = fs::file_size(fullPath);
    asset.chunks.push_back(chunk);
    dcp.assetMap.assets.push_back(asset);
    LibDcp::Pkl::Asset entry;
    entry.id = asset.id;
    entry.hash = _Hash(fullPath);
    entry.size = fs::file_size(fullPath);
    entry.type = type;
    dcp.pkls.front().assets.push_back(entry);
}

// Brings the PKL's entry of each CPL and the ASSETMAP's chunk lengths in line with the files as written.
void _SaveConsistent(LibDcp::Dcp& dcp, const std::string& folder)
{
    for (int pass = 0; pass < 3; ++pass) {
        dcp.Save(folder);
        for (const auto& cpl : dcp.cpls) {
            const std::string path = folder + "/" + dcp.GetChunkPath(cpl.id);
            auto& entry = dcp.pkls.front().GetAsset(cpl.id);
            entry.hash = _Hash(path);
            entry.size = fs::file_size(path);
        }
        for (auto& asset : dcp.assetMap.assets) {
            const fs::path path = fs::path(folder) / asset.chunks.front().path;
            if (asset.chunks.front().length && fs::exists(path))
                asset.chunks.front().length = fs::file_size(path);
        }
    }
}

} // namespace

void CopyPackage(const std::string& fixture, const std::string& folder)
{
    CopyTree(SharedPath("fixtures/dcp/" + fixture), folder);
}

void MakeInteropSubtitlePackage(const std::string& folder)
{
    CopyPackage("interop-signed", folder);
    const std::string subtitleFixture = SourceDir() + "/tests/fixtures/interop-subtitle";
    fs::create_directories(folder + "/sub");
    for (const char* name : {"subtitle.xml", "font.ttf", "image.png"})
        fs::copy_file(subtitleFixture + "/" + name, folder + "/sub/" + name);

    LibDcp::Dcp dcp;
    LibDcp::Dcp::LoadOptions options;
    options.skipSignatureVerification = true;
    dcp.Load(folder, options);
    _AddFile(dcp, folder, SUBTITLE_ID, "sub/subtitle.xml", LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE);
    _AddFile(dcp, folder, FONT_ID, "sub/font.ttf", LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_FONT_FILE);
    _AddFile(dcp, folder, IMAGE_ID, "sub/image.png", LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_IMAGE_FILE);
    auto& reel = dcp.cpls.front().reels.front();
    LibDcp::Reel::TimedTextTrackAsset subtitle;
    subtitle.id = CppUtils::Uuid(SUBTITLE_ID);
    subtitle.editRate = reel.mainPicture->editRate;
    subtitle.intrinsicDuration = reel.mainPicture->intrinsicDuration;
    subtitle.entryPoint = 0;
    subtitle.duration = reel.mainPicture->duration ? *reel.mainPicture->duration : reel.mainPicture->intrinsicDuration;
    reel.mainSubtitle = subtitle;
    _SaveConsistent(dcp, folder);
}

std::map<std::string, std::string> ReadTree(const std::string& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string relative = fs::relative(entry.path(), folder).generic_string();
        if (entry.is_directory())
            tree[relative + "/"] = "";
        else
            tree[relative] = _ReadBytes(entry.path());
    }
    return tree;
}

std::vector<std::string> DcpCheckErrors(const std::string& folder, const std::string& kdmPath,
                                        const std::string& keyPath)
{
    std::string command = ShellQuote(SharedPath("tools/dcp-check")) + " " + ShellQuote(folder);
    if (!kdmPath.empty())
        command += " -kdm " + ShellQuote(kdmPath) + " -key " + ShellQuote(keyPath);
    command += " -format json";
    std::string output;
    RunCommand("(" + command + " 2>/dev/null)", &output);
    // The report is the last line; the checker may print progress before it.
    const std::size_t start = output.find('{');
    if (start == std::string::npos)
        throw std::runtime_error("dcp-check printed no report: " + output);
    boost::property_tree::ptree report;
    std::istringstream json(output.substr(start));
    boost::property_tree::read_json(json, report);
    std::vector<std::string> errors;
    for (const auto& check : report.get_child("checks")) {
        const std::string name = check.second.get<std::string>("name");
        // A fact of the shared test certificates, not of what we write.
        if (name == "check_certif_fields_encoding")
            continue;
        for (const auto& error : check.second.get_child("errors"))
            if (error.second.get<std::string>("criticality") == "ERROR")
                errors.push_back(name + ": " + error.second.get<std::string>("message"));
    }
    return errors;
}

} // namespace Orvane::Test
