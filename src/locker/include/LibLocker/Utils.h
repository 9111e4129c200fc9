#pragma once

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <boost/filesystem/path.hpp>

#include <functional>
#include <string>
#include <vector>

namespace Orvane::LibDcp {
class Dcp;
}

namespace Orvane::LibLocker {

// Progress of hashing one file: the asset's identifier and the percent hashed so far (0 to 100).
using AssetProgressCallback = std::function<void(const CppUtils::Uuid&, float)>;

// DCP helpers of the job library: hashes as PKLs carry them, package member paths, the encrypted-DCP test
// and the resources of an Interop subtitle.
class Utils {
public:
    // Base64 of the SHA-1 digest of the text's bytes (28 characters).
    static std::string GetSha1HashString(const std::string& text);
    // Base64 of the SHA-1 digest of the file (28 characters). Reports progress about every 1 percent and
    // once at the end; an OrvaneException thrown by the callback stops the hashing unchanged.
    static std::string GetSha1HashString(const boost::filesystem::path& path, const CppUtils::Uuid& assetId,
                                         AssetProgressCallback progress);

    static std::string ToNativeEncoding(const std::string& path);
    // The file-name part ("c.xml" of "a/b/c.xml"; "." for a path ending in a separator).
    static std::string GetFileName(const std::string& path);
    // The extension with its dot, lower-cased byte by byte in ASCII whatever the process locale.
    static std::string GetFileExtension(const std::string& path);
    // Points just after a leading "file:///", else at the start of the text (valid while text lives).
    static const char* SkipUriFileScheme(const std::string& text);
    // The machine's current offset from UTC in minutes, daylight saving included.
    static int GetTimeZoneOffset();

    // True for an encrypted package, one without CPL, and one whose CPLs name a plain track file its
    // ASSETMAP does not list. Loads the package with signature verification; load failures propagate.
    static bool IsDcpEncrypted(const std::string& dcpDir);
    // Full path of the package member with the identifier (the ASSETMAP's own identifier gives the ASSETMAP
    // file). A chunk path leading outside the folder is refused (LibDcp::UnsafePathException).
    static std::string GetAssetPath(LibDcp::Dcp& dcp, const std::string& dcpDir, const CppUtils::Uuid& id);
    // The Interop subtitle file and the fonts and images it loads, relative to the package folder, in
    // document order. A reference leading outside the folder is refused (LibDcp::UnsafePathException).
    static std::vector<std::string> GetSubtitleResources(LibDcp::Dcp& dcp, const std::string& dcpDir,
                                                         const CppUtils::Uuid& id);
    // A failure to load the package in the folder as a stage passes it on: the loader's message (followed by
    // the caller's sentence `more`, when given) with the folder ("SourceFolderName"), the document and element
    // it named ("FilePath", "ElementName") and the system's error number, which FailureCause::Describe puts
    // into words; the loader's own type is left behind.
    static CppUtils::OrvaneException PackageLoadFailure(const CppUtils::OrvaneException& error,
                                                        const std::string& folder, const std::string& more = "");
};

} // namespace Orvane::LibLocker
