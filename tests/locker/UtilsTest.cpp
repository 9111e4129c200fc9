/*
 * Tests the locker's file helpers. They cover SHA-1 hashes of text and of files with per-asset
 * progress callbacks, how file hashing reports progress and fails, path and extension texts, asset
 * and subtitle lookup inside a package folder, and the encryption check on fixture packages. The
 * local helpers write patterned test files, get a reference hash from the openssl command line,
 * push pages out of the page cache and patch fixture text in place.
 */
#include <LibLocker/Utils.h>

#include <LibDcp/Dcp.h>
#include <LibDcp/DocumentSize.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/SafePath.h>

#include <CppUtils/FileSystemUtils.h>
#include <CppUtils/OrvaneException.h>

#include <ProcessState.h>
#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <locale>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

using namespace Orvane;
using LibLocker::Utils;
using CppUtils::Uuid;
using Test::SharedPath;
using Test::TempDir;

namespace fs = std::filesystem;

namespace {

// The callback it returns captures this, so a Reports must outlive every hash call that uses it;
// each call checks the asset id it was handed.
struct Reports {
    std::vector<float> percents;
    LibLocker::AssetProgressCallback Callback(const Uuid& expected)
    {
        return [this, expected](const Uuid& id, float percent) {
            EXPECT_EQ(id, expected);
            percents.push_back(percent);
        };
    }
};

std::string _WriteFile(const TempDir& dir, const std::string& name, std::size_t size)
{
    const std::string path = dir / name;
    // No two 4 KiB pieces alike, so that blocks hashed twice or out of order change the hash.
    std::string bytes(size, '\0');
    // i * 7 alone would repeat its low byte every 256 bytes; mixing in i >> 12 and i >> 20 changes
    // the pattern from one 4 KiB piece to the next.
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i * 7 ^ i >> 12 ^ i >> 20);
    }
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::string _OpensslSha1(const std::string& path)
{
    std::string output;
    // Gives the raw SHA-1 digest as base64 on a single line (-A), the same form GetSha1HashString
    // is compared against.
    Orvane::Test::RunCommand("openssl dgst -sha1 -binary " + Orvane::Test::ShellQuote(path) + " | openssl base64 -A", &output);
    return output;
}

// Drops the file's pages from `offset` on out of the page cache (once they are on the disk), so that reading
// them waits for the disk.
void _DropFromPageCache(const std::string& path, std::size_t offset)
{
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(descriptor, 0) << path;
    // Dirty pages are not dropped by the advice, so they are written first; a length of 0 covers
    // everything from offset to the end.
    EXPECT_EQ(::fsync(descriptor), 0);
    EXPECT_EQ(::posix_fadvise(descriptor, static_cast<off_t>(offset), 0, POSIX_FADV_DONTNEED), 0);
    ::close(descriptor);
}

void _Replace(const std::string& path, const std::string& from, const std::string& to)
{
    std::string text = CppUtils::FileSystemUtils::ReadAllText(path);
    const std::size_t at = text.find(from);
    // An ASSERT here only returns from this helper, leaving the file unchanged, and the caller's
    // expectations then fail.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

TEST(UtilsTest, TextHashes)
{
    // The result is the base64 of a 20-byte digest, so it is always 28 characters ending in one
    // '='.
    EXPECT_EQ(Utils::GetSha1HashString(std::string()), "2jmj7l5rSw0yVb/vlWAYkK/YBwk=");
    EXPECT_EQ(Utils::GetSha1HashString(std::string("abc")), "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
}

TEST(UtilsTest, FixtureFileHashesEqualTheirPklsAndProgressReaches100)
{
    for (const char* name : {"smpte-plain", "interop-signed", "smpte-encrypted"}) {
        SCOPED_TRACE(name);
        const std::string dir = SharedPath(std::string("fixtures/dcp/") + name);
        LibDcp::Dcp dcp;
        dcp.Load(dir);
        // Only the first packing list is used; each asset's file hash must equal the Hash listed
        // for it there.
        for (const LibDcp::Pkl::Asset& asset : dcp.pkls[0].assets) {
            Reports reports;
            const std::string path = Utils::GetAssetPath(dcp, dir, asset.id);
            EXPECT_EQ(Utils::GetSha1HashString(path, asset.id, reports.Callback(asset.id)), asset.hash) << path;
            ASSERT_FALSE(reports.percents.empty());
            EXPECT_FLOAT_EQ(reports.percents.back(), 100.0f);
        }
    }
}

// Large files are read in large blocks, yet report where 1024-byte reads would: every whole step of about
// 1 percent (a multiple of 1024 bytes), then once at the end. The sizes around 256 KiB and 1 MiB lie on
// either side of a block's end. Each file is hashed in the page cache, then with its last two thirds
// dropped from it, so that a block is read partly from the cache and partly from the disk.
TEST(UtilsTest, ProgressReportsFollowTheFileSize)
{
    struct Case {
        std::size_t size;
        std::size_t reports; // in the loop, plus the final one
    };
    // For 204800 bytes one percent is 2048 bytes, two 1024-byte reads, so the loop reports 100
    // times and the final report makes 101. An empty file gets only the final report.
    const Case cases[] = {
        {0, 1},
        {1, 2},
        {150, 2},
        {1024 * 100 * 2, 101},
        {(256 << 10) - 1, 86},
        {256 << 10, 86},
        {(256 << 10) + 1, 86},
        {1000000, 98},
        {(1 << 20) + 1, 94},
        {4 << 20, 100},
        {(5 << 20) + 777, 99},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = _WriteFile(dir, "f" + std::to_string(c.size), c.size);
        const std::string expected = _OpensslSha1(path);
        for (const bool dropped : {false, true}) {
            SCOPED_TRACE(dropped ? "partly out of the page cache" : "in the page cache");
            if (dropped) {
                // For the tiny files c.size / 3 is 0, so the whole file is dropped.
                _DropFromPageCache(path, c.size / 3);
            }
            const Uuid id = Uuid::Generate();
            Reports reports;
            EXPECT_EQ(Utils::GetSha1HashString(path, id, reports.Callback(id)), expected);
            EXPECT_EQ(reports.percents.size(), c.reports);
            EXPECT_TRUE(std::is_sorted(reports.percents.begin(), reports.percents.end()));
            EXPECT_FLOAT_EQ(reports.percents.back(), 100.0f);
        }
    }
}

TEST(UtilsTest, FileHashFailures)
{
    TempDir dir;
    const Uuid id = Uuid::Generate();
    // A file of one block and one of many: a failure leaves no thread behind.
    const std::size_t threads = Orvane::Test::ThreadCount();
    for (const std::size_t size : {std::size_t{5000}, std::size_t{(3 << 20) + 5}}) {
        SCOPED_TRACE(size);
        const std::string path = _WriteFile(dir, "f" + std::to_string(size), size);
        try {
            // The callback's NotSupportedException reaches the caller as thrown, while a
            // std::runtime_error comes back as IoErrorException with the path and its text.
            Utils::GetSha1HashString(path, id, [](const Uuid&, float) { throw CppUtils::NotSupportedException("stop"); });
            FAIL();
        } catch (const CppUtils::NotSupportedException& e) {
            EXPECT_STREQ(e.what(), "stop");
        }
        try {
            Utils::GetSha1HashString(path, id, [](const Uuid&, float) { throw std::runtime_error("boom"); });
            FAIL();
        } catch (const CppUtils::IoErrorException& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to read " + path + " due to boom");
        }
        EXPECT_EQ(threads, Orvane::Test::ThreadCount());
    }
    // A file cut short while it is read: the blocks after the cut are not there to read.
    const std::string shrinking = _WriteFile(dir, "shrinking", 16 << 20);
    try {
        // The first progress report truncates the file to nothing, so the later reads come up
        // short and the call throws instead of returning a hash of part of the file.
        Utils::GetSha1HashString(shrinking, id, [&shrinking](const Uuid&, float) { fs::resize_file(shrinking, 0); });
        FAIL();
    } catch (const CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to calculate hash since failed to read " + shrinking + " completely");
    }
    EXPECT_EQ(threads, Orvane::Test::ThreadCount());
    try {
        Utils::GetSha1HashString(dir / "missing", id, [](const Uuid&, float) {});
        FAIL();
    } catch (const CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid file " + (dir / "missing"));
    }
}

TEST(UtilsTest, PathTexts)
{
    EXPECT_EQ(Utils::GetFileName("a/b/c.xml"), "c.xml");
    // A trailing slash leaves an empty last part, which is reported as ".".
    EXPECT_EQ(Utils::GetFileName("a/b/"), ".");
    EXPECT_EQ(Utils::GetFileName("c.xml"), "c.xml");
    EXPECT_EQ(Utils::GetFileExtension("a/b"), "");
    EXPECT_EQ(Utils::GetFileExtension("a/.hidden"), ".hidden");
    EXPECT_EQ(Utils::ToNativeEncoding("a/b"), "a/b");
    EXPECT_STREQ(Utils::SkipUriFileScheme("file:///reel1.mxf"), "reel1.mxf");
    EXPECT_STREQ(Utils::SkipUriFileScheme("video/file:///x"), "video/file:///x");
    EXPECT_STREQ(Utils::SkipUriFileScheme("file://x"), "file://x");
}

TEST(UtilsTest, ExtensionsAreLowerCasedInAsciiWhateverTheLocale)
{
    const std::locale previous = std::locale();
    // Turkish rules lower-case 'I' to a dotless i, so ".XMI" gives ".xmi" only with ASCII
    // lower-casing.
    for (const char* name : {"tr_TR.UTF-8", "de_DE.UTF-8", "C"}) {
        try {
            std::locale::global(std::locale(name));
        } catch (const std::runtime_error&) {
            continue; // locale not installed
        }
        EXPECT_EQ(Utils::GetFileExtension("a/B.MXF"), ".mxf") << name;
        EXPECT_EQ(Utils::GetFileExtension("a/TITLE.XMI"), ".xmi") << name;
    }
    std::locale::global(previous);
}

TEST(UtilsTest, EncryptedTest)
{
    EXPECT_TRUE(Utils::IsDcpEncrypted(SharedPath("fixtures/dcp/smpte-encrypted")));
    EXPECT_FALSE(Utils::IsDcpEncrypted(SharedPath("fixtures/dcp/smpte-plain")));
    EXPECT_FALSE(Utils::IsDcpEncrypted(SharedPath("fixtures/dcp/interop-signed")));

    TempDir dir;
    // The CPL names a sound file the ASSETMAP does not list.
    const std::string missingSound = dir / "missing-sound";
    Orvane::Test::CopyTree(SharedPath("fixtures/dcp/smpte-plain"), missingSound);
    // Changing the tail of the sound asset's id in the ASSETMAP leaves the CPL naming an asset
    // that cannot be found, and the result is true rather than an exception.
    _Replace(missingSound + "/ASSETMAP.xml", "urn:uuid:97f0f352-5b77-48ee-a558-9df37717f4fa", "urn:uuid:97f0f352-5b77-48ee-a558-000000000000");
    EXPECT_TRUE(Utils::IsDcpEncrypted(missingSound));

    // No CPL at all.
    const std::string noCpl = dir / "no-cpl";
    Orvane::Test::CopyTree(SharedPath("fixtures/dcp/smpte-plain"), noCpl);
    // Changing the CPL's Type in the packing list leaves no asset taken as a CPL.
    _Replace(noCpl + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml", "<Type>text/xml</Type>", "<Type>text/xml;x</Type>");
    EXPECT_TRUE(Utils::IsDcpEncrypted(noCpl));

    EXPECT_THROW(Utils::IsDcpEncrypted(dir / "nothing"), CppUtils::NotFoundException);
}

TEST(UtilsTest, AssetPaths)
{
    TempDir dir;
    LibDcp::Dcp dcp;
    dcp.assetMap.id = Uuid::Generate();
    // The ASSETMAP's own id maps to ASSETMAP.xml by default and to ASSETMAP for Interop, unless
    // ASSETMAP.xml exists in the folder.
    EXPECT_EQ(Utils::GetAssetPath(dcp, dir.Path(), dcp.assetMap.id), dir / "ASSETMAP.xml");
    dcp.assetMap.standard = LibDcp::DcpStandard::Interop;
    EXPECT_EQ(Utils::GetAssetPath(dcp, dir.Path(), dcp.assetMap.id), dir / "ASSETMAP");
    std::ofstream(dir / "ASSETMAP.xml") << "x";
    EXPECT_EQ(Utils::GetAssetPath(dcp, dir.Path(), dcp.assetMap.id), dir / "ASSETMAP.xml");

    LibDcp::AssetMap::Asset asset;
    asset.id = Uuid::Generate();
    asset.chunks.push_back(LibDcp::AssetMap::Chunk{"file:///picture.mxf", std::nullopt, std::nullopt, std::nullopt});
    dcp.assetMap.assets.push_back(asset);
    EXPECT_EQ(Utils::GetAssetPath(dcp, dir.Path(), asset.id), dir / "picture.mxf");
    // Parent steps, absolute paths, empty text and a line break in the chunk path are each
    // refused.
    for (const char* path : {"../picture.mxf", "/etc/passwd", "", "a\nb"}) {
        dcp.assetMap.assets.back().chunks[0].path = path;
        EXPECT_THROW(Utils::GetAssetPath(dcp, dir.Path(), asset.id), LibDcp::UnsafePathException) << path;
    }
    EXPECT_THROW(Utils::GetAssetPath(dcp, dir.Path(), Uuid::Generate()), CppUtils::NotFoundException);
}

TEST(UtilsTest, SubtitleResourcesStayInsideThePackage)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    const std::string subtitle =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><DCSubtitle Version=\"1.0\"><LoadFont Id=\"f\" URI=\"font.ttf\"/>"
        "<Font Id=\"f\"><Subtitle SpotNumber=\"1\"><Image>a.png</Image></Subtitle><Subtitle SpotNumber=\"2\">"
        "<Image>\n b.png \n</Image></Subtitle></Font></DCSubtitle>";
    std::ofstream(dir / "sub/subtitle.xml") << subtitle;
    std::ofstream(dir / "top.xml") << subtitle;

    LibDcp::Dcp dcp;
    LibDcp::AssetMap::Asset inFolder;
    inFolder.id = Uuid::Generate();
    inFolder.chunks.push_back(LibDcp::AssetMap::Chunk{"sub/subtitle.xml", std::nullopt, std::nullopt, std::nullopt});
    LibDcp::AssetMap::Asset atTop;
    atTop.id = Uuid::Generate();
    atTop.chunks.push_back(LibDcp::AssetMap::Chunk{"file:///top.xml", std::nullopt, std::nullopt, std::nullopt});
    dcp.assetMap.assets = {inFolder, atTop};

    // Paths are relative to the package folder: the subtitle first, then its font and images in
    // document order, resolved against the subtitle's own folder. Whitespace around image text is
    // trimmed.
    EXPECT_EQ(Utils::GetSubtitleResources(dcp, dir.Path(), inFolder.id),
              (std::vector<std::string>{"sub/subtitle.xml", "sub/font.ttf", "sub/a.png", "sub/b.png"}));
    EXPECT_EQ(Utils::GetSubtitleResources(dcp, dir.Path(), atTop.id),
              (std::vector<std::string>{"top.xml", "font.ttf", "a.png", "b.png"}));

    // From sub/, "../top.xml/../../x" resolves to ../x, above the package, although its first step
    // stays inside.
    for (const char* uri : {"../../secret.ttf", "/etc/passwd", "../top.xml/../../x"}) {
        std::ofstream(dir / "sub/subtitle.xml", std::ios::trunc)
            << "<DCSubtitle><LoadFont Id=\"f\" URI=\"" << uri << "\"/></DCSubtitle>";
        EXPECT_THROW(Utils::GetSubtitleResources(dcp, dir.Path(), inFolder.id), LibDcp::UnsafePathException) << uri;
    }
    // A folder reference that stays inside is fine.
    std::ofstream(dir / "sub/subtitle.xml", std::ios::trunc) << "<DCSubtitle><LoadFont URI=\"fonts/f.ttf\"/></DCSubtitle>";
    EXPECT_EQ(Utils::GetSubtitleResources(dcp, dir.Path(), inFolder.id).at(1), "sub/fonts/f.ttf");

    std::ofstream(dir / "sub/subtitle.xml", std::ios::trunc) << "<DCSubtitle>";
    EXPECT_THROW(Utils::GetSubtitleResources(dcp, dir.Path(), inFolder.id), CppUtils::OrvaneException);
}

// A subtitle document is a package document like any other: beyond the shared limit it is refused from its
// size, before it is read.
TEST(UtilsTest, SubtitleLargerThanTheDocumentLimitIsRefused)
{
    TempDir dir;
    const std::string path = dir / "subtitle.xml";
    std::ofstream(path) << "<DCSubtitle><LoadFont Id=\"f\" URI=\"font.ttf\"/></DCSubtitle>";
    // truncate pads the file with zeros up to one byte over the limit. The refusal must name that
    // size and give the path under FilePath.
    const std::uint64_t size = LibDcp::MAX_DOCUMENT_BYTES + 1;
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(size)));

    LibDcp::Dcp dcp;
    LibDcp::AssetMap::Asset subtitle;
    subtitle.id = Uuid::Generate();
    subtitle.chunks.push_back(LibDcp::AssetMap::Chunk{"subtitle.xml", std::nullopt, std::nullopt, std::nullopt});
    dcp.assetMap.assets = {subtitle};
    try {
        Utils::GetSubtitleResources(dcp, dir.Path(), subtitle.id);
        ADD_FAILURE() << "read";
    } catch (const LibDcp::SchemaValidationFailureException& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(size)), std::string::npos) << e.what();
        EXPECT_EQ(e.GetInfo(LibDcp::ExceptionInfoKey::FilePath), path);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what();
    }
}
