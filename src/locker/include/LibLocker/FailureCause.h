#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace Orvane::LibLocker {

// The cause of a failed stage or of a refused package in words a user can act on. Causes it does
// not know are given as they are.
class FailureCause {
public:
    // writeFolder: the folder the failing step wrote into (empty when it only read); requiredBytes:
    // the room that step needed there, 0 when unknown; readFolder: the package folder it read from. A folder of
    // the step whose drive is gone, or that is not there, is named first.
    static std::string Describe(const std::exception& error, const std::string& writeFolder = "",
                                std::uint64_t requiredBytes = 0, const std::string& readFolder = "");
    // The words that tell that the folder cannot be reached because its drive is gone (unplugged, its FUSE
    // daemon ended, its network mount lost); empty when it can be reached, or is missing for another reason.
    // The folder is looked at in a way that no cache of the kernel answers.
    static std::string Unreachable(const std::string& folder);
    // The same for a failure in hand of a step that read the folder: an error that says the device is gone
    // decides it, whatever a look at the folder says; otherwise the folder is looked at, and one that is not there
    // (its drive's mount point taken away with the drive) is told as such, unless the error says something else.
    static std::string Unreachable(const std::string& folder, const std::exception& error);
    // The system's error number of a look at the folder that no cache of the kernel answers; 0 when it answers.
    static int LookAt(const std::string& folder);
    // The mount point of the volume that holds the path (or its nearest existing parent).
    static std::string VolumeOf(const std::string& path);
    // Binary units with one decimal: "512 KB", "1.5 MB", "2.3 GB".
    static std::string FormatSize(std::uint64_t bytes);
};

} // namespace Orvane::LibLocker
