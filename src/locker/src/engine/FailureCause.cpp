#include <LibLocker/FailureCause.h>

#include "files/PackageFolder.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/system/system_error.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ios>
#include <system_error>
#include <utility>
#include <vector>

namespace Orvane::LibLocker {

using CppUtils::OrvaneException;
using CppUtils::StringUtils;

namespace {

namespace fs = std::filesystem;

const char* const _SIGN_IN_AGAIN =
    "the sign-in to Orvane Account has expired or was refused: sign in again, then add the DCP again";

// The errno behind a system error of either library; 0 when the failure is of another kind.
int _ErrorNumber(const std::exception& error)
{
    std::error_code code;
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        code = system->code();
    if (code && (code.category() == std::generic_category() || code.category() == std::system_category()))
        return code.value();
    if (const auto* system = dynamic_cast<const boost::system::system_error*>(&error)) {
        const boost::system::error_code boostCode = system->code();
        if (boostCode && (boostCode.category() == boost::system::generic_category() ||
                          boostCode.category() == boost::system::system_category()))
            return boostCode.value();
    }
    return 0;
}

// The path a file-system error names; empty when it names none.
std::string _ErrorPath(const std::exception& error)
{
    if (const auto* failure = dynamic_cast<const fs::filesystem_error*>(&error))
        return failure->path1().string();
    if (const auto* failure = dynamic_cast<const boost::filesystem::filesystem_error*>(&error))
        return failure->path1().string();
    return std::string();
}

std::string _Info(const std::exception& error, const char* key)
{
    std::string value;
    if (const auto* orvane = dynamic_cast<const OrvaneException*>(&error))
        orvane->GetInfo(key, value);
    return value;
}

// The errors that say a file's device, or the connection to it, is gone: its FUSE daemon ended (ENOTCONN), the
// device unplugged or its medium taken out (ENODEV, ENXIO, ENOMEDIUM), its file system shut down under the
// program (ESHUTDOWN), or the network of a network mount lost (the connection and host errors). An I/O error
// (EIO) or a stale handle (ESTALE) says nothing of it: a failing disk that still answers gives them too.
bool _IsDeviceGone(int number)
{
    switch (number) {
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
#ifdef ENOMEDIUM
    case ENOMEDIUM:
#endif
    case ESHUTDOWN:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETDOWN:
    case ENETUNREACH:
    case ECONNABORTED:
    case ECONNRESET:
        return true;
    default:
        return false;
    }
}

// The errno of a failure known to concern a file: a file-system or stream error of the libraries, or a failure
// of this system's readers, which keep it as a detail. A socket's error (a bare system error) says nothing of a
// drive: 0.
int _FileErrorNumber(const std::exception& error)
{
    if (const auto* orvane = dynamic_cast<const OrvaneException*>(&error))
        return orvane->GetErrorNumber();
    if (dynamic_cast<const fs::filesystem_error*>(&error) ||
        dynamic_cast<const boost::filesystem::filesystem_error*>(&error) ||
        dynamic_cast<const std::ios_base::failure*>(&error))
        return _ErrorNumber(error);
    return 0;
}

// The error of a look at the folder that no cache of the kernel answers; 0 when it answers. A FUSE or network
// drive whose driver or connection is gone still answers stat from the kernel's cache for a while; a forced
// attribute fetch and the volume's statistics ask the file system itself.
int _LookAt(const std::string& folder)
{
    int failed = ENOSYS;
#ifdef __linux__
    struct statx forced {};
    failed = ::statx(AT_FDCWD, folder.c_str(), AT_STATX_FORCE_SYNC, STATX_TYPE, &forced) == 0 ? 0 : errno;
#endif
    // Where no forced fetch can be had, a plain look; the volume's statistics are asked for all the same.
    struct stat plain {};
    if (failed == ENOSYS)
        failed = ::stat(folder.c_str(), &plain) == 0 ? 0 : errno;
    struct statvfs volume {};
    if (failed == 0 && ::statvfs(folder.c_str(), &volume) != 0)
        failed = errno;
    return failed;
}

// Whether the disk that holds the folder has left the system (a USB disk pulled out): a kernel file system
// still answers looks from memory after its disk is gone. Only a volume on a block device of its own tells;
// FUSE, network and memory file systems have none (major number 0), and without sysfs nothing is told.
bool _IsDiskGone(const std::string& folder)
{
#ifdef __linux__
    struct stat status {};
    struct stat devices {};
    if (::stat(folder.c_str(), &status) != 0 || major(status.st_dev) == 0 || ::stat("/sys/dev/block", &devices) != 0)
        return false;
    const std::string device = "/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                               std::to_string(minor(status.st_dev));
    struct stat entry {};
    return ::stat(device.c_str(), &entry) != 0 && errno == ENOENT;
#else
    (void)folder;
    return false;
#endif
}

// Whether the path is one of the program's own entries beside the folder: the hidden entries named after it in
// the folder that holds it (an in-place encryption's marker and work folders). They lie on the folder's drive.
bool _IsOwnEntryBeside(const std::string& folder, const std::string& path)
{
    const boost::filesystem::path own = AbsoluteFolder(folder);
    const boost::filesystem::path holder = own.parent_path();
    const boost::filesystem::path entry = AbsoluteFolder(path);
    if (holder.empty() || entry == holder || !IsSameOrBelow(holder.string(), entry.string()))
        return false;
    const std::string first = entry.lexically_relative(holder).begin()->string();
    const std::string prefix = "." + own.filename().string() + ".";
    return first.compare(0, prefix.size(), prefix) == 0;
}

// Whether the path is one of the program's own entries of the folder: beside it (above), or inside it where an
// in-place encryption works when there is no room beside the folder (".vantel-" names).
bool _IsOwnEntryOf(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.empty())
        return false;
    if (_IsOwnEntryBeside(folder, path))
        return true;
    const boost::filesystem::path own = AbsoluteFolder(folder);
    const boost::filesystem::path entry = AbsoluteFolder(path);
    if (entry == own || !IsSameOrBelow(own.string(), entry.string()))
        return false;
    return entry.lexically_relative(own).begin()->string().rfind(".vantel-", 0) == 0;
}

// What a failure says of the folders of its step: one that cannot be reached because its drive is gone, with the
// system's words, or one that is not there at all; an empty folder when it says nothing of them.
struct _Verdict {
    std::string folder;
    std::string reason;
    bool absent = false;
};

// Whether the step failed because an entry is not there: the system said so, or the failure says it found none.
// Only then may a folder that is not there be why; a failure whose error number says something else (a failing
// disk, a full one) is its own.
bool _FailsForAbsence(const std::exception& error, int number)
{
    if (!_Info(error, "MissingFolder").empty())
        return false; // it already says which folder is not there
    if (number == ENOENT || number == ENOTDIR)
        return true;
    return number == 0 && dynamic_cast<const CppUtils::NotFoundException*>(&error) != nullptr;
}

// The folder that a failure cannot reach because its drive is gone, or that is not there; empty when the failure
// says nothing of it and every folder answers. The error in hand decides first: one that says the device is gone
// names the folder it happened in, or beside (or its own path, in none of them). Otherwise each folder is looked
// at in a way no cache answers, and the disk behind it asked for. A folder that is not there is named only with a
// failure in hand (without one, its path leads to no folder, which is no drive gone).
_Verdict _UnreachableFolder(const std::exception* error, const std::vector<std::string>& candidates)
{
    std::vector<std::string> folders;
    for (const std::string& folder : candidates)
        if (!folder.empty())
            folders.push_back(folder);
    const int number = error ? _FileErrorNumber(*error) : 0;
    if (_IsDeviceGone(number)) {
        const std::string path = _ErrorPath(*error).empty() ? _Info(*error, "FilePath") : _ErrorPath(*error);
        for (const std::string& folder : folders)
            if (!path.empty() && IsSameOrBelow(folder, path))
                return {folder, std::strerror(number)};
        for (const std::string& folder : folders)
            if (!path.empty() && _IsOwnEntryBeside(folder, path))
                return {folder, std::strerror(number)};
        if (!path.empty())
            return {path, std::strerror(number)};
        for (const std::string& folder : folders)
            if (_LookAt(folder) != 0)
                return {folder, std::strerror(number)};
        if (!folders.empty())
            return {folders.front(), std::strerror(number)};
    }
    std::vector<int> looks;
    for (const std::string& folder : folders) {
        looks.push_back(_LookAt(folder));
        const int look = looks.back();
        // The folder itself cannot be examined: whatever the reason, nothing in it can be reached.
        if (_IsDeviceGone(look) || look == EIO || look == ESTALE)
            return {folder, std::strerror(look)};
    }
    // Gone from its path, as a drive's mount point goes with the drive when the desktop takes it away.
    if (error && _FailsForAbsence(*error, number))
        for (std::size_t i = 0; i < folders.size(); ++i)
            if (looks[i] == ENOENT || looks[i] == ENOTDIR)
                return {folders[i], std::strerror(looks[i]), true};
    for (const std::string& folder : folders)
        if (_IsDiskGone(folder))
            return {folder, std::strerror(ENODEV)};
    return {};
}

std::string _DriveGoneText(const std::string& folder, const std::string& reason)
{
    return StringUtils::FormatString("%s cannot be reached (%s): its drive is no longer connected. Connect it again, "
                                     "then add the DCP again",
                                     folder.c_str(), reason.c_str());
}

std::string _VerdictText(const _Verdict& verdict)
{
    if (verdict.folder.empty())
        return std::string();
    if (verdict.absent)
        return StringUtils::FormatString("%s is not there, or its drive is not connected. Connect its drive again, "
                                         "then add the DCP again",
                                         verdict.folder.c_str());
    return _DriveGoneText(verdict.folder, verdict.reason);
}

// The file the failure names, when it is a file that this user may not read: a failure of the package, not
// of the folder written into.
std::string _UnreadableFile(const std::exception& error, const std::string& errorPath)
{
    const std::string path = errorPath.empty() ? _Info(error, "FilePath") : errorPath;
    struct stat status {};
    if (path.empty() || stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return std::string();
    }
    return errno == EACCES || errno == EPERM ? path : std::string();
}

// The nearest folder of the path that exists (the path itself when it does).
fs::path _ExistingFolder(const std::string& path)
{
    std::error_code error;
    fs::path folder = fs::absolute(path, error);
    while (!folder.empty() && !fs::is_directory(folder, error)) {
        if (folder == folder.parent_path())
            break;
        folder = folder.parent_path();
    }
    return folder;
}

bool _IsOnReadOnlyVolume(const std::string& path)
{
    struct statvfs volume {};
    const fs::path folder = _ExistingFolder(path);
    return !folder.empty() && statvfs(folder.c_str(), &volume) == 0 && (volume.f_flag & ST_RDONLY) != 0;
}

std::string _FormatSize(std::uint64_t bytes, bool roundUp)
{
    static const char* const units[] = {"bytes", "KB", "MB", "GB", "TB"};
    int unit = 0;
    double value = static_cast<double>(bytes);
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    if (unit == 0)
        return StringUtils::FormatString("%llu bytes", static_cast<unsigned long long>(bytes));
    // One decimal; a shortfall is rounded up, so that freeing that much is enough.
    const double tenths = roundUp ? std::ceil(value * 10.0 - 1e-9) : std::round(value * 10.0);
    return StringUtils::FormatString("%.1f %s", tenths / 10.0, units[unit]);
}

// The file a re-wrap failed on: the named detail, else the "Failed to wrap <file> of <DCP>" message.
std::string _WrappedFile(const std::exception& error)
{
    std::string file = _Info(error, "MxfFileName");
    if (!file.empty())
        return file;
    const std::string message = error.what();
    const std::string prefix = "Failed to wrap ";
    const std::size_t of = message.find(" of ");
    if (message.rfind(prefix, 0) == 0 && of != std::string::npos && of > prefix.size())
        return message.substr(prefix.size(), of - prefix.size());
    return std::string();
}

// A document of the package by its path in the package folder, when the failure names both.
std::string _PackagePath(const std::exception& error, const std::string& path)
{
    const fs::path folder = fs::path(_Info(error, "SourceFolderName")).lexically_normal();
    const fs::path relative = fs::path(path).lexically_normal().lexically_relative(folder);
    if (folder.empty() || relative.empty() || *relative.begin() == "..")
        return path;
    return relative.string();
}

std::string _Describe(const std::exception& error, const std::string& writeFolder, std::uint64_t requiredBytes,
                      const std::string& readFolder)
{
    const std::string message = error.what();
    // The encrypter keeps the system's own words of a failed write as a detail.
    const std::string all = message + "\n" + _Info(error, "Detail");
    int number = _ErrorNumber(error);
    if (number == 0)
        number = _FileErrorNumber(error);
    const std::string errorPath = _ErrorPath(error);
    const std::string folder = !errorPath.empty() ? errorPath : writeFolder;

    // A drive gone under the work, or a folder gone from its path: whatever the step itself said ("Reading frame
    // failed", a document not found), the folder it lost.
    const std::string lost = _VerdictText(
        readFolder.empty() && writeFolder.empty()
            ? _UnreachableFolder(&error, {_Info(error, "SourceFolderName")})
            : _UnreachableFolder(&error, {readFolder, writeFolder}));
    if (!lost.empty())
        return lost;

    const std::string required = _Info(error, "RequiredBytes");
    const std::string available = _Info(error, "AvailableBytes");
    if (!required.empty() && !available.empty()) {
        const std::uint64_t needed = std::stoull(required);
        const std::uint64_t free = std::stoull(available);
        return StringUtils::FormatString("not enough free space: free %s on %s (encrypting needs %s there, %s are free)",
                                         _FormatSize(needed > free ? needed - free : 0, true).c_str(),
                                         FailureCause::VolumeOf(writeFolder).c_str(),
                                         _FormatSize(needed, false).c_str(), _FormatSize(free, false).c_str());
    }
    if (number == ENOSPC || all.find("No space left on device") != std::string::npos) {
        if (folder.empty())
            return "the disk is full: free space on it and try again";
        const std::string volume = FailureCause::VolumeOf(writeFolder.empty() ? folder : writeFolder);
        if (requiredBytes != 0)
            return StringUtils::FormatString("the disk is full: free space on %s (encrypting needs about %s there)",
                                             volume.c_str(), _FormatSize(requiredBytes, false).c_str());
        return StringUtils::FormatString("the disk is full: free space on %s", volume.c_str());
    }
    if (number == EROFS || all.find("Read-only file system") != std::string::npos ||
        (!writeFolder.empty() && _IsOnReadOnlyVolume(writeFolder)))
        return StringUtils::FormatString("%s is on a read-only disk: choose a folder on a writable disk",
                                         (folder.empty() ? std::string("the folder") : folder).c_str());
    if (number == EACCES || number == EPERM || all.find("Permission denied") != std::string::npos ||
        all.find("Operation not permitted") != std::string::npos) {
        const std::string unreadable = _UnreadableFile(error, errorPath);
        if (writeFolder.empty() || !unreadable.empty())
            return StringUtils::FormatString(
                "permission denied for %s: give this user access to the DCP's files",
                (!unreadable.empty() ? unreadable : folder.empty() ? std::string("a file of the DCP") : folder).c_str());
        return StringUtils::FormatString("%s cannot be written (permission denied): choose a folder this user may "
                                         "write to",
                                         folder.c_str());
    }
    if (boost::algorithm::icontains(all, "unauthorized") || boost::algorithm::icontains(all, "refresh token") ||
        boost::algorithm::icontains(all, "not signed in"))
        return _SIGN_IN_AGAIN;
    if (all.find("Frame buffer too small") != std::string::npos) {
        const std::string file = _WrappedFile(error);
        return StringUtils::FormatString(
            "a frame of %s is larger than a DCP frame may be: export the DCP again within the DCI bit-rate limit",
            (file.empty() ? std::string("a track file") : "\"" + file + "\"").c_str());
    }
    if (all.find("unable to fetch interop subtitle information") != std::string::npos)
        return "a file of this Interop DCP is in its ASSETMAP but in none of its packing lists: the DCP is "
               "incomplete; export it again";
    const std::string file = _WrappedFile(error);
    // A write of an in-place encryption into its own work folder, which goes with the stage: the user knows the
    // package, and the file being encrypted.
    const std::string failedPath = !errorPath.empty() ? errorPath : _Info(error, "FilePath");
    if (number != 0 && _IsOwnEntryOf(readFolder, failedPath)) {
        const std::string words = std::strerror(number);
        if (!file.empty())
            return StringUtils::FormatString("\"%s\" could not be encrypted: Unable to write into %s: %s", file.c_str(),
                                             readFolder.c_str(), words.c_str());
        return StringUtils::FormatString("Unable to write into %s: %s", readFolder.c_str(), words.c_str());
    }
    if (!file.empty()) {
        // A read or write of the re-wrap that the system refused: the package's file it read, or the folder it
        // wrote into, in the system's words.
        const std::string path = _Info(error, "FilePath");
        const std::string words = number != 0 ? std::strerror(number) : "";
        if (number != 0 && !path.empty() && !readFolder.empty() && IsSameOrBelow(readFolder, path))
            return StringUtils::FormatString("\"%s\" could not be encrypted: Unable to read %s: %s", file.c_str(),
                                             path.c_str(), words.c_str());
        if (number != 0 && !path.empty() && !writeFolder.empty())
            return StringUtils::FormatString("\"%s\" could not be encrypted: Unable to write into %s: %s", file.c_str(),
                                             writeFolder.c_str(), words.c_str());
        const std::size_t colon = message.find(": ");
        const std::string step = colon == std::string::npos ? message : message.substr(colon + 2);
        if (number != 0 && step.find(words) == std::string::npos)
            return StringUtils::FormatString("\"%s\" could not be encrypted: %s (%s)", file.c_str(), step.c_str(),
                                             words.c_str());
        return StringUtils::FormatString("\"%s\" could not be encrypted: %s", file.c_str(), step.c_str());
    }
    // A CPL refused as it is names itself and what it holds.
    if (!_Info(error, "CplFileName").empty())
        return message;
    // A document whose contents could not be read: which element, of which file.
    const std::string element = _Info(error, "ElementName");
    const std::string path = _Info(error, "FilePath");
    if (!element.empty()) {
        return path.empty() ? StringUtils::FormatString("%s in %s", message.c_str(), element.c_str())
                            : StringUtils::FormatString("%s in %s of %s", message.c_str(), element.c_str(),
                                                        _PackagePath(error, path).c_str());
    }
    // A document of a package that could not be read at all (its schema, its signature, its file).
    if (!path.empty() && !_Info(error, "SourceFolderName").empty())
        return StringUtils::FormatString("\"%s\" could not be read: %s", _PackagePath(error, path).c_str(),
                                         message.c_str());
    return message;
}

} // namespace

std::string FailureCause::Describe(const std::exception& error, const std::string& writeFolder,
                                   std::uint64_t requiredBytes, const std::string& readFolder)
{
    try {
        return _Describe(error, writeFolder, requiredBytes, readFolder);
    } catch (const std::exception&) {
        return error.what();
    }
}

std::string FailureCause::Unreachable(const std::string& folder)
{
    return _VerdictText(_UnreachableFolder(nullptr, {folder}));
}

std::string FailureCause::Unreachable(const std::string& folder, const std::exception& error)
{
    return _VerdictText(_UnreachableFolder(&error, {folder}));
}

int FailureCause::LookAt(const std::string& folder) { return _LookAt(folder); }

std::string FailureCause::VolumeOf(const std::string& path)
{
    fs::path folder = _ExistingFolder(path);
    struct stat own {};
    if (folder.empty() || stat(folder.c_str(), &own) != 0)
        return path;
    std::error_code error;
    folder = fs::weakly_canonical(folder, error);
    // Up to the last folder on the same device.
    while (folder.has_parent_path() && folder != folder.parent_path()) {
        struct stat parent {};
        if (stat(folder.parent_path().c_str(), &parent) != 0 || parent.st_dev != own.st_dev)
            break;
        folder = folder.parent_path();
    }
    return folder.string();
}

std::string FailureCause::FormatSize(std::uint64_t bytes)
{
    return _FormatSize(bytes, false);
}

} // namespace Orvane::LibLocker
