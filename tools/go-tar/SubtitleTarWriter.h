#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace Orvane::GoTar {

// A failure with a message for standard error.
struct TarError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ListEntry {
    std::string path;    // relative to the package folder, "/" separated
    std::string assetId; // as the list names it
};

// Reads the list file: one "path,asset id" per line, line feed ended.
std::vector<ListEntry> ReadFileList(const std::string& listPath);

// Writes the entries, in list order, into a tar at tarPath. Every entry must be a regular file inside
// baseDir (no absolute path, no "..", no symlink leading out). The archive is byte-for-byte the same for
// the same files: fixed time stamps, owner and mode. A partial archive is removed on failure.
void WriteSubtitleTar(const std::string& baseDir, const std::vector<ListEntry>& entries, const std::string& tarPath);

} // namespace Orvane::GoTar
