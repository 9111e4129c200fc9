#pragma once

#include "files/EntryFolder.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// What an in-place replacement's marker records of the folders and files it moves, and how the repair at the
// next start proves with it which of them are the replacement's own. An entry leaves the package, and a
// private folder is emptied or removed, only on that proof; whatever is not proven stays as it is.
//
// The records are identities that nothing made later can share (EntryFolder::Identity::Record): those of the
// package folder and of the private folders, of the new files as they lie in the work folder and of the
// originals as they lie in the package before anything moves (a rename keeps them). A marker without them (one
// of an earlier version, or one written on a file system that keeps no birth stamps) proves a private folder
// by what it holds instead: this user's real folder under the private name, holding nothing but the files its
// list names, each a regular file, and the folders on the way to them.
class RepairProof {
public:
    // What stands under a private folder's name.
    enum class Finding {
        Missing,  // nothing
        Own,      // the replacement's folder, now held
        Other,    // not the replacement's: another identity than recorded, another owner, or not a real folder
        Unproven, // no identity recorded, and what it holds does not prove it the replacement's: it may hold
                  // the job's files as well as anybody's
    };

    RepairProof() = default;
    // What the marker records for its lists of new files and originals.
    RepairProof(const boost::property_tree::ptree& marker, const std::vector<std::string>& newFiles,
                const std::vector<std::string>& originals);

    // Takes the identities of the new files in the work folder and of the originals in the package, before
    // anything moves.
    void RecordFiles(const EntryFolder& work, const std::vector<std::string>& newFiles, const EntryFolder& source,
                     const std::vector<std::string>& originals);
    // Writes the identities into the marker: the folders' as they are now (null: not made), the files' as
    // recorded.
    void Write(boost::property_tree::ptree& marker, const EntryFolder& source, const EntryFolder* work,
               const EntryFolder* aside) const;

    // Whether the package folder is the one the marker was written for, as far as the marker tells.
    bool IsPackage(const EntryFolder& source) const;
    // What stands under the work folder's name, or the originals' folder's; held when it is the replacement's.
    Finding HoldWork(const EntryFolder& holder, const std::string& name, std::unique_ptr<EntryFolder>& held) const;
    Finding HoldOriginals(const EntryFolder& holder, const std::string& name, std::unique_ptr<EntryFolder>& held) const;

    // Whether the package's entry at the path is the new file the replacement moved in: by its recorded
    // identity, or without one, by the held private folders: the file has left the work folder, and the
    // original of its name (if any) lies in the originals' folder.
    bool IsNewFile(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                   const EntryFolder* aside) const;
    // Whether the package's entry at the path may be a new file that the replacement moved in although that
    // is not proven: no identity is recorded, and the private folders that would tell are not held.
    bool MayBeNewFile(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                      const EntryFolder* aside) const;
    // Whether the entry of the originals' folder at the path is the original moved aside from there.
    bool IsOriginal(const EntryFolder& aside, const std::string& file) const;

private:
    using Records = std::map<std::string, std::string>; // by path below its folder; empty: none recorded

    static Records _ReadRecords(const boost::property_tree::ptree& marker, const char* key,
                                const std::vector<std::string>& list);
    // record: the folder's record; empty: none usable (proof by contents); nothing: the marker says that the
    // folder had not been made, so only an empty folder under its name, which holds nothing to lose, is taken.
    static Finding _Hold(const EntryFolder& holder, const std::string& name, const std::optional<std::string>& record,
                         const Records& listed, std::unique_ptr<EntryFolder>& held);
    // Whether the folder holds nothing but files of the list (each a regular file of its recorded identity,
    // if any) and the folders on the way to them; prefix: the folder's path below the private folder.
    static bool _HoldsOnlyListed(const EntryFolder& folder, const std::string& prefix, const Records& listed);

    std::string _folderText;                 // the package folder as earlier versions recorded it
    std::string _folder;                     // the package folder's record
    std::optional<std::string> _workFolder;  // the work folder's record (see _Hold)
    std::optional<std::string> _asideFolder; // the originals' folder's record
    Records _newFiles;                       // every new file of the list
    Records _originals;                      // every original of the list
};

} // namespace Orvane::LibLocker
