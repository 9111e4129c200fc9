#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace Orvane::LibLocker {

// The folders made on the way to an output folder that did not exist: each made below the folder that holds it
// and flushed there, so that a folder reported as holding a finished package survives a power cut, and removed
// again only while it is empty and, the outermost, still the folder that was made.
class OutputFolders {
public:
    // The outermost folder that Make would make for the folder; empty when the folder exists.
    static boost::filesystem::path FirstMissing(const boost::filesystem::path& folder);
    // The folder when it exists, else the existing folder that Make would make the missing ones in.
    static boost::filesystem::path NearestExisting(const boost::filesystem::path& folder);
    // Whether the folder is the root of a volume mounted on another one's folder (a drive's mount point); false
    // for the system's root and for what cannot be looked at.
    static bool IsMountPoint(const boost::filesystem::path& folder);
    // Makes the folder with every missing parent, and flushes each folder that received a new entry: the
    // first existing ancestor and every folder made on the way. Should a step fail, the empty folders from the
    // folder up to `outermost` (the folders the caller counts as made; nothing when empty) are removed and the
    // failure is thrown.
    static void Make(const boost::filesystem::path& folder, const boost::filesystem::path& outermost);
    // Removes the empty folders from the folder up to the outermost, and the outermost only while it is the
    // folder of that identity (EntryFolder::Identity::Text); stops at the first that stays. A failure to
    // remove one is thrown.
    static void RemoveEmpty(const boost::filesystem::path& folder, const boost::filesystem::path& outermost,
                            const std::string& outermostId);
    // The identity (EntryFolder::Identity::Text) of the folder at the path, its last part not followed; empty
    // when it is not a folder.
    static std::string IdentityOf(const std::string& path);
};

} // namespace Orvane::LibLocker
