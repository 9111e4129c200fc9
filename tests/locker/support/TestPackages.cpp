/*
 * Builds an Interop package with a subtitle. It copies a signed fixture, writes the subtitle files
 * to disk, then edits the loaded LibDcp model so the documents list them. _AddFile registers a
 * file in the ASSETMAP and the first PKL with its hash and size from disk. _SaveConsistent then
 * saves repeatedly until the recorded CPL hashes and chunk lengths match the files written. The
 * files must exist before _AddFile reads their sizes and hashes.
 */
#include "TestPackages.h"

#include "StageTestSupport.h"

#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>

#include <TestPaths.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

std::string _Hash(const std::string& path)
{
    // Uses LibLocker's SHA-1 string, the form PKL entries hold, with a nil id and a progress
    // callback that ignores reports.
    return LibLocker::Utils::GetSha1HashString(path, CppUtils::Uuid::NIL, [](const CppUtils::Uuid&, float) {});
}

void _AddFile(LibDcp::Dcp& dcp, const std::string& folder, const std::string& id, const std::string& path,
              const std::string& type)
{
    // Registers one chunk on volume 1 at offset 0 covering the whole file; the PKL entry gets the
    // same size. Only the first PKL is edited, so the package must have at least one.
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
    // Saving rewrites the CPLs, PKL and ASSETMAP. New hashes change the PKL's bytes, and the
    // ASSETMAP records its length, so values read after one save can be stale after the next.
    // Repeating save and update lets them agree.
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
            // Chunks with a zero length or without a file on disk keep their recorded length.
            if (asset.chunks.front().length && fs::exists(path))
                asset.chunks.front().length = fs::file_size(path);
        }
    }
}

} // namespace

void MakeInteropSubtitlePackage(const std::string& folder)
{
    const InteropSubtitleIds& ids = FixtureSubtitleIds();
    // Copies the signed fixture; the signatures no longer cover the documents once they are edited
    // and saved below.
    CopyTree(SharedPath("fixtures/dcp/interop-signed"), folder);
    // Nested, and named after the subtitle as ingest expects of an Interop subtitle folder.
    const std::string subtitleDir = "sub/" + ids.subtitle;
    fs::create_directories(folder + "/" + subtitleDir);
    fs::copy_file(SourceDir() + "/tests/fixtures/interop-subtitle/image.png", folder + "/" + subtitleDir + "/image.png");
    fs::copy_file(SystemFontPath(), folder + "/" + subtitleDir + "/font.ttf");
    // Within the fixture's one second of picture.
    std::ofstream(folder + "/" + subtitleDir + "/subtitle.xml", std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<DCSubtitle Version=\"1.0\">\n"
           "  <SubtitleID>" << ids.subtitle << "</SubtitleID>\n"
           "  <MovieTitle>Engine test</MovieTitle>\n"
           "  <ReelNumber>1</ReelNumber>\n"
           "  <Language>English</Language>\n"
           "  <LoadFont Id=\"TestFont\" URI=\"font.ttf\"/>\n"
           "  <Font Id=\"TestFont\" Size=\"42\">\n"
           "    <Subtitle SpotNumber=\"1\" TimeIn=\"00:00:00:000\" TimeOut=\"00:00:00:100\" FadeUpTime=\"0\" "
           "FadeDownTime=\"0\">\n"
           "      <Text VAlign=\"bottom\" VPosition=\"10\">Hello</Text>\n"
           "    </Subtitle>\n"
           "    <Subtitle SpotNumber=\"2\" TimeIn=\"00:00:00:120\" TimeOut=\"00:00:00:240\" FadeUpTime=\"0\" "
           "FadeDownTime=\"0\">\n"
           "      <Image VAlign=\"bottom\" VPosition=\"10\" HAlign=\"center\" HPosition=\"0\">image.png</Image>\n"
           "    </Subtitle>\n"
           "  </Font>\n"
           "</DCSubtitle>\n";

    LibDcp::Dcp dcp;
    LibDcp::Dcp::LoadOptions options;
    options.skipSignatureVerification = true;
    // Loads without verifying signatures, so the copied package can be read and edited.
    dcp.Load(folder, options);
    _AddFile(dcp, folder, ids.subtitle, subtitleDir + "/subtitle.xml",
             LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_TRACK_FILE);
    _AddFile(dcp, folder, ids.font, subtitleDir + "/font.ttf", LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_FONT_FILE);
    _AddFile(dcp, folder, ids.image, subtitleDir + "/image.png", LibDcp::Pkl::Asset::MimeType::INTEROP_SUBTITLE_IMAGE_FILE);
    // The subtitle joins the first reel of the first CPL and takes its picture's edit rate and
    // durations, so it spans the same frames. Its duration falls back to intrinsicDuration when
    // the picture states none.
    auto& reel = dcp.cpls.front().reels.front();
    LibDcp::Reel::TimedTextTrackAsset subtitle;
    subtitle.id = CppUtils::Uuid(ids.subtitle);
    subtitle.editRate = reel.mainPicture->editRate;
    subtitle.intrinsicDuration = reel.mainPicture->intrinsicDuration;
    subtitle.entryPoint = 0;
    subtitle.duration = reel.mainPicture->duration ? *reel.mainPicture->duration : reel.mainPicture->intrinsicDuration;
    reel.mainSubtitle = subtitle;
    _SaveConsistent(dcp, folder);
}

} // namespace Orvane::Test
