/*
 * Reads and writes whole or partial files through StreamUtils, and checks and normalises paths.
 * Each read or write opens its own stream through _OpenForReading or _OpenForWriting. These throw
 * std::ios_base::failure carrying the OS error code when opening fails, and otherwise turn on
 * stream exceptions, so every later I/O failure inside StreamUtils throws too. The path functions
 * work on text alone and never touch the file system.
 */
#include "CppUtils/FileSystemUtils.h"

#include "CppUtils/OrvaneException.h"
#include "CppUtils/StreamUtils.h"
#include "ContractCheck.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace Orvane::CppUtils {

namespace {

// The failure appends the system's words of its code to the message itself.
[[noreturn]] void _ThrowOpenFailure(const char* what, const char* path, int errorCode) {
    std::string message = std::string("Unable to open file \"") + path + "\" for " + what;
    // The generic-category code lets callers test code(), for example against
    // std::errc::no_such_file_or_directory.
    throw std::ios_base::failure(message, std::error_code(errorCode, std::generic_category()));
}

// Opens a file for binary reading with stream exceptions on. A folder opens as a stream on Linux
// and reports nonsense sizes, so it is refused like any file that cannot be opened.
void _OpenForReading(std::ifstream& stream, const char* path) {
    ORVANE_CHECK_CONTRACT(path != nullptr);
    struct stat info;
    // A failing stat is not treated as an error here; the open below reports the actual cause.
    if (::stat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        _ThrowOpenFailure("reading", path, EISDIR);
    }
    // errno is cleared so a leftover value from an earlier call is not reported. If open sets
    // none, EIO is reported instead.
    errno = 0;
    stream.open(path, std::ios_base::in | std::ios_base::binary);
    if (!stream.is_open()) {
        _ThrowOpenFailure("reading", path, errno != 0 ? errno : EIO);
    }
    // Exceptions are enabled only after a successful open, so an open failure is reported by the
    // descriptive message above rather than by a bare stream exception.
    stream.exceptions(std::ios_base::failbit | std::ios_base::badbit);
}

void _OpenForWriting(std::ofstream& stream, const char* path) {
    ORVANE_CHECK_CONTRACT(path != nullptr);
    errno = 0;
    // trunc discards any existing content; a missing file is created.
    stream.open(path, std::ios_base::out | std::ios_base::trunc | std::ios_base::binary);
    if (!stream.is_open()) {
        _ThrowOpenFailure("writing", path, errno != 0 ? errno : EIO);
    }
    stream.exceptions(std::ios_base::failbit | std::ios_base::badbit);
}

bool _IsSeparator(char c) {
    return c == '/' || c == '\\';
}

} // namespace

int64_t FileSystemUtils::GetSize(const char* path) {
    std::ifstream stream;
    _OpenForReading(stream, path);
    return StreamUtils::GetSize(stream);
}

std::vector<uint8_t> FileSystemUtils::ReadAllBytes(const char* path) {
    std::ifstream stream;
    _OpenForReading(stream, path);
    return StreamUtils::ReadAllBytes(stream);
}

std::vector<uint8_t> FileSystemUtils::ReadBytes(const char* path, uint64_t offset, uint64_t count) {
    std::ifstream stream;
    _OpenForReading(stream, path);
    return StreamUtils::ReadBytes(stream, offset, count);
}

void FileSystemUtils::WriteAllBytes(const char* path, const uint8_t* data, std::size_t length) {
    // Null data is accepted only with zero length, which leaves an empty file.
    ORVANE_CHECK_CONTRACT(data != nullptr || length == 0);
    std::ofstream stream;
    _OpenForWriting(stream, path);
    StreamUtils::WriteAllBytes(stream, data, length);
    // Closing flushes; a failure there (disk full) must not pass silently in the destructor.
    stream.close();
}

std::string FileSystemUtils::ReadAllText(const char* path) {
    std::ifstream stream;
    _OpenForReading(stream, path);
    return StreamUtils::ReadAllText(stream);
}

void FileSystemUtils::WriteAllText(const char* path, const char* text) {
    ORVANE_CHECK_CONTRACT(text != nullptr);
    std::ofstream stream;
    _OpenForWriting(stream, path);
    StreamUtils::WriteAllText(stream, text);
    stream.close();
}

// Never throws. A null path or any stat failure gives false, and folders and other non-regular
// files also give false.
bool FileSystemUtils::IsFileExist(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// Unlike IsFileExist, this separates "not there" from other failures. ENOENT, or a path component
// that is not a folder (ENOTDIR), gives false; permission errors and the like throw
// IoErrorException with the path and errno.
bool FileSystemUtils::IsFileFound(const char* path) {
    ORVANE_CHECK_CONTRACT(path != nullptr);
    struct stat info;
    if (::stat(path, &info) == 0) {
        return S_ISREG(info.st_mode);
    }
    // errno is saved at once because building the message below may change it.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
        return false;
    }
    IoErrorException failure(std::string("Unable to examine ") + path + ": " + std::strerror(error));
    failure.SetInfo("FilePath", path);
    failure.SetErrorNumber(error);
    throw failure;
}

bool FileSystemUtils::IsDirectoryExist(const char* path) {
    struct stat info;
    return path != nullptr && ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

// Both slash kinds become PATH_SEPARATOR, and runs of separators collapse into one. With '/' as
// separator, "a\//b" becomes "a/b" and "a/" stays "a/". Dots, case and links are left as they are.
std::string FileSystemUtils::NormalizePath(const std::string& path) {
    std::string result;
    result.reserve(path.size());
    for (char c : path) {
        if (_IsSeparator(c)) {
            if (!result.empty() && result.back() == PATH_SEPARATOR) {
                continue;
            }
            result += PATH_SEPARATOR;
        } else {
            result += c;
        }
    }
    return result;
}

std::string FileSystemUtils::CombinePath(const std::string& first, const std::string& second) {
    std::string combined = first;
    // A separator is added only when first does not already end in one, so ("a/", "/b") gives
    // "a/b" after normalising. An empty first yields a leading separator: ("", "x") gives "/x".
    if (combined.empty() || !_IsSeparator(combined.back())) {
        combined += PATH_SEPARATOR;
    }
    combined += second;
    return NormalizePath(combined);
}

bool FileSystemUtils::ArePathsEqual(const std::string& first, const std::string& second) {
    // Compares text only, so "a/./b" and "a/b" are unequal.
    return NormalizePath(first) == NormalizePath(second);
}

} // namespace Orvane::CppUtils
