#pragma once

// Helpers of the verification and encryption stage tests: packages copied from the fixtures and edited as
// text, snapshots of folder trees, recorded status reports and readers of what the stages wrote.

#include <LibLocker/StatusFunction.h>

#include <TestPaths.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Orvane::Test {

// The shared fixture package (e.g. "smpte-plain") copied to dir/name; returns the copy's path.
std::string CopyFixtureDcp(const TempDir& dir, const std::string& fixture, const std::string& name = "dcp");

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);
// Replaces the first occurrence of `from` in the file; the text must be there.
void EditFile(const std::string& path, const std::string& from, const std::string& to);

// Ids of the subtitle document, its font and its image (from tests/fixtures/interop-subtitle).
struct InteropSubtitleIds {
    std::string subtitle;
    std::string font;
    std::string image;
};
// The ids of tests/fixtures/interop-subtitle: its document names the first as its SubtitleID.
const InteropSubtitleIds& FixtureSubtitleIds();
// Adds the Interop subtitle of tests/fixtures/interop-subtitle (document, font, image) under `folder` of an
// Interop package: files, ASSETMAP and PKL entries, and the CPL's MainSubtitle; its events fit the fixtures'
// one-second reel. fontPath replaces the font file (the fixture's is a stand-in, not a real font). The PKL
// and CPL signatures no longer verify afterwards.
InteropSubtitleIds AddInteropSubtitle(const std::string& dcpDir, const std::string& folder,
                                      const std::string& fontPath = "");
// A real TrueType font of the system below the size cinema servers accept (for checkers that read glyphs).
std::string SystemFontPath();

// Every entry below the folder by relative path: files with their bytes, folders ending in "/" with no
// bytes, symbolic links as "-> target". Two equal snapshots mean nothing changed.
std::map<std::string, std::string> FolderSnapshot(const std::string& dir);
// Relative paths of the files below the folder (not folders), sorted.
std::vector<std::string> FilesBelow(const std::string& dir);
// Names of the hidden entries directly inside the folder: what a stage or a replacement may leave there.
std::vector<std::string> HiddenEntries(const std::string& dir);

// SHA-1 of a file as Base64 (the PKL form), computed by openssl.
std::string OpensslSha1Base64(const std::string& path);

// Status reports of a stage; stopWhen, when set, asks the stage to stop at the first report it accepts (and
// at every later one).
struct StageReports {
    struct Report {
        std::string assetId;
        float progress;
        std::uint32_t done;
        std::uint32_t total;
    };
    std::vector<Report> reports;
    std::function<bool(const Report&)> stopWhen;
    std::function<void(const Report&)> onReport;
    bool stopped = false;

    LibLocker::StatusFunction Function();
    // The reports of one asset, in order.
    std::vector<Report> Of(const std::string& assetId) const;
};

// Without CAP_DAC_OVERRIDE for the calling thread while it lives, so that file modes bind a root user too.
class FileModesBind {
public:
    FileModesBind();
    ~FileModesBind();
    FileModesBind(const FileModesBind&) = delete;
    FileModesBind& operator=(const FileModesBind&) = delete;

private:
    bool _dropped = false;
};

} // namespace Orvane::Test
