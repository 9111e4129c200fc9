/*
 * Tests the FileSystemUtils path helpers and file I/O against real files in a temporary folder.
 * Path normalization, joining and comparison are table-driven. Existence checks are probed with a
 * symlink, a subfolder, a missing name and /dev/null. Reads and writes are checked byte for byte
 * and at their range limits. Each failure is expected to raise std::ios_base::failure naming the
 * path and the system's reason. Null pointers stop the process through an assertion that prints
 * the failed condition.
 */
#include "CppUtils/FileSystemUtils.h"
#include "CppUtils/OrvaneException.h"

#include "TestPaths.h"
#include "ThrownMessage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <tuple>
#include <ios>
#include <string>
#include <vector>

using Orvane::CppUtils::FileSystemUtils;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::ThrownMessage;
using Orvane::Test::TempDir;

namespace {

// Binary mode so CR LF and every other byte reach the file exactly, giving each test known raw
// content.
void WriteRaw(const std::string& path, const std::string& content) {
    std::ofstream stream(path, std::ios_base::binary);
    stream << content;
}

TEST(FileSystemUtilsTest, NormalizePath) {
    // Backslashes become slashes and runs of separators collapse to one, but a trailing slash, dot
    // segments and letter case are kept; two leading backslashes before server become a single
    // slash.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\\b//c", "a/b/c"},
        {"\\\\server\\share", "/server/share"},
        {"dir/", "dir/"},
        {"dir\\\\/", "dir/"},
        {"", ""},
        {"/", "/"},
        {"./a/../B", "./a/../B"},
        {"//a///b", "/a/b"},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(FileSystemUtils::NormalizePath(path), expected) << path;
    }
}

TEST(FileSystemUtilsTest, CombinePath) {
    // Both parts are normalized and joined with exactly one slash: a leading slash on the second
    // part is dropped ("a" + "/b" gives "a/b"), and an empty first part still yields a leading
    // slash ("/file").
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"dir", "file", "dir/file"},
        {"dir/", "file", "dir/file"},
        {"dir\\", "file", "dir/file"},
        {"", "file", "/file"},
        {"a", "/b", "a/b"},
        {"/root//x", "y\\z", "/root/x/y/z"},
    };
    for (const auto& [first, second, expected] : cases) {
        EXPECT_EQ(FileSystemUtils::CombinePath(first, second), expected) << first << " + " << second;
    }
}

TEST(FileSystemUtilsTest, ArePathsEqual) {
    // Equality is taken after normalization, so separator style and doubling don't matter, while a
    // trailing slash and letter case do.
    EXPECT_TRUE(FileSystemUtils::ArePathsEqual("a\\b", "a/b"));
    EXPECT_TRUE(FileSystemUtils::ArePathsEqual("a//b", "a/b"));
    EXPECT_FALSE(FileSystemUtils::ArePathsEqual("a/b/", "a/b"));
    EXPECT_FALSE(FileSystemUtils::ArePathsEqual("A/b", "a/b"));
}

TEST(FileSystemUtilsTest, ExistenceTellsFilesFromFoldersAndDevices) {
    TempDir dir;
    const std::string file = dir / "ASSETMAP.xml";
    WriteRaw(file, "x");
    // A symlink to the regular file, so IsFileExist is seen to follow links.
    ASSERT_EQ(::symlink(file.c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "sub").c_str(), 0755), 0);

    EXPECT_TRUE(FileSystemUtils::IsFileExist(file.c_str()));
    EXPECT_TRUE(FileSystemUtils::IsFileExist(dir / "link"));
    EXPECT_FALSE(FileSystemUtils::IsFileExist(dir.Path().c_str()));
    EXPECT_FALSE(FileSystemUtils::IsFileExist(dir / "missing"));
    // /dev/null exists but is a character device, not a regular file.
    EXPECT_FALSE(FileSystemUtils::IsFileExist("/dev/null"));
    // Empty and null paths answer false rather than failing.
    EXPECT_FALSE(FileSystemUtils::IsFileExist(""));
    EXPECT_FALSE(FileSystemUtils::IsFileExist(static_cast<const char*>(nullptr)));

    EXPECT_TRUE(FileSystemUtils::IsDirectoryExist(dir.Path().c_str()));
    EXPECT_TRUE(FileSystemUtils::IsDirectoryExist(dir / "sub"));
    EXPECT_FALSE(FileSystemUtils::IsDirectoryExist(file));
    EXPECT_FALSE(FileSystemUtils::IsDirectoryExist(dir / "missing"));
    // A character device shares bit 0x4000 with folders in its mode.
    EXPECT_FALSE(FileSystemUtils::IsDirectoryExist("/dev/null"));
    EXPECT_FALSE(FileSystemUtils::IsDirectoryExist(static_cast<const char*>(nullptr)));
}

// Only what the system says is not there is missing; a look that fails otherwise is told with the system's words
// and number.
TEST(FileSystemUtilsTest, FileIsFoundOrMissingOnlyWhereTheSystemSaysSo) {
    TempDir dir;
    const std::string file = dir / "ASSETMAP.xml";
    WriteRaw(file, "x");
    // A link pointing at itself makes any lookup through it fail with ELOOP, an error that says
    // neither present nor absent.
    ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);

    EXPECT_TRUE(FileSystemUtils::IsFileFound(file));
    EXPECT_FALSE(FileSystemUtils::IsFileFound(dir / "missing"));
    // A path under a regular file fails with not-a-directory, which still counts as missing.
    EXPECT_FALSE(FileSystemUtils::IsFileFound(file + "/under-a-file"));
    // A folder exists but is not a file, so it is not found.
    EXPECT_FALSE(FileSystemUtils::IsFileFound(dir.Path()));
    try {
        FileSystemUtils::IsFileFound(dir / "loop");
        ADD_FAILURE() << "a link to itself was looked at";
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        // The message joins the path and the strerror text, and the errno and path are also kept
        // as fields of the exception.
        EXPECT_EQ(std::string(e.what()), "Unable to examine " + (dir / "loop") + ": " + std::strerror(ELOOP));
        EXPECT_EQ(e.GetErrorNumber(), ELOOP);
        EXPECT_EQ(e.GetInfo("FilePath"), dir / "loop");
    }
}

TEST(FileSystemUtilsTest, WholeFileBytesRoundTripWithoutTranslation) {
    TempDir dir;
    const std::string path = dir / "data.bin";
    // NUL, CR, LF, 0x1A and high bytes are the values a text-mode stream may alter on some
    // platforms; 7 bytes go in and the same 7 come back.
    const std::vector<uint8_t> data = {0x00, 0x0D, 0x0A, 0xFF, 0x1A, 0x00, 0x80};
    FileSystemUtils::WriteAllBytes(path.c_str(), data.data(), data.size());
    EXPECT_EQ(FileSystemUtils::ReadAllBytes(path.c_str()), data);
    EXPECT_EQ(FileSystemUtils::GetSize(path.c_str()), 7);
    // The raw read confirms the file itself holds the bytes, not only that the round trip agrees
    // with itself.
    EXPECT_EQ(ReadFileBytes(path), std::string(data.begin(), data.end()));
}

TEST(FileSystemUtilsTest, WriteTruncatesLongerFile) {
    TempDir dir;
    const std::string path = dir / "text.txt";
    // The old content is longer than the new text, so leftover bytes would show if the write did
    // not truncate.
    WriteRaw(path, "a much longer old content\r\n");
    FileSystemUtils::WriteAllText(path.c_str(), "new\r\n");
    EXPECT_EQ(ReadFileBytes(path), "new\r\n");
    EXPECT_EQ(FileSystemUtils::ReadAllText(path.c_str()), "new\r\n");
}

TEST(FileSystemUtilsTest, EmptyFileGivesEmptyResults) {
    TempDir dir;
    const std::string path = dir / "empty";
    // A null buffer with zero length is accepted and still creates an empty file.
    FileSystemUtils::WriteAllBytes(path.c_str(), nullptr, 0);
    EXPECT_TRUE(FileSystemUtils::IsFileExist(path));
    EXPECT_EQ(FileSystemUtils::GetSize(path), 0);
    EXPECT_TRUE(FileSystemUtils::ReadAllBytes(path).empty());
    EXPECT_EQ(FileSystemUtils::ReadAllText(path), "");
}

TEST(FileSystemUtilsTest, ReadBytesGivesTheRangeAndFailsPastTheEnd) {
    TempDir dir;
    const std::string path = dir / "digits";
    WriteRaw(path, "0123456789");
    EXPECT_EQ(FileSystemUtils::ReadBytes(path, 3, 4), (std::vector<uint8_t>{'3', '4', '5', '6'}));
    EXPECT_EQ(FileSystemUtils::ReadBytes(path, 0, 10).size(), 10u);
    // Reading zero bytes exactly at the end (offset 10 of a 10-byte file) is allowed.
    EXPECT_TRUE(FileSystemUtils::ReadBytes(path, 10, 0).empty());
    // 8 + 5 = 13 runs past the 10-byte end, and offset 11 starts past it; both fail instead of
    // giving a short result.
    EXPECT_THROW(FileSystemUtils::ReadBytes(path, 8, 5), std::ios_base::failure);
    EXPECT_THROW(FileSystemUtils::ReadBytes(path, 11, 1), std::ios_base::failure);
    // A count far beyond the file is refused as a short read, not attempted as a huge allocation.
    EXPECT_THROW(FileSystemUtils::ReadBytes(path, 0, UINT64_MAX), std::ios_base::failure);
    // Offset UINT64_MAX plus count 1 would wrap to 0 in unsigned arithmetic; the call must still
    // fail.
    EXPECT_THROW(FileSystemUtils::ReadBytes(path, UINT64_MAX, 1), std::ios_base::failure);
}

TEST(FileSystemUtilsTest, MissingFileRaisesStreamFailureNamingThePath) {
    TempDir dir;
    const std::string missing = dir / "missing.xml";
    // Every read entry point raises std::ios_base::failure for a missing file.
    EXPECT_THROW(FileSystemUtils::GetSize(missing), std::ios_base::failure);
    EXPECT_THROW(FileSystemUtils::ReadAllBytes(missing), std::ios_base::failure);
    EXPECT_THROW(FileSystemUtils::ReadAllText(missing), std::ios_base::failure);
    EXPECT_THROW(FileSystemUtils::ReadBytes(missing, 0, 1), std::ios_base::failure);
    const std::string text = ThrownMessage<std::ios_base::failure>([&] { FileSystemUtils::ReadAllText(missing); });
    // The message quotes the path, names the open mode and gives the system's reason.
    EXPECT_NE(text.find("Unable to open file \"" + missing + "\" for reading: No such file or directory"),
              std::string::npos)
        << text;
    // The system's words are told once.
    EXPECT_EQ(text.find("No such file or directory"), text.rfind("No such file or directory")) << text;
}

TEST(FileSystemUtilsTest, FolderIsNotReadAsAFile) {
    TempDir dir;
    // GetSize on a folder reports the system's "Is a directory" reason instead of returning a
    // size.
    const std::string text = ThrownMessage<std::ios_base::failure>([&] { FileSystemUtils::GetSize(dir.Path()); });
    EXPECT_NE(text.find("Is a directory"), std::string::npos) << text;
    EXPECT_THROW(FileSystemUtils::ReadAllBytes(dir.Path()), std::ios_base::failure);
}

TEST(FileSystemUtilsTest, WriteIntoMissingFolderRaisesStreamFailure) {
    TempDir dir;
    // Three folder levels are missing; the writers do not create them.
    const std::string path = dir / "no/such/folder/file";
    const std::string text = ThrownMessage<std::ios_base::failure>([&] { FileSystemUtils::WriteAllText(path, "x"); });
    EXPECT_NE(text.find("Unable to open file \"" + path + "\" for writing"), std::string::npos) << text;
    const uint8_t byte = 1;
    EXPECT_THROW(FileSystemUtils::WriteAllBytes(path, &byte, 1), std::ios_base::failure);
}

TEST(FileSystemUtilsTest, WriteFailureOnFullDeviceIsReported) {
    // /dev/full fails every write for lack of space; the test is skipped where it is absent or not
    // writable.
    if (!FileSystemUtils::IsDirectoryExist("/dev") || access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    const std::vector<uint8_t> data(1 << 16, 0x55);
    EXPECT_THROW(FileSystemUtils::WriteAllBytes("/dev/full", data.data(), data.size()), std::ios_base::failure);
}

TEST(FileSystemUtilsDeathTest, NullPointersAreProgrammingErrorsThatStopWithTheCondition) {
    // The threadsafe style re-runs the test binary for each death check instead of forking the
    // current process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The expected text is matched against the dying process's stderr, so the assertion must print
    // its condition.
    EXPECT_DEATH(FileSystemUtils::ReadAllBytes(static_cast<const char*>(nullptr)), "path != nullptr");
    EXPECT_DEATH(FileSystemUtils::WriteAllText("/tmp/unused", nullptr), "text != nullptr");
}

} // namespace
