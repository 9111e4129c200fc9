#pragma once

#include "files/EntryFolder.h"

#include <boost/property_tree/ptree_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// What an in-place replacement's marker records of the folders and files it moves, and how the repair at the
// next start proves with it which of them are the replacement's own. Only a removal needs that proof: a file
// leaves the package into nothing, and a private folder is removed with what it holds, only when every file
// is proven; whatever is not proven stays as it is.
//
// A folder is proven by its identity (EntryFolder::Identity::Stamped), which nothing made later shares. The work folder
// and the originals' folder are also proven by their marks: each an empty file of this user's under a random name that
// only the marker records (the marker and the private folders are this user's alone), so that the replacement's own
// folders are known where their identities cannot be compared: a file system that keeps no birth stamps, or another
// file system's view of the folder (a FUSE mount, a network mount), which has numbers of its own. A folder of this
// user's under a private name that holds nothing but its mark, if that, holds nothing to lose and is taken for the
// replacement's, whatever its identity. The package folder gets a mark of its own as the commit begins, before anything
// of it moves, until all the new files are in: a folder at the package's path that lacks it meanwhile is not the
// package the commit touched, whatever its numbers (which a file system without birth stamps gives anew at each mount,
// or to the next folder made). A marker without an identity or a mark for a private folder (an earlier version's)
// proves a private folder only by what it holds: this user's real folder under the private name, holding nothing but
// the files its list names. Identities are compared without their device numbers, which change when a volume is
// attached again.
//
// A file is proven by its bytes: by the identity recorded as it lay in the work folder (the new files) or in
// the package (the originals) together with its size and modification time then, so that a file rewritten in
// place since is not taken for it; or else by its size and SHA-1 hash. The marker records those of every file
// (taken from the packing lists that state them, or read), so that any file system proves them. A marker of
// the previous format records neither: the sizes and hashes are then taken from the packing lists found where
// the new files and the originals lie, each believed only when it differs from every packing list on the other
// side (a copy of the source is no proof of the new package).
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

    // Takes the identities, sizes, modification times and hashes of the new files in the work folder and of the
    // originals in the package, before anything moves. The hashes of the files that a packing list of their
    // package states come from it; the others are read.
    void RecordFiles(const EntryFolder& work, const std::vector<std::string>& newFiles, const EntryFolder& source,
                     const std::vector<std::string>& originals);
    // Writes the records into the marker: the folders' identities as they are now (null: not made), the files'
    // as recorded.
    void Write(boost::property_tree::ptree& marker, const EntryFolder& source, const EntryFolder* work,
               const EntryFolder* aside) const;

    // Whether the package folder is the one the marker was written for, as far as the marker tells: by its mark
    // where the marker records one, else by its identity.
    bool IsPackage(const EntryFolder& source) const;
    // Whether the marker names a mark of the package folder (the commit had begun when it was written).
    bool RecordsPackageMark() const { return !_packageMark.empty(); }
    // Chooses the name of the package folder's mark, which Write records from then on; MarkPackage puts the mark
    // into the package, RemovePackageMark takes it out again.
    void ChoosePackageMark();
    void MarkPackage(const EntryFolder& source) const;
    void RemovePackageMark(const EntryFolder& source) const;
    // Whether the regular file at the path below the folder is a place that a move on a file system that
    // cannot refuse to replace took and did not fill: an empty file of this user's where the file of that path
    // that the marker records holds bytes. It holds nothing to lose.
    bool IsPlaceholder(const EntryFolder& folder, const std::string& file) const;
    // What stands under the work folder's name, or the originals' folder's; held when it is the replacement's.
    Finding HoldWork(const EntryFolder& holder, const std::string& name, std::unique_ptr<EntryFolder>& held) const;
    Finding HoldOriginals(const EntryFolder& holder, const std::string& name, std::unique_ptr<EntryFolder>& held) const;
    // Whether the held work folder, or the originals' folder, is the one made for the replacement by its recorded
    // identity or its mark (not only by what it holds).
    bool IsWorkFolderOwn(const EntryFolder& work) const;
    bool IsOriginalsFolderOwn(const EntryFolder& aside) const;
    // The entries of the folder that stand for its mark: what a removal of the folder takes last.
    std::vector<std::string> MarksIn(const EntryFolder& folder) const;
    // Chooses the name of the work folder's mark, which Write records from then on, before the folder is made;
    // MarkWork puts the mark into the folder just made.
    void ChooseWorkMark();
    void MarkWork(const EntryFolder& work) const;
    // The same for the originals' folder: its mark is named in the marker that first records the folder, and put
    // into it before anything moves.
    void ChooseOriginalsMark();
    void MarkOriginals(const EntryFolder& aside) const;
    // The name of the work folder's mark (a file of no package); empty when the marker records none.
    const std::string& WorkMark() const { return _workMark; }

    // A marker of the previous format: the sizes and hashes of the files from the packing lists found in the
    // held private folders and the package.
    void TakeContentsFromPackingLists(const EntryFolder& source, const EntryFolder* work, const EntryFolder* aside);

    // Whether the regular file at the path below the folder is the new file of that path, as the replacement
    // wrote it (or, for IsOriginal, the original as it was).
    bool IsNewFile(const EntryFolder& folder, const std::string& file) const;
    bool IsOriginal(const EntryFolder& folder, const std::string& file) const;
    // A marker of the previous format: whether the file of the originals' folder is as a packing list of the
    // source found there or in the package states it, believed or not. Enough to move it back into the
    // package, which loses nothing; never to remove it.
    bool IsStatedInOriginalsFolder(const EntryFolder& aside, const std::string& file) const;
    // A marker of the previous format, once the originals' folder is gone: the first of the files that the
    // package does not hold as its own packing lists state them (a file they state with another size or hash,
    // or one that is neither stated nor one of the package's documents); empty when there is none.
    std::string FileNotAsListed(const EntryFolder& source, const std::vector<std::string>& files) const;
    // Whether the marker records the files' sizes and hashes (not of the previous format).
    bool RecordsContents() const { return _recordsContents; }
    // Whether everything below the folder is a proven new file (original), or a folder on the way to one (the
    // work folder's mark aside).
    bool HoldsOnlyNewFiles(const EntryFolder& folder) const;
    bool HoldsOnlyOriginals(const EntryFolder& folder) const;
    // Whether the package's entry at the path stands where the commit would have put the new file: the new file
    // has left the held work folder, and the original of its name (if any) lies in the held originals' folder.
    // A move out of the package into the work folder is decided on this; it proves nothing about the bytes.
    bool StandsWhereMovedIn(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                            const EntryFolder* aside) const;

private:
    // What is recorded of one list's files, by path below its folder; an empty text: none recorded.
    struct _Records {
        std::map<std::string, std::string> identities; // every file of the list
        std::map<std::string, std::string> stamps;
        std::map<std::string, std::string> contents;
        // Previous format: the sizes and hashes that believed packing lists state, at any path.
        std::set<std::string> listedContents;
    };

    static _Records _ReadRecords(const boost::property_tree::ptree& marker, const char* key,
                                 const std::vector<std::string>& list);
    static void _Record(_Records& records, const EntryFolder& folder, const std::vector<std::string>& files);
    static void _WriteRecords(boost::property_tree::ptree& identities, boost::property_tree::ptree& stamps,
                              boost::property_tree::ptree& contents, const char* key, const _Records& records);
    static bool _IsProven(const _Records& records, const EntryFolder& folder, const std::string& file);
    // prefix: the path below the top folder of the folder to look through, with a final "/"; empty: the top.
    // mark: a name of the top folder that is passed over.
    static bool _HoldsOnlyProven(const _Records& records, const EntryFolder& top, const std::string& prefix,
                                 const std::string& mark);
    // record: the folder's record; empty: none usable (proof by the mark, else by contents); nothing: the marker
    // says that the folder had not been made, so only an empty folder under its name (but for its mark), which
    // holds nothing to lose, is taken.
    static Finding _Hold(const EntryFolder& holder, const std::string& name, const std::optional<std::string>& record,
                         const _Records& listed, const std::string& mark, std::unique_ptr<EntryFolder>& held);
    // The entries of the folder that stand for the mark of that name: the mark, and the temporary file of a
    // write of it that was cut short, each where it is an empty regular file of this user's.
    static std::vector<std::string> _MarkEntries(const EntryFolder& folder, const std::string& mark);
    // Whether the folder holds the mark of that name (either entry).
    static bool _HoldsMark(const EntryFolder& folder, const std::string& mark);
    // Whether the folder is the one of that record (nothing, or empty: none) by its identity, or holds the mark.
    static bool _IsOwn(const EntryFolder& folder, const std::optional<std::string>& record, const std::string& mark);
    // Whether the folder holds nothing but the mark of that name (or nothing at all).
    static bool _HoldsOnlyMark(const EntryFolder& folder, const std::string& mark);
    // Whether a folder's record now and the one the marker keeps can tell whether it is the same folder: both
    // carry a birth stamp, and on the same device.
    static bool _IsComparable(const std::string& now, const std::string& recorded);
    // Whether the folder holds nothing but files of the list (each a regular file of its recorded identity,
    // if any) and the folders on the way to them; prefix: the folder's path below the private folder.
    static bool _HoldsOnlyListed(const EntryFolder& folder, const std::string& prefix, const _Records& listed);

    std::string _folderText;                 // the package folder as earlier versions recorded it
    std::string _folder;                     // the package folder's record
    std::optional<std::string> _workFolder;  // the work folder's record (see _Hold)
    std::optional<std::string> _asideFolder; // the originals' folder's record
    bool _recordsContents = false;           // the marker has the files' sizes and hashes
    std::string _workMark;                   // the name of the work folder's mark; empty: none
    std::string _asideMark;                  // the name of the originals' folder's mark; empty: none
    std::string _packageMark;                // the name of the package folder's mark; empty: none
    _Records _newFiles;                      // every new file of the list
    _Records _originals;                     // every original of the list
    _Records _statedInAside;                 // the originals as every packing list of the source found states them
};

} // namespace Orvane::LibLocker
