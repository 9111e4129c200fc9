/*
 * Writes a file under a temporary name beside the target and moves it into place only on Commit.
 * The constructor picks the name and opens the stream with exceptions on bad and fail bits, Close
 * flushes and closes it, and Commit renames it over the target. A PendingFile destroyed without a
 * successful Commit closes and deletes its temporary file, so the target is left as it was.
 */
#include <LibDcp/PendingFile.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <sys/stat.h>

namespace Orvane::LibDcp {

namespace {

// Twelve lowercase hexadecimal digits, each drawn from std::random_device.
std::string _RandomSuffix()
{
    static const char DIGITS[] = "0123456789abcdef";
    std::random_device device;
    std::string suffix;
    for (int i = 0; i < 12; ++i) {
        suffix += DIGITS[device() % 16];
    }
    return suffix;
}

} // namespace

PendingFile::PendingFile(const std::string& targetPath) : _targetPath(targetPath)
{
    _stream.exceptions(std::ios::badbit | std::ios::failbit);
    // A fresh name beside the target, so the rename stays within one file system.
    for (int attempt = 0;; ++attempt) {
        _temporaryPath = targetPath + "." + _RandomSuffix() + ".tmp";
        struct stat info;
        // An lstat failure means nothing at all, not even a dangling link, has the name. At most
        // nine names are tried, and the ninth is used whatever lstat says.
        if (::lstat(_temporaryPath.c_str(), &info) != 0 || attempt >= 8) {
            break;
        }
    }
    _stream.open(_temporaryPath, std::ios::out | std::ios::binary | std::ios::trunc);
}

PendingFile::~PendingFile()
{
    if (_committed) {
        return;
    }
    try {
        if (_stream.is_open()) {
            // Exceptions are switched off first, and anything else is swallowed, so no close
            // failure can escape the destructor.
            _stream.exceptions(std::ios::goodbit);
            _stream.close();
        }
    } catch (...) {
    }
    if (!_temporaryPath.empty()) {
        std::remove(_temporaryPath.c_str());
    }
}

void PendingFile::Close()
{
    if (_stream.is_open()) {
        _stream.flush();
        _stream.close();
    }
}

void PendingFile::Commit()
{
    Close();
    // std::rename replaces the target in one step; errno is copied at once, before strerror or the
    // formatting can change it.
    if (std::rename(_temporaryPath.c_str(), _targetPath.c_str()) != 0) {
        const int error = errno;
        throw CppUtils::IoErrorException(CppUtils::StringUtils::FormatString(
            "Failed to replace %s: %s", _targetPath.c_str(), std::strerror(error)));
    }
    _committed = true;
}

void PendingFile::_ThrowOpenFailure(const char* format, const std::exception& e)
{
    throw CppUtils::IoErrorException(CppUtils::StringUtils::FormatString(format, e.what()));
}

} // namespace Orvane::LibDcp
