#include "support/FuseMirror.h"

#include <TestPaths.h>

#include <sys/stat.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace Orvane::Test {

FuseMirror::FuseMirror(const std::string& folder, const std::string& mountPoint) : _mountPoint(mountPoint)
{
    if (RunCommand("command -v bindfs >/dev/null") != 0) {
        _unavailable = "bindfs is not installed";
        return;
    }
    fs::create_directories(mountPoint);
    std::string output;
    if (RunCommand("bindfs " + ShellQuote(folder) + " " + ShellQuote(mountPoint), &output) != 0) {
        _unavailable = "no FUSE file system can be mounted here: " + output;
        return;
    }
    _mounted = true;
    struct stat own {};
    struct stat mirrored {};
    if (::stat(folder.c_str(), &own) != 0 || ::stat(mountPoint.c_str(), &mirrored) != 0 ||
        own.st_dev == mirrored.st_dev)
        _unavailable = "the view of " + folder + " does not have a device number of its own";
}

FuseMirror::~FuseMirror()
{
    if (_mounted && RunCommand("fusermount -u " + ShellQuote(_mountPoint) + " 2>/dev/null") != 0)
        RunCommand("umount -l " + ShellQuote(_mountPoint));
}

} // namespace Orvane::Test
