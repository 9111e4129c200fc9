#include "files/OutputFolders.h"

#include "files/EntryFolder.h"
#include "files/PackageFolder.h"

#include <boost/filesystem/operations.hpp>

#include <sys/stat.h>

#include <vector>

namespace fs = boost::filesystem;

namespace Orvane::LibLocker {

fs::path OutputFolders::FirstMissing(const fs::path& folder)
{
    fs::path missing;
    boost::system::error_code error;
    for (fs::path path = folder;
         !path.empty() && fs::symlink_status(path, error).type() == fs::file_not_found; path = path.parent_path())
        missing = path;
    return missing;
}

fs::path OutputFolders::NearestExisting(const fs::path& folder)
{
    const fs::path missing = FirstMissing(folder);
    return missing.empty() ? folder : missing.parent_path();
}

bool OutputFolders::IsMountPoint(const fs::path& folder)
{
    struct stat own {};
    struct stat above {};
    if (::stat(folder.c_str(), &own) != 0 || !S_ISDIR(own.st_mode) || ::stat((folder / "..").c_str(), &above) != 0)
        return false;
    return own.st_dev != above.st_dev;
}

void OutputFolders::Make(const fs::path& folder, const fs::path& outermost)
{
    const fs::path first = FirstMissing(folder);
    if (first.empty())
        return;
    std::vector<std::string> names;
    for (fs::path path = folder; path != first.parent_path(); path = path.parent_path())
        names.insert(names.begin(), path.filename().string());
    try {
        // The user named the path; links on the way to the first existing folder are theirs to follow.
        EntryFolder parent = EntryFolder::OpenThroughLinks(first.parent_path().string());
        for (const std::string& name : names) {
            // The modes the user's file-creation mask gives, as for any folder a program makes.
            parent.MakeFolder(name, 0777);
            EntryFolder made = parent.Sub(name);
            // A new entry survives a power cut only once the folder that holds it is flushed.
            parent.Sync();
            parent = std::move(made);
        }
    } catch (...) {
        // Whatever of the chain was made goes again: none of it was there before.
        for (fs::path path = folder; !outermost.empty() && IsSameOrBelow(outermost.string(), path.string());
             path = path.parent_path()) {
            try {
                EntryFolder::OpenThroughLinks(path.parent_path().string()).RemoveEmptyFolder(path.filename().string());
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

void OutputFolders::RemoveEmpty(const fs::path& folder, const fs::path& outermost, const std::string& outermostId)
{
    if (outermostId.empty() || !IsSameOrBelow(outermost.string(), folder.string()))
        return;
    for (fs::path path = folder; path.has_parent_path() && path != path.parent_path(); path = path.parent_path()) {
        if (path == outermost && IdentityOf(path.string()) != outermostId)
            return;
        // Only an empty folder goes, so that whatever someone else put there meanwhile stays.
        if (!EntryFolder::OpenThroughLinks(path.parent_path().string()).RemoveEmptyFolder(path.filename().string()))
            return;
        if (path == outermost)
            return;
    }
}

std::string OutputFolders::IdentityOf(const std::string& path)
{
    try {
        return EntryFolder::Open(path).Id().Text();
    } catch (const std::exception&) {
        return std::string();
    }
}

} // namespace Orvane::LibLocker
