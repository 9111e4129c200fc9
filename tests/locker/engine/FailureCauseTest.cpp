// Causes of failed stages and refused packages in the words a user gets: each known kind of failure, as the
// libraries raise it, and an unknown one left as it is.
#include <LibLocker/FailureCause.h>

#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <boost/filesystem/exception.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::FailureCause;

namespace {

std::string _Volume(const std::string& path)
{
    std::string volume;
    EXPECT_EQ(Orvane::Test::RunCommand("df --output=target " + Orvane::Test::ShellQuote(path) + " | tail -n 1", &volume), 0);
    volume.erase(volume.find_last_not_of(" \n") + 1);
    return volume;
}

OrvaneException _WithDetail(const std::string& message, const std::string& detail)
{
    OrvaneException error(message);
    error.SetInfo("Detail", detail);
    return error;
}

} // namespace

TEST(FailureCauseTest, KnownCausesBecomeWordsToActOn)
{
    const Orvane::Test::TempDir temp;
    const std::string folder = temp.Path() + "/out/Film";
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string writeFolder;
        std::uint64_t requiredBytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"write failed on a full disk",
         [] { throw _WithDetail("Failed to wrap video.mxf of Film: Writing frame failed: File write failure.",
                                "Write failed: No space left on device"); },
         folder, 3ull << 30, "the disk is full: free space on " + _Volume(temp.Path()) + " (encrypting needs about 3.0 GB there)"},
        {"folder on a read-only disk",
         [&] {
             throw boost::filesystem::filesystem_error("create_directories", boost::filesystem::path(folder),
                                                       boost::system::error_code(EROFS, boost::system::generic_category()));
         },
         folder, 0, folder + " is on a read-only disk: choose a folder on a writable disk"},
        {"unreadable file of the package",
         [] {
             throw std::filesystem::filesystem_error("open", "/media/film/video.mxf",
                                                     std::error_code(EACCES, std::generic_category()));
         },
         "", 0, "permission denied for /media/film/video.mxf: give this user access to the DCP's files"},
        {"drive gone under the step",
         [&] {
             throw boost::filesystem::filesystem_error("directory_iterator", boost::filesystem::path(folder),
                                                       boost::system::error_code(ENOTCONN, boost::system::generic_category()));
         },
         folder, 0,
         folder + " cannot be reached (Transport endpoint is not connected): its drive is no longer connected. Connect "
                  "it again, then add the DCP again"},
        {"access refused by the service", [] { throw OrvaneException("Signing failed Unauthorized"); }, folder, 0,
         "the sign-in to Orvane Account has expired or was refused: sign in again, then add the DCP again"},
        {"sign-in no longer taken", [] { throw OrvaneException("Invalid refresh token"); }, "", 0,
         "the sign-in to Orvane Account has expired or was refused: sign in again, then add the DCP again"},
        {"oversized frame",
         [] { throw OrvaneException("Failed to wrap pic/video.mxf of Film: Reading frame failed: Frame buffer too small."); },
         folder, 0,
         "a frame of \"pic/video.mxf\" is larger than a DCP frame may be: export the DCP again within the DCI bit-rate "
         "limit"},
        {"subtitle file in no packing list", [] { throw OrvaneException("unable to fetch interop subtitle information"); },
         "", 0,
         "a file of this Interop DCP is in its ASSETMAP but in none of its packing lists: the DCP is incomplete; export "
         "it again"},
        {"other re-wrap failure",
         [] { throw OrvaneException("Failed to wrap audio.mxf of Film: Reading frame failed: Not an MXF file."); }, folder,
         0, "\"audio.mxf\" could not be encrypted: Reading frame failed: Not an MXF file."},
        {"CPL element that cannot be read",
         [] {
             OrvaneException error("The given AuxDataType is not supported");
             error.SetInfo("ElementName", "axd:AuxData");
             error.SetInfo("FilePath", "/media/film/cpl.xml");
             throw error;
         },
         "", 0, "The given AuxDataType is not supported in axd:AuxData of /media/film/cpl.xml"},
        // A stage names a document of its package by its path in the package.
        {"CPL element that cannot be read, in a package",
         [] {
             OrvaneException error("The given AuxDataType is not supported");
             error.SetInfo("ElementName", "axd:AuxData");
             error.SetInfo("FilePath", "/media/film/cpl.xml");
             error.SetInfo("SourceFolderName", "/media/film");
             throw error;
         },
         "", 0, "The given AuxDataType is not supported in axd:AuxData of cpl.xml"},
        {"document of a package that cannot be read",
         [] {
             OrvaneException error("Parsing CPL failed. Errors: in Cpl at line 57 column 44: grammar not found");
             error.SetInfo("FilePath", "/media/film/cpls/cpl.xml");
             error.SetInfo("SourceFolderName", "/media/film/");
             throw error;
         },
         "", 0, "\"cpls/cpl.xml\" could not be read: Parsing CPL failed. Errors: in Cpl at line 57 column 44: grammar "
                "not found"},
        {"CPL that cannot be encrypted whole",
         [] {
             Orvane::CppUtils::NotSupportedException error(
                 "CPL cpl.xml cannot be encrypted whole: reel 1 (urn:uuid:d1102bfd-65c2-465c-ab33-200ace46fcf5) holds "
                 "MainSubtitle (track file sub.mxf) and tt:MainCaption, of which a reel can keep only one");
             error.SetInfo("CplFileName", "cpl.xml");
             error.SetInfo("ElementName", "MainSubtitle");
             error.SetInfo("AssetFileName", "sub.mxf");
             error.SetInfo("SourceFolderName", "/media/film");
             throw error;
         },
         folder, 0,
         "CPL cpl.xml cannot be encrypted whole: reel 1 (urn:uuid:d1102bfd-65c2-465c-ab33-200ace46fcf5) holds "
         "MainSubtitle (track file sub.mxf) and tt:MainCaption, of which a reel can keep only one"},
        {"unknown", [] { throw std::runtime_error("Connection refused"); }, folder, 0, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(FailureCause::Describe(error, c.writeFolder, c.requiredBytes), c.expected);
        }
    }
}

// A failure whose error says its device is gone names the folder as gone, though the folder still answers (as a
// kernel cache does for a while); one whose error says nothing of it (a failing disk, a stale handle, a socket)
// is told with its own words while the folder answers.
TEST(FailureCauseTest, TheErrorInHandDecidesFirst)
{
    const Orvane::Test::TempDir temp;
    const std::string folder = temp.Path();
    const auto readFailure = [&](int number) {
        Orvane::CppUtils::IoErrorException error("Unable to read " + folder + "/video.mxf due to " +
                                                 std::strerror(number));
        error.SetErrorNumber(number);
        return error;
    };
    const auto goneText = [&](const std::string& named, int number) {
        return named + " cannot be reached (" + std::strerror(number) +
               "): its drive is no longer connected. Connect it again, then add the DCP again";
    };
    // Expected: the gone text, or empty for the failure's own words.
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"driver of the drive ended", [&] { throw readFailure(ENOTCONN); }, goneText(folder, ENOTCONN)},
        {"device unplugged", [&] { throw readFailure(ENODEV); }, goneText(folder, ENODEV)},
        {"network of the mount lost", [&] { throw readFailure(EHOSTDOWN); }, goneText(folder, EHOSTDOWN)},
        {"file of the package on a gone drive",
         [&] {
             throw std::filesystem::filesystem_error("file_size", folder + "/audio.mxf",
                                                     std::error_code(ENXIO, std::generic_category()));
         },
         goneText(folder, ENXIO)},
        {"failing disk", [&] { throw readFailure(EIO); }, ""},
        {"stale handle", [&] { throw readFailure(ESTALE); }, ""},
        {"failing disk, told by the file-system library",
         [&] {
             throw boost::filesystem::filesystem_error("file_size", boost::filesystem::path(folder + "/audio.mxf"),
                                                       boost::system::error_code(EIO, boost::system::generic_category()));
         },
         ""},
        {"connection of the service reset",
         [] { throw std::system_error(ECONNRESET, std::generic_category(), "Sending chunk 3 failed"); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(FailureCause::Describe(error, "", 0, folder), c.expected.empty() ? error.what() : c.expected);
            EXPECT_EQ(FailureCause::Unreachable(folder, error), c.expected);
        }
    }
    EXPECT_EQ(FailureCause::Unreachable(folder), "");
}

TEST(FailureCauseTest, SizesInBinaryUnitsWithOneDecimal)
{
    EXPECT_EQ(FailureCause::FormatSize(0), "0 bytes");
    EXPECT_EQ(FailureCause::FormatSize(1536), "1.5 KB");
    EXPECT_EQ(FailureCause::FormatSize((5ull << 30) / 2), "2.5 GB");
}
