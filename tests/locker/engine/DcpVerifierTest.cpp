// The verification stage on the shared fixture packages and on copies damaged one way each.

#include "support/StageTestSupport.h"

#include "engine/DcpVerifier.h"

#include <LibDcp/Dcp.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

namespace fs = std::filesystem;

using Orvane::CppUtils::NotFoundException;
using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::DcpVerifier;
using namespace Orvane::Test;

namespace {

// Asset ids of the smpte-plain fixture as reports and exceptions carry them, without the urn:uuid:
// prefix; the report order test expects them in this order: ASSETMAP, PKL, CPL, video track, then
// sound track.
const char* const SMPTE_PLAIN_ASSETMAP = "017b3de4-6dda-408d-b19b-6711354b0bc3";
const char* const SMPTE_PLAIN_PKL = "d199d58b-5ef8-4d49-b270-07e590ccb280";
const char* const SMPTE_PLAIN_CPL = "6affb8ee-0020-4dff-a53c-17652f6358ab";
const char* const SMPTE_PLAIN_VIDEO = "5407b210-4441-4e97-8b16-8bdc7c12da54";
const char* const SMPTE_PLAIN_AUDIO = "97f0f352-5b77-48ee-a558-9df37717f4fa";
// The PKL's file name inside the package, used where a test appends an entry to its asset list.
const char* const SMPTE_PLAIN_PKL_FILE = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";

// Flag sets passed to Verify. The signature test expects 1 to pass a package whose signatures are
// broken, and both 2 and 3 to fail it. So 3 runs every check and 1 leaves signatures out.
constexpr unsigned VERIFY_ALL = 3;
constexpr unsigned SKIP_SIGNATURES = 1;

// Builds a fresh verifier for each run and wires its status callback to the reports' function.
// Each report is recorded, and a stopWhen set on reports can end the run. Exceptions from Verify
// propagate to the caller unchanged.
void _Verify(const std::string& folder, unsigned flags, StageReports& reports)
{
    DcpVerifier verifier;
    verifier.SetStatusFunction(reports.Function());
    verifier.Verify(folder, flags);
}

// Runs the verifier and returns a copy of the exception of the expected type it threw (fails the test when it
// threw none or another).
template <typename Expected>
OrvaneException _Failure(const std::string& folder, unsigned flags, StageReports& reports)
{
    try {
        _Verify(folder, flags, reports);
    } catch (const Expected& e) {
        // Returning the caught object by value copies only its OrvaneException part; what() and
        // GetInfo are all the callers read from it.
        return e;
    } catch (const std::exception& e) {
        // Any other exception type fails the test, and an empty OrvaneException is returned so the
        // caller's own checks can still run.
        ADD_FAILURE() << "unexpected exception: " << typeid(e).name() << ": " << e.what();
        return OrvaneException("");
    }
    // Reached only when Verify returned without throwing.
    ADD_FAILURE() << "verification passed";
    return OrvaneException("");
}

std::string _ShortenByOneByte(const std::string& path)
{
    // Removes the last byte, so the size no longer matches the PKL while every other byte stays
    // the same. The file must not be empty: file_size is unsigned, so 0 - 1 would not give a valid
    // length.
    fs::resize_file(path, fs::file_size(path) - 1);
    return path;
}

void _FlipByte(const std::string& path, std::size_t offset)
{
    std::string bytes = ReadFileText(path);
    // XOR with 0x01 flips only the lowest bit of one byte, so the length is kept and only the hash
    // changes. The offset must lie inside the file, because operator[] checks no bounds.
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x01);
    WriteFileText(path, bytes);
}

} // namespace

// Every fixture lists five entries. Each report carries total 5 and a done count of the entries
// finished before it. Each of the five asset ids must reach 100 percent at least once.
TEST(DcpVerifierTest, FixturePackagesPassAndEveryListedFileIsReported)
{
    struct Case {
        const char* fixture;
        std::size_t entries; // ASSETMAP, PKLs, CPLs, track files
    } cases[] = {{"smpte-plain", 5}, {"interop-signed", 5}, {"smpte-encrypted", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        StageReports reports;
        ASSERT_NO_THROW(_Verify(SharedPath(std::string("fixtures/dcp/") + c.fixture), VERIFY_ALL, reports));
        ASSERT_FALSE(reports.reports.empty());
        std::set<std::string> finished;
        for (const auto& report : reports.reports) {
            EXPECT_EQ(c.entries, report.total);
            // done counts only entries already finished, so even the last entry's final report
            // shows 4 of 5, never 5.
            EXPECT_LT(report.done, report.total);
            if (report.progress == 100) {
                finished.insert(report.assetId);
            }
        }
        EXPECT_EQ(c.entries, finished.size());
        // The last report belongs to the fifth entry, so it carries done = 5 - 1 = 4.
        EXPECT_EQ(c.entries - 1, reports.reports.back().done);
    }
}

// ASSETMAP and PKL each report once at 100 percent, with done 0 and done 1. The CPL and the two
// track files then report rising percentages while done stays at their place in the order.
TEST(DcpVerifierTest, ReportsComeEntryByEntryWithFilePercentages)
{
    StageReports reports;
    _Verify(SharedPath("fixtures/dcp/smpte-plain"), VERIFY_ALL, reports);
    const auto& all = reports.reports;
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(SMPTE_PLAIN_ASSETMAP, all[0].assetId);
    EXPECT_EQ(100, all[0].progress);
    EXPECT_EQ(0u, all[0].done);
    EXPECT_EQ(5u, all[0].total);
    EXPECT_EQ(SMPTE_PLAIN_PKL, all[1].assetId);
    EXPECT_EQ(100, all[1].progress);
    EXPECT_EQ(1u, all[1].done);

    // The done value every report of a file keeps: CPL 2, video 3, audio 4, after ASSETMAP 0 and
    // PKL 1.
    const struct {
        const char* id;
        std::uint32_t done;
    } files[] = {{SMPTE_PLAIN_CPL, 2}, {SMPTE_PLAIN_VIDEO, 3}, {SMPTE_PLAIN_AUDIO, 4}};
    for (const auto& file : files) {
        SCOPED_TRACE(file.id);
        const auto ofFile = reports.Of(file.id);
        ASSERT_FALSE(ofFile.empty());
        // Within one file, percentages never go down, and the last one is 100.
        float last = 0;
        for (const auto& report : ofFile) {
            EXPECT_EQ(file.done, report.done);
            EXPECT_GE(report.progress, last);
            last = report.progress;
        }
        EXPECT_EQ(100, ofFile.back().progress);
    }
    // The sound file (860 KiB) is hashed with reports on the way, not only at its end.
    EXPECT_GT(reports.Of(SMPTE_PLAIN_AUDIO).size(), 10u);
}

TEST(DcpVerifierTest, DamagedPackagesFailWithTheFileNamed)
{
    struct Case {
        const char* name;
        std::function<void(const TempDir&, const std::string&)> damage;
        const char* expectedType; // "NotFound", "Size", "Integrity", "Unsafe"
        const char* assetFileName;
    } cases[] = {
        {"missing asset", [](const TempDir&, const std::string& dcp) { fs::remove(dcp + "/audio.mxf"); }, "NotFound",
         "audio.mxf"},
        {"one byte short", [](const TempDir&, const std::string& dcp) { _ShortenByOneByte(dcp + "/video.mxf"); }, "Size",
         "video.mxf"},
        {"one byte changed", [](const TempDir&, const std::string& dcp) { _FlipByte(dcp + "/audio.mxf", 5000); },
         "Integrity", "audio.mxf"},
        {"changed CPL", [](const TempDir&, const std::string& dcp) {
             // 'A' and 'B' take one byte each, so the CPL keeps its size. The size check passes,
             // and only the hash comparison can catch the change.
             EditFile(dcp + "/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml", "A Test DCP", "B Test DCP");
         }, "Integrity", "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"},
        {"path leaving the folder", [](const TempDir& dir, const std::string& dcp) {
             // A copy placed in the temporary folder, outside the package copy, gives the escaping
             // path a real file to reach. The refusal must therefore come from the path rule and
             // not from a missing file.
             fs::copy_file(dcp + "/video.mxf", dir / "video.mxf");
             EditFile(dcp + "/ASSETMAP.xml", "<Path>video.mxf</Path>", "<Path>../video.mxf</Path>");
         }, "Unsafe", "../video.mxf"},
        {"absolute path", [](const TempDir& dir, const std::string& dcp) {
             fs::copy_file(dcp + "/video.mxf", dir / "video.mxf");
             // The absolute path differs on every run, so this case expects an empty file name and
             // checks only the exception type.
             EditFile(dcp + "/ASSETMAP.xml", "<Path>video.mxf</Path>", "<Path>" + (dir / "video.mxf") + "</Path>");
         }, "Unsafe", ""},
        {"symbolic link leaving the folder", [](const TempDir& dir, const std::string& dcp) {
             // A file still sits at the listed name, but it is a link to one outside the package.
             // Refusing it means the links have to be resolved first.
             fs::rename(dcp + "/video.mxf", dir / "video.mxf");
             fs::create_symlink(dir / "video.mxf", dcp + "/video.mxf");
         }, "Unsafe", "video.mxf"},
        {"listed file the ASSETMAP lacks", [](const TempDir&, const std::string& dcp) {
             std::string text = ReadFileText(dcp + "/ASSETMAP.xml");
             // Removes the last Asset element of the ASSETMAP, the sound track's, as the expected
             // id shows. 8 is the length of "</Asset>", so the erase ends just after the closing
             // tag.
             const std::size_t start = text.rfind("<Asset>");
             // The PKL still lists the sound asset. The asset is then not found in the map, and
             // the exception carries the asset id where a file name would be.
             text.erase(start, text.find("</Asset>", start) + 8 - start);
             WriteFileText(dcp + "/ASSETMAP.xml", text);
         }, "NotFound", SMPTE_PLAIN_AUDIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Each case damages its own fresh copy, so one damage never adds to another.
        const std::string dcp = CopyFixtureDcp(dir, "smpte-plain");
        c.damage(dir, dcp);
        StageReports reports;
        const std::string type = c.expectedType;
        std::string fileName;
        if (type == "NotFound") {
            // Every damage case skips signatures, so the file checks alone decide the outcome.
            const auto e = _Failure<NotFoundException>(dcp, SKIP_SIGNATURES, reports);
            EXPECT_STREQ("Not found", e.what());
            fileName = e.GetInfo("AssetFileName");
        } else if (type == "Size") {
            const auto e = _Failure<DcpVerifier::SizeMismatchException>(dcp, SKIP_SIGNATURES, reports);
            EXPECT_STREQ("Asset size in PKL mismatched", e.what());
            fileName = e.GetInfo("AssetFileName");
        } else if (type == "Integrity") {
            const auto e = _Failure<DcpVerifier::IntegrityFailureException>(dcp, SKIP_SIGNATURES, reports);
            EXPECT_STREQ("Integrity verification failed", e.what());
            fileName = e.GetInfo("AssetFileName");
        } else {
            const auto e = _Failure<Orvane::LibDcp::UnsafePathException>(dcp, SKIP_SIGNATURES, reports);
            fileName = e.GetInfo("AssetFileName");
        }
        // An empty expected name, as in the absolute path case, skips the comparison.
        if (*c.assetFileName) {
            EXPECT_EQ(c.assetFileName, fileName);
        }
    }
}

// The size is compared before any hashing. A short sound file fails before a single progress
// report is given for its id.
TEST(DcpVerifierTest, ShortFileFailsBeforeItIsHashed)
{
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "smpte-plain");
    _ShortenByOneByte(dcp + "/audio.mxf");
    StageReports reports;
    _Failure<DcpVerifier::SizeMismatchException>(dcp, SKIP_SIGNATURES, reports);
    EXPECT_TRUE(reports.Of(SMPTE_PLAIN_AUDIO).empty());
}

TEST(DcpVerifierTest, BrokenSignaturesFailOnlyWhenSignaturesAreChecked)
{
    // The CPL changes after signing but the PKL states its new hash and size: every file matches its PKL,
    // while both signatures are broken.
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "interop-signed");
    const std::string cpl = dcp + "/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml";
    const std::string pkl = dcp + "/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml";
    // The CPL's hash and size before the edit find its entry in the PKL text, where they stand
    // side by side as <Hash>…</Hash><Size>…</Size>.
    const std::string oldHash = OpensslSha1Base64(cpl);
    const std::string oldSize = std::to_string(fs::file_size(cpl));
    // "feature" and "trailer" differ in length, so both the hash and the size in the PKL have to
    // be rewritten.
    EditFile(cpl, "<ContentKind>feature</ContentKind>", "<ContentKind>trailer</ContentKind>");
    EditFile(pkl, "<Hash>" + oldHash + "</Hash><Size>" + oldSize + "</Size>",
             "<Hash>" + OpensslSha1Base64(cpl) + "</Hash><Size>" + std::to_string(fs::file_size(cpl)) + "</Size>");

    StageReports passing;
    EXPECT_NO_THROW(_Verify(dcp, SKIP_SIGNATURES, passing));
    // Both flag values that include signatures fail with the package folder attached and before
    // any progress report. This shows that signatures are checked ahead of the file hashing.
    for (unsigned flags : {2u, 3u}) {
        SCOPED_TRACE(flags);
        StageReports reports;
        const auto e = _Failure<OrvaneException>(dcp, flags, reports);
        EXPECT_EQ(dcp, e.GetInfo("SourceFolderName"));
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Signature verification failed")) << e.what();
        EXPECT_TRUE(reports.reports.empty());
    }
}

TEST(DcpVerifierTest, StandardOfThePklDifferingFromTheAssetMapFailsBeforeHashing)
{
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "smpte-plain");
    Orvane::LibDcp::AssetMap assetMap;
    assetMap.Load(dcp + "/ASSETMAP.xml");
    // The map is saved as ASSETMAP with the Interop standard, and ASSETMAP.xml is removed, so only
    // the edited map remains. The PKL stays SMPTE, and the mismatch is named by the PKL's id
    // before any file is hashed.
    assetMap.standard = Orvane::LibDcp::DcpStandard::Interop;
    assetMap.Save(dcp + "/ASSETMAP");
    fs::remove(dcp + "/ASSETMAP.xml");

    StageReports reports;
    const auto e = _Failure<DcpVerifier::DcpStandardMismatchException>(dcp, VERIFY_ALL, reports);
    EXPECT_STREQ("DCP standard in AssetMap mismatched", e.what());
    EXPECT_EQ(SMPTE_PLAIN_PKL, e.GetInfo("AssetId"));
    EXPECT_TRUE(reports.reports.empty());
}

TEST(DcpVerifierTest, InteropSubtitleIsCheckedWithItsFontAndImage)
{
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "interop-signed");
    // Adds a subtitle under sub/ with a font and an image, whose ids come back in ids.
    const InteropSubtitleIds ids = AddInteropSubtitle(dcp, "sub");

    StageReports reports;
    ASSERT_NO_THROW(_Verify(dcp, SKIP_SIGNATURES, reports));
    const auto subtitle = reports.Of(ids.subtitle);
    ASSERT_EQ(3u, subtitle.size());
    // The subtitle's entry steps once for each of its three files, so its reports read 100/3,
    // 200/3 and 100 percent.
    EXPECT_FLOAT_EQ(100.0f / 3, subtitle[0].progress);
    EXPECT_FLOAT_EQ(200.0f / 3, subtitle[1].progress);
    EXPECT_EQ(100, subtitle[2].progress);
    // The font and the image belong to the subtitle's entry: ASSETMAP, PKL, CPL, two tracks and the subtitle.
    EXPECT_EQ(6u, subtitle[2].total);
    // The font is checked under the subtitle's entry, not reported as an entry of its own.
    EXPECT_TRUE(reports.Of(ids.font).empty());

    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        const char* message; // empty: IntegrityFailureException
    } cases[] = {
        {"changed font", [](const std::string& d) { _FlipByte(d + "/sub/font.ttf", 10); }, ""},
        {"font the ASSETMAP lacks", [&ids](const std::string& d) {
             // Points the ASSETMAP at a name the subtitle does not use, so the font's hash cannot
             // be found by its path.
             EditFile(d + "/ASSETMAP", "<Path>sub/font.ttf</Path>", "<Path>sub/other.ttf</Path>");
         }, "Unable to get subtitle resource hash"},
        {"font outside the package", [](const std::string& d) {
             // The subtitle's font URI climbs two levels out of the package; the path is refused.
             EditFile(d + "/sub/subtitle.xml", "URI=\"font.ttf\"", "URI=\"../../font.ttf\"");
         }, "Refused path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        // Each case damages its own copy, so the subtitled package in dcp stays intact for the
        // next case.
        const std::string copy = caseDir / "dcp";
        CopyTree(dcp, copy);
        c.damage(copy);
        StageReports failing;
        if (!*c.message) {
            const auto e = _Failure<DcpVerifier::IntegrityFailureException>(copy, SKIP_SIGNATURES, failing);
            EXPECT_EQ("sub/font.ttf", e.GetInfo("AssetFileName"));
        } else {
            const auto e = _Failure<OrvaneException>(copy, SKIP_SIGNATURES, failing);
            EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
        }
    }
}

TEST(DcpVerifierTest, FontThatNoSubtitleLoadsIsHashedToo)
{
    // A SMPTE package listing a font of its own: no Interop subtitle checks it, so it is checked as a file.
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "smpte-plain");
    const std::string fontId = "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    fs::copy_file(SourceDir() + "/tests/fixtures/interop-subtitle/font.ttf", dcp + "/font.ttf");
    EditFile(dcp + "/ASSETMAP.xml", "</AssetList>",
             "<Asset><Id>urn:uuid:" + fontId + "</Id><ChunkList><Chunk><Path>font.ttf</Path></Chunk></ChunkList>"
             "</Asset></AssetList>");
    // The literal 75 in Size must equal the fixture font's byte count; otherwise the first run
    // would fail on size.
    EditFile(dcp + "/" + SMPTE_PLAIN_PKL_FILE, "</AssetList>",
             "<Asset><Id>urn:uuid:" + fontId + "</Id><Hash>" + OpensslSha1Base64(dcp + "/font.ttf") +
                 "</Hash><Size>75</Size><Type>application/ttf</Type></Asset></AssetList>");
    StageReports reports;
    ASSERT_NO_THROW(_Verify(dcp, SKIP_SIGNATURES, reports));
    ASSERT_FALSE(reports.Of(fontId).empty());
    EXPECT_EQ(100, reports.Of(fontId).back().progress);
    // Six entries now: with no subtitle to load it, the font is counted and hashed as an entry of
    // its own.
    EXPECT_EQ(6u, reports.reports.back().total);

    // Flipping one bit keeps the size, so the failure below comes from the hash and names the
    // font.
    _FlipByte(dcp + "/font.ttf", 3);
    StageReports failing;
    const auto e = _Failure<DcpVerifier::IntegrityFailureException>(dcp, SKIP_SIGNATURES, failing);
    EXPECT_EQ("font.ttf", e.GetInfo("AssetFileName"));
}

TEST(DcpVerifierTest, EntryThatNoPklListsIsNeitherCheckedNorCounted)
{
    TempDir dir;
    const std::string dcp = CopyFixtureDcp(dir, "smpte-plain");
    // An ASSETMAP entry that no PKL lists, pointing at a file that does not exist. It is neither
    // opened nor counted, so total stays 5.
    EditFile(dcp + "/ASSETMAP.xml", "</AssetList>",
             "<Asset><Id>urn:uuid:11111111-2222-4333-8444-555555555555</Id><ChunkList><Chunk><Path>absent.bin</Path>"
             "</Chunk></ChunkList></Asset></AssetList>");
    StageReports reports;
    ASSERT_NO_THROW(_Verify(dcp, SKIP_SIGNATURES, reports));
    EXPECT_EQ(5u, reports.reports.back().total);
    EXPECT_TRUE(reports.Of("11111111-2222-4333-8444-555555555555").empty());
}

TEST(DcpVerifierTest, StopRequestEndsVerificationAtThatReport)
{
    struct Case {
        const char* name;
        std::function<bool(const StageReports::Report&)> stopWhen;
    } cases[] = {
        {"first report", [](const StageReports::Report&) { return true; }},
        {"while the sound file is hashed",
         [](const StageReports::Report& r) { return r.assetId == SMPTE_PLAIN_AUDIO && r.progress > 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageReports reports;
        // When stopWhen returns true for a report, the status function asks the verifier to stop.
        reports.stopWhen = c.stopWhen;
        const auto e =
            _Failure<DcpVerifier::VerificationStoppedException>(SharedPath("fixtures/dcp/smpte-plain"), VERIFY_ALL, reports);
        EXPECT_STREQ("DCP Verification stopped", e.what());
        ASSERT_FALSE(reports.reports.empty());
        // Nothing is reported after the report that asked to stop.
        EXPECT_TRUE(c.stopWhen(reports.reports.back()));
        // The second predicate would match every later sound report above 20 percent. A single
        // match therefore shows that no report came after the stop.
        EXPECT_EQ(1, std::count_if(reports.reports.begin(), reports.reports.end(), c.stopWhen));
    }
}

TEST(DcpVerifierTest, WithoutStatusFunctionTheFirstReportFails)
{
    DcpVerifier verifier;
    // No status function is set. Calling the empty std::function on the first report throws
    // bad_function_call, which Verify lets through.
    EXPECT_THROW(verifier.Verify(SharedPath("fixtures/dcp/smpte-plain"), VERIFY_ALL), std::bad_function_call);
}
