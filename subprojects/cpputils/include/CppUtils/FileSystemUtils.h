#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Orvane::CppUtils {

// Whole-file input and output and path text. Paths are bytes in the platform's encoding with "/"
// between components. The read and write functions raise std::ios_base::failure when a file cannot
// be opened, read or written.
class FileSystemUtils {
public:
    static constexpr char PATH_SEPARATOR = '/';

    static int64_t GetSize(const char* path);
    static std::vector<uint8_t> ReadAllBytes(const char* path);
    // Up to `count` bytes from `offset`; a read past the end raises std::ios_base::failure.
    static std::vector<uint8_t> ReadBytes(const char* path, uint64_t offset, uint64_t count);
    // Creates or truncates the file.
    static void WriteAllBytes(const char* path, const uint8_t* data, std::size_t length);
    static std::string ReadAllText(const char* path);
    // Creates or truncates the file; the text goes in without its terminating NUL.
    static void WriteAllText(const char* path, const char* text);

    // True for an existing regular file (after following links); never throws.
    static bool IsFileExist(const char* path);
    // True for an existing folder (after following links); never throws.
    static bool IsDirectoryExist(const char* path);
    // True for an existing regular file (after following links); false where the system says nothing is there
    // (ENOENT, ENOTDIR) or the entry is no regular file. Any other failed look (its drive gone, a failing disk)
    // is no answer: IoErrorException "Unable to examine <path>: <the system's words>" with "FilePath" and the
    // error number.
    static bool IsFileFound(const char* path);

    // The same operations for callers that hold the path as a string.
    static int64_t GetSize(const std::string& path) { return GetSize(path.c_str()); }
    static std::vector<uint8_t> ReadAllBytes(const std::string& path) { return ReadAllBytes(path.c_str()); }
    static std::vector<uint8_t> ReadBytes(const std::string& path, uint64_t offset, uint64_t count) {
        return ReadBytes(path.c_str(), offset, count);
    }
    static void WriteAllBytes(const std::string& path, const uint8_t* data, std::size_t length) {
        WriteAllBytes(path.c_str(), data, length);
    }
    static std::string ReadAllText(const std::string& path) { return ReadAllText(path.c_str()); }
    static void WriteAllText(const std::string& path, const char* text) { WriteAllText(path.c_str(), text); }
    static bool IsFileExist(const std::string& path) { return IsFileExist(path.c_str()); }
    static bool IsDirectoryExist(const std::string& path) { return IsDirectoryExist(path.c_str()); }
    static bool IsFileFound(const std::string& path) { return IsFileFound(path.c_str()); }

    // Backslashes become "/" and every run of separators collapses to one; nothing else changes
    // (no "." or ".." resolution, case kept, a leading or trailing separator stays).
    static std::string NormalizePath(const std::string& path);
    // first + "/" + second, normalised; an empty first part gives "/second".
    static std::string CombinePath(const std::string& first, const std::string& second);
    // Byte equality of the normalised paths (case-sensitive).
    static bool ArePathsEqual(const std::string& first, const std::string& second);
};

} // namespace Orvane::CppUtils
