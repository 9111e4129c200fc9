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

// Mount point of the volume that holds path, taken from the last line of df's output. The
// full-disk text names this volume.
std::string _Volume(const std::string& path)
{
    std::string volume;
    EXPECT_EQ(Orvane::Test::RunCommand("df --output=target " + Orvane::Test::ShellQuote(path) + " | tail -n 1", &volume), 0);
    // Trims the trailing spaces and newline that df leaves after the mount point.
    volume.erase(volume.find_last_not_of(" \n") + 1);
    return volume;
}

OrvaneException _WithDetail(const std::string& message, const std::string& detail)
{
    OrvaneException error(message);
    // The lower-level text goes in the Detail info. The full-disk case relies on it: "No space
    // left on device" is found there, not in the message.
    error.SetInfo("Detail", detail);
    return error;
}

// A failed read or look of a file with the system's number, naming the file where a path is given.
Orvane::CppUtils::IoErrorException _FileFailure(const std::string& message, const std::string& path, int number)
{
    Orvane::CppUtils::IoErrorException error(message);
    if (!path.empty())
        error.SetInfo("FilePath", path);
    // The system error number is what Describe reads to tell a drive that is gone apart from a
    // failing disk. See the EIO and ENOTCONN cases.
    error.SetErrorNumber(number);
    return error;
}

// What a failure whose drive is gone says of the folder.
std::string _GoneText(const std::string& folder, int number)
{
    // The strerror text is spliced into the message, so the expected text matches whatever the
    // platform's C library says for that number.
    return folder + " cannot be reached (" + std::strerror(number) +
           "): its drive is no longer connected. Connect it again, then add the DCP again";
}

} // namespace

// Each case throws a library's own exception type and catches it as std::exception. Describe then
// receives the folder written into and the bytes a stage needs.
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
    // In the full-disk case, requiredBytes = 3ull << 30 = 3221225472, which FormatSize shows as
    // 3.0 GB. The volume named is the one holding the temporary folder, although out/Film is never
    // created.
    const std::vector<Case> cases = {
        {"write failed on a full disk",
         [] { throw _WithDetail("Failed to wrap video.mxf of Film: Writing frame failed: File write failure.",
                                "Write failed: No space left on device"); },
         folder, 3ull << 30, "the disk is full: free space on " + _Volume(temp.Path()) + " (encrypting needs about 3.0 GB there)"},
        {"folder on a read-only disk",
         [&] {
             // EROFS in a boost filesystem_error on the write folder yields the read-only text,
             // naming that folder.
             throw boost::filesystem::filesystem_error("create_directories", boost::filesystem::path(folder),
                                                       boost::system::error_code(EROFS, boost::system::generic_category()));
         },
         folder, 0, folder + " is on a read-only disk: choose a folder on a writable disk"},
        {"unreadable file of the package",
         [] {
             // EACCES in a std filesystem_error names the path the error itself carries, even
             // though no write folder is passed.
             throw std::filesystem::filesystem_error("open", "/media/film/video.mxf",
                                                     std::error_code(EACCES, std::generic_category()));
         },
         "", 0, "permission denied for /media/film/video.mxf: give this user access to the DCP's files"},
        {"drive gone under the step",
         [&] {
             // ENOTCONN on the folder yields the gone text, with strerror's words in the
             // parentheses.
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
             // With ElementName and FilePath but no SourceFolderName, the document is named by its
             // full path.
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
             // With SourceFolderName set, the same FilePath is shown relative to the package:
             // cpl.xml.
             error.SetInfo("SourceFolderName", "/media/film");
             throw error;
         },
         "", 0, "The given AuxDataType is not supported in axd:AuxData of cpl.xml"},
        {"document of a package that cannot be read",
         [] {
             OrvaneException error("Parsing CPL failed. Errors: in Cpl at line 57 column 44: grammar not found");
             error.SetInfo("FilePath", "/media/film/cpls/cpl.xml");
             // A SourceFolderName with a trailing slash still gives "cpls/cpl.xml", without a
             // leading slash.
             error.SetInfo("SourceFolderName", "/media/film/");
             throw error;
         },
         "", 0, "\"cpls/cpl.xml\" could not be read: Parsing CPL failed. Errors: in Cpl at line 57 column 44: grammar "
                "not found"},
        {"CPL that cannot be encrypted whole",
         [] {
             // The expected text equals the message unchanged, although the error carries the
             // CplFileName, ElementName, AssetFileName and SourceFolderName keys that change other
             // messages.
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
            // An error of unknown kind, like the runtime_error case, comes back as its own what().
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
    // Read failures that carry only an error number and a message naming the folder, with no
    // FilePath info.
    const auto readFailure = [&](int number) {
        return _FileFailure("Unable to read " + folder + "/video.mxf due to " + std::strerror(number), "", number);
    };
    const auto goneText = _GoneText;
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
             // ENXIO on a file inside the folder names the folder itself as gone.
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
            // No write folder is given and the folder is passed as the one read. An empty expected
            // value stands for the error's own what().
            EXPECT_EQ(FailureCause::Describe(error, "", 0, folder), c.expected.empty() ? error.what() : c.expected);
            // Unreachable returns the gone text for the error numbers of a vanished device, and
            // empty for EIO, ESTALE and ECONNRESET.
            EXPECT_EQ(FailureCause::Unreachable(folder, error), c.expected);
        }
    }
    // With no error in hand, an existing folder is reachable, so the result is empty.
    EXPECT_EQ(FailureCause::Unreachable(folder), "");
}

// A failure because an entry is not there is told by a look at the folder that no cache answers: a folder that is
// not there itself (its drive's mount point taken away with the drive) is named as not there; a file absent from a
// folder that is there, or a failure whose error says something else, is told in its own words. A device gone under
// the program's own entries names the folder they serve, and a re-wrap's failed read or write names the package's
// file or the folder written into, with the system's words.
TEST(FailureCauseTest, AFolderThatIsNotThereIsNamedAsSuch)
{
    const Orvane::Test::TempDir temp;
    const std::string present = temp / "Film";
    const std::string destination = temp / "Out";
    // present and destination exist, while absent is never created. The cases need folders that
    // are really there and one that is not.
    std::filesystem::create_directories(present);
    std::filesystem::create_directories(destination);
    const std::string absent = temp / "drive/Film";
    const auto failure = _FileFailure;
    // A re-wrap failure carries the track's file name, the path read or written, and the error
    // number. Describe rebuilds its text from these.
    const auto wrapFailure = [](const std::string& step, const std::string& path, int number) {
        OrvaneException error("Failed to wrap audio.mxf of Film: " + step);
        error.SetInfo("MxfFileName", "audio.mxf");
        error.SetInfo("FilePath", path);
        error.SetErrorNumber(number);
        return error;
    };
    const auto notThere = [](const std::string& folder) {
        return folder + " is not there, or its drive is not connected. Connect its drive again, then add the DCP again";
    };
    const auto goneText = _GoneText;
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string readFolder;
        std::string writeFolder;
        std::string described;   // empty: the failure's own words
        std::string unreachable; // of the folder written into, else of the one read
    };
    const std::vector<Case> cases = {
        {"file not there in a folder that is there",
         [&] { throw failure("Unable to open " + present + "/video.mxf", present + "/video.mxf", ENOENT); }, present,
         "", "", ""},
        {"file named missing in a folder that is there",
         [] { throw Orvane::CppUtils::NotFoundException("Not found"); }, present, "", "", ""},
        {"file not there in a folder that is not there",
         [&] {
             // ENOENT on a file under a folder that does not exist names the folder as not there.
             throw std::filesystem::filesystem_error("open", absent + "/ASSETMAP.xml",
                                                     std::error_code(ENOENT, std::generic_category()));
         },
         absent, "", notThere(absent), notThere(absent)},
        {"document missing from a folder that is not there",
         [] { throw Orvane::CppUtils::NotFoundException("Neither ASSETMAP nor ASSETMAP.xml file found"); }, absent, "",
         notThere(absent), notThere(absent)},
        {"failed read with another error in a folder that is not there",
         [&] { throw failure("Unable to read " + absent + "/audio.mxf due to Input/output error", "", EIO); }, absent,
         "", "", ""},
        {"folder already told as not there",
         [&] {
             // The MissingFolder info marks a failure already told as such, so its message is kept
             // as it is.
             throw OrvaneException("the DCP folder \"" + absent + "\" is not there, or its drive is not connected")
                 .WithInfo("MissingFolder", absent);
         },
         absent, "", "", ""},
        {"destination folder that is not there",
         [&] {
             // ENOENT with no path info, while the write folder is absent, names that folder as
             // not there.
             OrvaneException error("Unable to save Film to " + absent + ". The path no longer exists.");
             error.SetErrorNumber(ENOENT);
             throw error;
         },
         present, absent, notThere(absent), notThere(absent)},
        {"program's own entry beside the package on a drive that is gone",
         [&] { throw failure("Unable to write " + temp / ".Film.vantel-replace", temp / ".Film.vantel-replace", ENOTCONN); },
         present, present, goneText(present, ENOTCONN), goneText(present, ENOTCONN)},
        {"program's own file in the destination on a drive that is gone",
         [&] {
             // A path in a hidden .partial folder inside the destination, with ENOTCONN, names the
             // destination as gone, not the temporary file.
             throw wrapFailure("Writing frame failed: File write failure.",
                               destination + "/.vantel-1b4e28ba-2fa1-11d2-883f-0016d3cca427.partial/audio.mxf",
                               ENOTCONN);
         },
         present, destination, goneText(destination, ENOTCONN), goneText(destination, ENOTCONN)},
        {"re-wrap's failed read of the package's file",
         [&] { throw wrapFailure("Reading frame failed.: File read failure.", present + "/audio.mxf", EIO); }, present,
         destination, "\"audio.mxf\" could not be encrypted: Unable to read " + present + "/audio.mxf: Input/output error",
         ""},
        {"re-wrap's failed write into the destination",
         [&] {
             // A failed write under the destination's hidden .partial folder is told as a write
             // into the destination itself.
             throw wrapFailure("Writing frame failed: File write failure.",
                               destination + "/.vantel-1b4e28ba-2fa1-11d2-883f-0016d3cca427.partial/audio.mxf", EIO);
         },
         present, destination,
         "\"audio.mxf\" could not be encrypted: Unable to write into " + destination + ": Input/output error", ""},
        // In place, the package is written through the program's own work folder beside it (or inside it, at the
        // root of its volume), which goes with the stage: the user is told of the package.
        {"in-place re-wrap's failed write into its work folder beside the package",
         [&] {
             // A work folder beside the package, named after it, is reported as a write into the
             // package folder.
             throw wrapFailure("Writing frame failed: File write failure.",
                               temp / ".Film.vantel-encrypted/.vantel-1b4e28ba-2fa1-11d2-883f-0016d3cca427.partial/audio.mxf",
                               EIO);
         },
         present, present, "\"audio.mxf\" could not be encrypted: Unable to write into " + present + ": Input/output error",
         ""},
        {"in-place re-wrap's failed write into its work folder inside the package",
         [&] {
             // A work folder inside the package is reported the same way, as a write into the
             // package folder.
             throw wrapFailure("Writing frame failed: File write failure.",
                               present + "/.vantel-encrypted/.vantel-1b4e28ba-2fa1-11d2-883f-0016d3cca427.partial/audio.mxf",
                               EIO);
         },
         present, present, "\"audio.mxf\" could not be encrypted: Unable to write into " + present + ": Input/output error",
         ""},
        {"in-place encryption's failed first write into its work folder",
         [&] {
             // A plain I/O failure that names the work folder has that path replaced by the
             // package folder in its message.
             throw failure("Unable to write into " + temp / ".Film.vantel-encrypted" + ": Input/output error",
                           temp / ".Film.vantel-encrypted", EIO);
         },
         present, present, "Unable to write into " + present + ": Input/output error", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
        } catch (const std::exception& error) {
            EXPECT_EQ(FailureCause::Describe(error, c.writeFolder, 0, c.readFolder),
                      c.described.empty() ? error.what() : c.described);
            // Unreachable is asked about the write folder when one is given, and about the read
            // folder otherwise.
            EXPECT_EQ(FailureCause::Unreachable(c.writeFolder.empty() ? c.readFolder : c.writeFolder, error),
                      c.unreachable);
        }
    }
    // Without a failure in hand, a folder that is not there is a path to no folder, not a drive gone.
    EXPECT_EQ(FailureCause::Unreachable(absent), "");
}

TEST(FailureCauseTest, SizesInBinaryUnitsWithOneDecimal)
{
    // Zero is spelled out in bytes.
    EXPECT_EQ(FailureCause::FormatSize(0), "0 bytes");
    // 1536 = 1.5 × 1024, so it shows as 1.5 KB.
    EXPECT_EQ(FailureCause::FormatSize(1536), "1.5 KB");
    // (5 × 2^30) / 2 = 2684354560 bytes = 2.5 × 2^30, so it shows as 2.5 GB.
    EXPECT_EQ(FailureCause::FormatSize((5ull << 30) / 2), "2.5 GB");
}
