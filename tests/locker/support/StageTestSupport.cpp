/*
 * Helpers for stage tests: copying fixture DCPs, reading and editing files, snapshotting folders,
 * and hashing with openssl. AddInteropSubtitle adds three subtitle assets to a copied DCP and
 * updates its CPL, PKL and ASSETMAP so that stated hashes and sizes match the edited files.
 * StageReports records status-function calls and can ask for a stop. FileModesBind drops root's
 * file-permission overrides while it lives and restores them in its destructor.
 */
#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

std::string _SubtitleFixture(const std::string& name)
{
    return SourceDir() + "/tests/fixtures/interop-subtitle/" + name;
}

// Returns the first match in directory order, which is unspecified, so a folder should hold only
// one such file. With none, the test fails without stopping and the result is empty.
std::string _FirstFile(const std::string& dir, const std::string& prefix)
{
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return entry.path().string();
        }
    }
    ADD_FAILURE() << "no " << prefix << "* in " << dir;
    return std::string();
}

// Version 3 of the capability interface uses two data structs; pid 0 in the header means the
// calling thread.
bool _Capabilities(bool set, __user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(set ? SYS_capset : SYS_capget, &header, data) == 0;
}

} // namespace

std::string CopyFixtureDcp(const TempDir& dir, const std::string& fixture, const std::string& name)
{
    const std::string path = dir / name;
    CopyTree(SharedPath("fixtures/dcp/" + fixture), path);
    return path;
}

// A file that cannot be opened yields an empty string, with no failure.
std::string ReadFileText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    ASSERT_TRUE(file.good()) << path;
}

void EditFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = ReadFileText(path);
    // Only the first occurrence is replaced. When the text is missing, the assertion returns
    // before the write, so the file stays as it was.
    const std::size_t at = text.find(from);
    ASSERT_NE(std::string::npos, at) << "\"" << from << "\" not in " << path;
    text.replace(at, from.size(), to);
    WriteFileText(path, text);
}

std::string SystemFontPath()
{
    return "/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf";
}

const InteropSubtitleIds& FixtureSubtitleIds()
{
    static const InteropSubtitleIds ids{"5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d", "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f",
                                        "e1d2c3b4-a596-4877-9685-74a3b2c1d0e9"};
    return ids;
}

// The font can come from fontPath; when it is empty, the fixture's own font is used.
InteropSubtitleIds AddInteropSubtitle(const std::string& dcpDir, const std::string& folder, const std::string& fontPath)
{
    const InteropSubtitleIds& ids = FixtureSubtitleIds();
    fs::create_directories(dcpDir + "/" + folder);
    std::string assetMapEntries;
    std::string pklEntries;
    const struct {
        const std::string& id;
        const char* name;
        const char* type;
    } files[] = {{ids.subtitle, "subtitle.xml", "text/xml;asdcpKind=Subtitle"},
                 {ids.font, "font.ttf", "application/ttf"},
                 {ids.image, "image.png", "image/png"}};
    for (const auto& file : files) {
        const std::string relative = folder + "/" + file.name;
        const bool font = file.id == ids.font;
        fs::copy_file(font && !fontPath.empty() ? fontPath : _SubtitleFixture(file.name), dcpDir + "/" + relative);
        if (file.id == ids.subtitle) {
            const std::string path = dcpDir + "/" + relative;
            // Replaces four times in the copied subtitle file, first occurrence of each; a missing
            // time fails the test.
            for (const auto& [from, to] : {std::pair{"00:00:00:000", "00:00:00:050"}, {"00:00:02:000", "00:00:00:100"},
                                            {"00:00:03:000", "00:00:00:150"}, {"00:00:04:000", "00:00:00:200"}}) {
                EditFile(path, from, to);
            }
        }
        // Sizes and hashes are taken after the subtitle edits, so the ASSETMAP and PKL entries
        // describe the files as written.
        const std::string size = std::to_string(fs::file_size(dcpDir + "/" + relative));
        assetMapEntries += std::string("<Asset><Id>urn:uuid:") + file.id + "</Id><ChunkList><Chunk><Path>" + relative +
                           "</Path><VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>" + size +
                           "</Length></Chunk></ChunkList></Asset>";
        pklEntries += std::string("<Asset><Id>urn:uuid:") + file.id + "</Id><Hash>" +
                      OpensslSha1Base64(dcpDir + "/" + relative) + "</Hash><Size>" + size + "</Size><Type>" +
                      file.type + "</Type></Asset>";
    }
    // The CPL plays the subtitle; the PKL states the changed CPL's hash and size.
    const std::string cpl = _FirstFile(dcpDir, "cpl_");
    // The old hash and size are taken before the CPL is edited, so the PKL's old entry can be
    // found and replaced with the new one.
    const std::string cplHashAndSize =
        "<Hash>" + OpensslSha1Base64(cpl) + "</Hash><Size>" + std::to_string(fs::file_size(cpl)) + "</Size>";
    EditFile(cpl, "</MainSound>",
             "</MainSound><MainSubtitle><Id>urn:uuid:" + ids.subtitle +
                 "</Id><EditRate>24 1</EditRate><IntrinsicDuration>24</IntrinsicDuration><EntryPoint>0</EntryPoint>"
                 "<Duration>24</Duration></MainSubtitle>");
    const std::string pkl = _FirstFile(dcpDir, "pkl_");
    // The new CPL hash and size are computed again here, after the MainSubtitle entry was added.
    EditFile(pkl, cplHashAndSize,
             "<Hash>" + OpensslSha1Base64(cpl) + "</Hash><Size>" + std::to_string(fs::file_size(cpl)) + "</Size>");
    EditFile(pkl, "</AssetList>", pklEntries + "</AssetList>");
    EditFile(dcpDir + "/ASSETMAP", "</AssetList></AssetMap>", assetMapEntries + "</AssetList></AssetMap>");
    return ids;
}

std::map<std::string, std::string> FolderSnapshot(const std::string& dir)
{
    std::map<std::string, std::string> snapshot;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = fs::relative(it->path(), dir).string();
        // Symlinks are checked first because is_directory follows links; a link to a folder is
        // recorded as "-> target" and not entered.
        if (it->is_symlink()) {
            snapshot[relative] = "-> " + fs::read_symlink(it->path()).string();
            it.disable_recursion_pending();
        } else if (it->is_directory()) {
            snapshot[relative + "/"] = "";
        } else {
            snapshot[relative] = ReadFileText(it->path().string());
        }
    }
    return snapshot;
}

// Paths come sorted, as the snapshot's map keys are; symlinks count as files, and folders (keys
// ending in "/") are left out.
std::vector<std::string> FilesBelow(const std::string& dir)
{
    std::vector<std::string> files;
    for (const auto& [path, bytes] : FolderSnapshot(dir)) {
        if (path.back() != '/') {
            files.push_back(path);
        }
    }
    return files;
}

// Only the top level of the folder is read; names come in directory order.
std::vector<std::string> HiddenEntries(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind(".", 0) == 0) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

std::string OpensslSha1Base64(const std::string& path)
{
    std::string output;
    // -A makes base64 print one line. A failed command fails the test without stopping, and
    // whatever output there was is still returned.
    EXPECT_EQ(0, RunCommand("openssl dgst -sha1 -binary " + ShellQuote(path) + " | openssl base64 -A", &output))
        << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) {
        output.pop_back();
    }
    return output;
}

// The function keeps this pointer, so the StageReports must outlive every call of it.
LibLocker::StatusFunction StageReports::Function()
{
    return [this](const std::string& assetId, float progress, std::uint32_t done, std::uint32_t total, bool& stop) {
        reports.push_back(Report{assetId, progress, done, total});
        if (onReport) {
            onReport(reports.back());
        }
        // onReport runs before the stop check. Once stopped is set it stays set, and every later
        // report asks to stop too.
        if (stopped || (stopWhen && stopWhen(reports.back()))) {
            stopped = true;
            stop = true;
        }
    };
}

std::vector<StageReports::Report> StageReports::Of(const std::string& assetId) const
{
    std::vector<Report> selected;
    for (const Report& report : reports) {
        if (report.assetId == assetId) {
            selected.push_back(report);
        }
    }
    return selected;
}

// Does nothing unless running as root. Clearing these bits from the effective set makes root obey
// file mode bits for reads, writes and searches.
FileModesBind::FileModesBind()
{
    if (geteuid() != 0) {
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!_Capabilities(false, data)) {
        ADD_FAILURE() << "capget failed";
        return;
    }
    data[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
    data[0].effective &= ~(1u << CAP_DAC_READ_SEARCH);
    _dropped = _Capabilities(true, data);
    EXPECT_TRUE(_dropped) << "capset failed";
}

FileModesBind::~FileModesBind()
{
    if (!_dropped) {
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (_Capabilities(false, data)) {
        // Restores the whole permitted set as effective, not only the two bits that were cleared.
        data[0].effective = data[0].permitted;
        _Capabilities(true, data);
    }
}

} // namespace Orvane::Test
