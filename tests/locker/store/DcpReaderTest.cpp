/*
 * Checks DcpReaderImpl against packages loaded with Dcp, comparing the ids, types, sizes, hashes
 * and byte ranges it reports with the files on disk, and using openssl and tar(1) as independent
 * checks. An interop subtitle asset is checked as a tar packed from the subtitle and its companion
 * files, read through the same size, hash and byte calls as any other asset. Tests that alter a
 * fixture copy it into a TempDir first. The one test that points TMPDIR elsewhere puts it back
 * through TmpDirRestorer. The last test runs the packing program directly rather than through a
 * reader.
 */
#include "support/StoreUploadCheck.h"

#include "store/DcpReaderImpl.h"

#include <LibDcp/Dcp.h>

#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

using Orvane::LibDcp::Dcp;
using Orvane::LibLocker::OrvaneStoreClient;
using Orvane::Test::CopyTree;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::RunCommand;
using Orvane::Test::ShellQuote;
using Orvane::Test::SharedPath;
using Orvane::Test::SourceDir;
using Orvane::Test::TempDir;

namespace fs = std::filesystem;

namespace {

// Asset ids of the interop-subtitle fixture's subtitle, font and image, passed to the reader as
// strings.
const char* const SUBTITLE_ID = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
const char* const FONT_ID = "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f";
const char* const PNG_ID = "e1d2c3b4-a596-4877-9685-74a3b2c1d0e9";

std::string _SubtitleFixture() { return SourceDir() + "/tests/fixtures/interop-subtitle"; }

// Any exception that Load throws reaches the calling test and fails it.
Dcp _Load(const std::string& path)
{
    Dcp dcp;
    dcp.Load(path);
    return dcp;
}

// Base64 SHA-1 as openssl computes it.
std::string _OpensslSha1(const std::string& path)
{
    std::string output;
    // The -A flag keeps the base64 on a single line, so the output can be compared directly with
    // GetAssetHash.
    EXPECT_EQ(RunCommand("openssl dgst -sha1 -binary " + ShellQuote(path) + " | openssl base64 -A", &output), 0);
    return output;
}

// The reader returns byte vectors; turning them into strings lets them be compared with
// ReadFileBytes and substr results.
std::string _Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Puts TMPDIR back as it was when it goes, so that a test pointing it elsewhere leaves the next test alone.
class TmpDirRestorer {
public:
    TmpDirRestorer()
    {
        // An unset TMPDIR leaves _previous empty, so the destructor removes the variable instead
        // of setting it to an empty value.
        if (const char* value = std::getenv("TMPDIR"))
            _previous = value;
    }
    ~TmpDirRestorer()
    {
        if (_previous)
            ::setenv("TMPDIR", _previous->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    // Copying is deleted so that only one destructor restores the variable.
    TmpDirRestorer(const TmpDirRestorer&) = delete;
    TmpDirRestorer& operator=(const TmpDirRestorer&) = delete;

private:
    std::optional<std::string> _previous;
};

} // namespace

TEST(DcpReaderTest, ListsTypesAndSizesOfEveryPackageMember)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    Dcp dcp = _Load(path);
    DcpReaderImpl reader(dcp, path);
    const std::vector<std::string> ids = reader.GetAssetIds();
    // The reader lists the ASSETMAP's own id first, then one id per ASSETMAP asset, hence the
    // extra one.
    ASSERT_EQ(ids.size(), dcp.assetMap.assets.size() + 1);
    EXPECT_EQ(ids[0], dcp.assetMap.id.ToString());
    EXPECT_EQ(reader.GetAssetType(ids[0]), OrvaneStoreClient::DcpReader::AssetMapFile);
    EXPECT_EQ(reader.GetAssetSize(ids[0]), fs::file_size(path + "/ASSETMAP.xml"));

    int tracks = 0;
    for (const auto& asset : dcp.assetMap.assets) {
        const std::string id = asset.id.ToString();
        const std::string file = path + "/" + asset.chunks.front().path;
        const int type = reader.GetAssetType(id);
        // The test classifies each asset itself: the first PKL's id is the packing list, any path
        // containing ".mxf" is a track, and everything else is expected to be a composition
        // playlist.
        if (id == dcp.pkls[0].id.ToString()) {
            EXPECT_EQ(type, OrvaneStoreClient::DcpReader::PackingListFile);
        } else if (file.find(".mxf") != std::string::npos) {
            EXPECT_EQ(type, OrvaneStoreClient::DcpReader::TrackFile) << file;
            ++tracks;
        } else {
            EXPECT_EQ(type, OrvaneStoreClient::DcpReader::CompositionPlaylistFile) << file;
        }
        EXPECT_EQ(reader.GetAssetSize(id), fs::file_size(file)) << file;
        EXPECT_EQ(reader.GetAssetHash(id), _OpensslSha1(file)) << file;
    }
    EXPECT_EQ(tracks, 2);

    // The two lookups fail with different messages: sizing searches the PKLs, while typing reports
    // a general failure.
    const std::string unknown = "00000000-1111-4222-8333-444444444444";
    try {
        reader.GetAssetSize(unknown);
        FAIL() << "unknown asset sized";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_STREQ(error.what(), "unable to find given asset id in all PKL(s)");
    }
    try {
        reader.GetAssetType(unknown);
        FAIL() << "unknown asset typed";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_STREQ(error.what(), "unable to get asset type");
    }
}

TEST(DcpReaderTest, ReadsByteRangesAndRefusesReadsPastTheEnd)
{
    const std::string path = SharedPath("fixtures/dcp/interop-signed");
    Dcp dcp = _Load(path);
    DcpReaderImpl reader(dcp, path);
    const std::string id = "c6035f97-b07d-4e1c-944d-603fc2ddc242";
    const std::string file = ReadFileBytes(path + "/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf");

    // The third argument is a length, not an end offset: (1000, 5000) must match substr(1000,
    // 5000).
    EXPECT_EQ(_Bytes(reader.ReadAssetBytes(id, 0, 1000)), file.substr(0, 1000));
    EXPECT_EQ(_Bytes(reader.ReadAssetBytes(id, 1000, 5000)), file.substr(1000, 5000));
    EXPECT_EQ(_Bytes(reader.ReadAssetBytes(id, 10, 20)), file.substr(10, 20)); // seeks back
    EXPECT_TRUE(reader.ReadAssetBytes(id, 5, 0).empty());
    // Ten bytes remain after size - 10, so asking for 11 runs one byte past the end.
    EXPECT_THROW(reader.ReadAssetBytes(id, file.size() - 10, 11), std::ios::failure);
    // Usable again after a failure and a Close.
    reader.Close();
    // Exactly the last 10 bytes reach the end without passing it, so this read must succeed.
    EXPECT_EQ(_Bytes(reader.ReadAssetBytes(id, file.size() - 10, 10)), file.substr(file.size() - 10));
}

TEST(DcpReaderTest, TrackFileWhoseSizeDiffersFromThePackingListIsRefused)
{
    TempDir dir;
    CopyTree(SharedPath("fixtures/dcp/interop-signed"), dir.Path());
    const std::string track = dir / "pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf";
    // Copied fixture files are read-only, so owner write is added before the file is shrunk by one
    // byte.
    fs::permissions(track, fs::perms::owner_write, fs::perm_options::add);
    fs::resize_file(track, fs::file_size(track) - 1);
    Dcp dcp = _Load(dir.Path());
    DcpReaderImpl reader(dcp, dir.Path());
    try {
        // The reader compares the file on disk with the size its packing list declares, and
        // refuses the asset when they differ.
        reader.GetAssetSize("69cf9eaf-9a99-4776-b022-6902208626c3");
        FAIL() << "short track file sized";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_NE(std::string(error.what()).find("differs from its packing list"), std::string::npos) << error.what();
    }
}

TEST(DcpReaderTest, InteropSubtitleTravelsAsOneDeterministicTar)
{
    // Other tests pack the same subtitle at the same moment: this one looks only at its own temporary folders.
    TempDir privateTemp;
    // Declared after privateTemp, so it is destroyed first: TMPDIR is restored before that folder
    // is deleted.
    const TmpDirRestorer restoreTmpDir;
    ASSERT_EQ(::setenv("TMPDIR", privateTemp.Path().c_str(), 1), 0);
    const std::string path = _SubtitleFixture();
    Dcp dcp = _Load(path);
    std::string firstTar, tarDirectory;
    {
        // The reader is scoped to this block so that its destruction can be checked for removing
        // the tar's temporary folder.
        DcpReaderImpl reader(dcp, path);
        EXPECT_EQ(reader.GetAssetType(SUBTITLE_ID), OrvaneStoreClient::DcpReader::InteropSubtitleFile);
        EXPECT_EQ(reader.GetAssetType(FONT_ID), OrvaneStoreClient::DcpReader::OtherFile);
        EXPECT_EQ(reader.GetAssetType(PNG_ID), OrvaneStoreClient::DcpReader::OtherFile);
        const std::uint64_t size = reader.GetAssetSize(SUBTITLE_ID);
        firstTar = _Bytes(reader.ReadAssetBytes(SUBTITLE_ID, 0, size));
        ASSERT_EQ(firstTar.size(), size);
        // The size reported for the subtitle asset is the tar's size; tar is built from 512-byte
        // blocks.
        EXPECT_EQ(size % 512, 0u);

        // tar(1) reads what go-tar wrote: the three files with their bytes.
        TempDir extracted;
        const std::string tarFile = extracted / "subtitle.tar";
        std::ofstream(tarFile, std::ios::binary) << firstTar;
        // The subtitle's hash is the SHA-1 of the whole tar, not of the XML file alone.
        EXPECT_EQ(reader.GetAssetHash(SUBTITLE_ID), _OpensslSha1(tarFile));
        std::string listing;
        ASSERT_EQ(RunCommand("tar -tf " + ShellQuote(tarFile), &listing), 0);
        // Entries in identifier order: font (1c2d...), subtitle (5a6b...), image (e1d2...).
        EXPECT_EQ(listing, "font.ttf\nsubtitle.xml\nimage.png\n");
        fs::create_directory(extracted / "out");
        ASSERT_EQ(RunCommand("tar -xf " + ShellQuote(tarFile) + " -C " + ShellQuote(extracted / "out")), 0);
        for (const char* name : {"font.ttf", "subtitle.xml", "image.png"})
            EXPECT_EQ(ReadFileBytes(extracted / "out/" + std::string(name)), ReadFileBytes(path + "/" + name)) << name;
        std::string verbose;
        RunCommand("tar --numeric-owner -tvf " + ShellQuote(tarFile), &verbose);
        // Owner 0/0 and a 1970-01-01 time keep the tar bytes independent of who runs the test and
        // of the files' times, which the second reader below relies on.
        EXPECT_NE(verbose.find("0/0"), std::string::npos) << verbose;
        EXPECT_NE(verbose.find("1970-01-01"), std::string::npos) << verbose;

        // The tar's folder is private to this user.
        for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
            // A folder is chosen only if it has the prefix and holds a tar identical to firstTar,
            // so unrelated folders in the temporary directory are not picked.
            if (entry.path().filename().string().rfind("orvane-subtitles-", 0) == 0 &&
                fs::exists(entry.path() / (std::string(SUBTITLE_ID) + ".tar")) &&
                ReadFileBytes((entry.path() / (std::string(SUBTITLE_ID) + ".tar")).string()) == firstTar) {
                struct stat info {};
                ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
                // Masked to the permission bits, the mode must be exactly owner read, write and
                // search.
                EXPECT_EQ(info.st_mode & 0777, 0700u);
                tarDirectory = entry.path().string();
            }
        }
        EXPECT_FALSE(tarDirectory.empty());
    }
    EXPECT_FALSE(fs::exists(tarDirectory)) << "temporary folder left behind";

    // A new reader (a resumed upload) packs the same bytes again, even after the files' times change.
    TempDir copy;
    CopyTree(path, copy.Path());
    // Only the font's modification time changes; the second reader must still produce
    // byte-identical output.
    fs::last_write_time(copy / "font.ttf", fs::file_time_type::clock::now());
    Dcp again = _Load(copy.Path());
    DcpReaderImpl second(again, copy.Path());
    EXPECT_EQ(_Bytes(second.ReadAssetBytes(SUBTITLE_ID, 0, second.GetAssetSize(SUBTITLE_ID))), firstTar);
}

// On Linux a backslash is a file-name character: "My\Film" is one folder, and its tar never holds the
// files of a neighbouring "My/Film".
TEST(DcpReaderTest, SubtitleTarIsPackedFromTheFolderWhoseNameHoldsABackslash)
{
    TempDir dir;
    const std::string package = dir / "bs/My\\Film";
    const std::string neighbour = dir / "bs/My/Film";
    CopyTree(_SubtitleFixture(), package);
    CopyTree(_SubtitleFixture(), neighbour);
    // The neighbour's font differs, so a tar packed from the wrong folder fails the comparison
    // below.
    std::ofstream(neighbour + "/font.ttf", std::ios::binary | std::ios::trunc) << "another font";

    Dcp dcp = _Load(package);
    DcpReaderImpl reader(dcp, package);
    const std::string tar = _Bytes(reader.ReadAssetBytes(SUBTITLE_ID, 0, reader.GetAssetSize(SUBTITLE_ID)));
    TempDir extracted;
    std::ofstream(extracted / "subtitle.tar", std::ios::binary) << tar;
    fs::create_directory(extracted / "out");
    ASSERT_EQ(RunCommand("tar -xf " + ShellQuote(extracted / "subtitle.tar") + " -C " + ShellQuote(extracted / "out")),
              0);
    for (const char* name : {"font.ttf", "subtitle.xml", "image.png"})
        EXPECT_EQ(ReadFileBytes(extracted / "out/" + std::string(name)), ReadFileBytes(package + "/" + name)) << name;
}

TEST(DcpReaderTest, GoTarRefusesPathsLeavingThePackageFolder)
{
    TempDir dir;
    fs::create_directory(dir / "package");
    std::ofstream(dir / "secret.txt") << "outside";
    std::ofstream(dir / "package/inside.txt") << "inside";
    fs::create_symlink(dir / "secret.txt", dir / "package/link.txt");
    // The program is run directly with -C for the package folder, -T for the list file and -cf for
    // the output tar.
    const std::string program = DcpReaderImpl::GetTarProgramPath();
    struct Case {
        const char* list;
        int status;
    };
    // Only a plain file inside the folder is packed; a parent path, an absolute path, a symlink to
    // a file outside and a missing file must each fail.
    for (const Case& c : {Case{"inside.txt,x\n", 0}, Case{"../secret.txt,x\n", 1}, Case{"/etc/hostname,x\n", 1},
                          Case{"link.txt,x\n", 1}, Case{"missing.txt,x\n", 1}}) {
        std::ofstream(dir / "list.txt", std::ios::binary | std::ios::trunc) << c.list;
        std::string output;
        const int status = RunCommand(ShellQuote(program) + " -C " + ShellQuote(dir / "package") + " -T " +
                                          ShellQuote(dir / "list.txt") + " -cf " + ShellQuote(dir / "out.tar") + " 2>&1",
                                      &output);
        // Only success against failure is compared, not the exact exit status.
        EXPECT_EQ(status == 0, c.status == 0) << c.list << output;
        EXPECT_EQ(fs::exists(dir / "out.tar"), c.status == 0) << c.list;
        // Removing the output keeps the existence check independent from one case to the next.
        fs::remove(dir / "out.tar");
    }
}
