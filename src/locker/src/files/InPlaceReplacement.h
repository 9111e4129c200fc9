#pragma once

#include "files/RepairProof.h"
#include "files/ReplacementLock.h"

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <log4cplus/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

// Replaces a package folder's files by an encrypted package without ever losing or mixing the source.
//
// The encrypted package is written into a private work folder on the source's file system. Commit then moves
// the source files that the new package replaces into a second private folder, moves the new files in
// (nested paths included) and records that the replacement is done; Finish deletes the originals. Any
// failure before that point moves everything back. A marker file records each phase, so that Recover (at
// the next start) undoes an interrupted replacement, or finishes one that was already complete.
//
// The private entries lie beside "<parent>/<name>": "<parent>/.<name>.vantel-encrypted" (work),
// "<parent>/.<name>.vantel-original" (the originals while they are replaced) and
// "<parent>/.<name>.vantel-replace" (the marker), with "<parent>/.<name>.vantel-lock" (ReplacementLock) held
// while the replacement runs. When there is no room beside the folder (it is the root of its volume, or its
// parent cannot be written) they lie inside it instead, as ".vantel-encrypted", ".vantel-original",
// ".vantel-replace" and ".vantel-lock".
//
// The marker names the job and a random token that the job's saved entry holds too; Recover acts only on a
// marker that names both. A replacement holds its lock from before its first marker is written until its
// marker is gone, and every repair takes the lock before it reads the marker: a replacement that still runs is
// never repaired, whichever program of this user runs it. A marker lies beside (or
// inside) its package: a repair acts on the package where the marker is now, whatever path or device number
// the volume has been given since. Every move and removal works on entries and never through a symbolic link,
// never replaces what holds its target, and stays inside the package and its two private folders.
//
// The private folders lie in a folder that others may be able to rename entries of (a shared folder without
// the sticky bit). Each is held from the moment it is made, and the marker records its identity, so that
// everything moved back or removed goes through that very folder: a folder that someone put under a private
// name is never emptied, removed or taken from, but left as it is.
//
// A repair after a crash (InPlaceRepair.cpp) acts only on what it proves the replacement's own (RepairProof):
// whatever became of the private folders, an entry leaves the package only when it is a file the replacement
// moved in, and an original that never went aside stays. What it cannot prove it leaves, and says where the
// originals are and what the user may remove. The commit marks the package folder before anything of it moves,
// so that a repair knows the package by what it holds, where the file system numbers folders anew at each mount
// or keeps no birth stamps, and leaves any other folder at its path as it is; a repair of a replacement that
// was still encrypting needs no such proof, as the package was never touched. Where renames cannot refuse to
// replace, a move first takes its place with an empty file: a repair removes such places of interrupted moves,
// and never takes one for an original or a user's file. A folder that a repair makes to keep a file in is
// written into by nothing else, so no place is taken there; one that an interrupted repair left empty goes.
//
// The package folder (never a link) and the folder that holds the private entries are opened once, by
// Prepare or Recover, and every later step works through them: a package folder renamed, or replaced by a
// link or another folder meanwhile, is noticed before anything moves (Commit fails; Recover leaves the
// marker for a later repair), and nothing of another folder is ever moved. Every file and folder that a
// step changes is flushed to the disk before the marker records the next phase, so that a power cut never
// leaves the originals deleted before the new package is on the disk.
class InPlaceReplacement {
public:
    // The source could not be put back after a failed replacement; the message says where its files are.
    ORVANE_DECLARE_EXCEPTION(SourceNotRestoredException);
    // The replacement cannot begin; the message says why. Nothing was changed.
    ORVANE_DECLARE_EXCEPTION(NotPossibleException);
    // A repair cannot act while the folder that holds the replacement's entries cannot be written (a drive
    // write-protected or remounted read-only): nothing was changed. The message says what the replacement left,
    // where the originals are and what to do.
    ORVANE_DECLARE_EXCEPTION(NotWritableException);
    // A repair put the package in order (the source back, or the encrypted package finished), but a private
    // folder held files it cannot prove the replacement's: the folder was left, under a name of its own that
    // the message gives, and the package is free again.
    class FoldersKeptException : public CppUtils::OrvaneException {
    public:
        struct Folder {
            std::string path;     // where it is now
            std::uint64_t bytes;  // what its files hold
        };
        FoldersKeptException(const std::string& message, std::vector<Folder> folders);
        const std::vector<Folder>& Folders() const { return _folders; }

    private:
        std::vector<Folder> _folders;
    };

    // What a marker says of the replacement it records.
    struct MarkerRecord {
        std::string path; // the marker itself
        CppUtils::Uuid jobId;
        std::string token;
        bool replaced = false; // the new files had all come in
        // The package folder it was written for (EntryFolder::Identity::Stamped); empty where that folder had no
        // birth stamp, or the marker is of an earlier version.
        std::string packageIdentity;
    };

    enum class Recovery {
        None,     // no marker
        Undone,   // an interrupted replacement was undone: the source is as it was
        Finished, // a completed replacement was finished: the originals are gone
        Replaced, // a completed replacement was left as it is until FinishCompleted is asked for
        Foreign,  // a marker not written for this job was left alone
        Deferred, // the job's marker, but its package path is now a link or another folder: left for later
        Running,  // its replacement, or a repair of it, holds the lock: it runs, and is left to itself
    };

    // Called before every move with the phase ("aside", "in", "back") and the path relative to the package,
    // and before Finish removes each original ("remove"); an exception from it fails the step. Tests use it to
    // break a replacement half way.
    using MoveHook = std::function<void(const std::string& phase, const std::string& relativePath)>;

    InPlaceReplacement(const std::string& sourceDir, const CppUtils::Uuid& jobId, const std::string& token);
    // Undoes whatever Commit has not completed and removes the work folder (nothing thrown).
    ~InPlaceReplacement();
    // What the destructor does, at once: Discard before Commit, Finish after it (nothing thrown).
    void End() noexcept;
    // Whether no marker of this replacement is left beside or inside the package: none was ever written, or the
    // replacement removed it itself, through the folders it holds. False while one may still lie there (a
    // write cut short included): only a repair can take it then.
    bool LeavesNoMarker() const { return !_markerWritten || _markerRemoved; }
    // Whether a write of the marker ever began.
    bool WroteMarker() const { return _markerWritten; }
    InPlaceReplacement(const InPlaceReplacement&) = delete;
    InPlaceReplacement& operator=(const InPlaceReplacement&) = delete;

    // The source folder as an absolute, normalised path: one text for every spelling of the folder.
    const std::string& SourceDir() const { return _sourceDir; }
    // The folder the encrypter writes into (its place is settled by Prepare).
    const std::string& WorkDir() const { return _workDir; }
    // What the work folder made by Prepare is (EntryFolder::Identity::Text): whoever writes into it by its
    // path must find that very folder there.
    std::string WorkFolderId() const;
    void SetMoveHook(MoveHook hook) { _moveHook = std::move(hook); }

    // Opens the package folder and its parent for the rest of the replacement, chooses the place of the
    // private entries (beside the source when it can be written on the source's file system, else inside
    // it), writes the marker and creates an empty work folder. Refuses (NotPossibleException) when the
    // package path is not a real folder, while another replacement of the folder is pending, when a private
    // folder is in the way, or when neither place can be written.
    void Prepare();
    // Puts the work folder's files in place of the source's (and drops the source's ASSETMAP and VOLINDEX
    // of the other naming). Fails before anything moves when the package path no longer names the folder
    // Prepare opened, or the work folder holds no package. On failure everything is moved back and the error
    // is rethrown as an OrvaneException; SourceNotRestoredException when moving back failed too.
    void Commit();
    // After Commit: deletes the originals, the work folder and the marker; false when that failed. Failures
    // are only logged; the marker then stays and the next Recover finishes the job.
    bool Finish();
    // Without Commit (failed or stopped encryption): removes the work folder and the marker.
    void Discard();

    // Repairs an interrupted replacement of the folder when its marker was written for this job with this
    // token: one that had not completed is undone; one that had completed is finished when finishCompleted
    // (the job is known to be encrypted), otherwise left as it is (Replaced). Any other marker is left alone
    // (Foreign) and logged, and so is the job's own while its package path is a link or names another
    // folder than the marker was written for (Deferred), and while its lock is held (Running).
    // SourceNotRestoredException when the undo fails, or when what is left cannot be proven the job's (a
    // completed replacement whose new files are not all in the package as written included): the message says
    // where the originals are, what may be removed and names the marker, which stays for a later repair.
    // FoldersKeptException once the package is in order but a private folder had to be kept.
    static Recovery Recover(const std::string& sourceDir, const CppUtils::Uuid& jobId, const std::string& token,
                            bool finishCompleted);
    // Repairs the replacement of the folder whose marker names a job that is no longer queued (it failed, was
    // removed, or had finished all but removing its originals and was not saved again): the marker's own job
    // and token stand for it, and only what is proven is removed, as in Recover. None when there is no marker
    // or its job is queued (isQueued), so that the marker stays for that job.
    static Recovery RecoverAbandoned(const std::string& sourceDir, const std::function<bool(const CppUtils::Uuid&)>& isQueued);
    // The marker of a replacement of the folder, beside or inside it; empty only when the system says there is
    // none (or a place that this user cannot look into, where no marker of this user's can be). A look that
    // fails otherwise (a failing disk, a drive gone) throws EntryFolder::Exception: it proves nothing.
    static std::string FindMarker(const std::string& sourceDir);
    // What the marker of the folder says, when there is one; a failed look throws as FindMarker does, and a
    // marker that is not this user's or cannot be read throws OrvaneException.
    static std::optional<MarkerRecord> ReadMarker(const std::string& sourceDir);
    // A text for the user that names the marker of the folder and the folder of its originals; empty when
    // there is no marker, or when the folder cannot be looked at.
    static std::string UnfinishedText(const std::string& sourceDir);
    // For a package folder that is not there: the text that names what an interrupted replacement left beside
    // it, and where its originals are; empty when nothing of the replacement's lies beside its path.
    static std::string LeftBesideMissingText(const std::string& sourceDir);
    // The text for a package whose replacement, or a repair of it, runs in another program (Running).
    static std::string RunningText(const std::string& sourceDir);
    // Whether a replacement of the folder, or a repair of it, holds its lock now (in this program or another);
    // false when no marker lies there or nothing can be told (a look that fails, an entry under the lock's name
    // that is not the program's).
    static bool IsRunning(const std::string& sourceDir);
    // Removes what a replacement or a repair that was cut short left beside and inside the folder without its
    // marker, where nobody holds the lock: the lock file (a kill between a marker's removal and its lock's) and
    // the temporary file of a first marker write (this user's; the marker never came into place, so nothing of the
    // package had moved). Only the program's own entries go; what cannot be taken or removed stays (logged).
    // Returns what the temporary files removed recorded (path, job and token; nil and empty for one cut short
    // before it named them).
    static std::vector<MarkerRecord> RemoveLeftovers(const std::string& sourceDir);
    // The detail of a SourceNotRestoredException that says, in a sentence, where the files are kept until a repair
    // puts the package in order, by the paths they have once the drive is back: a text that tells of the drive
    // gone carries it on.
    static constexpr const char* KEPT_FILES = "KeptFiles";

private:
    enum class _State { Idle, Prepared, Committed, Done };

    // The phases a marker records.
    static constexpr const char* STATE_ENCRYPTING = "encrypting";
    static constexpr const char* STATE_REPLACING = "replacing";
    static constexpr const char* STATE_REPLACED = "replaced";
    // A marker lists package paths; far below this even for packages of thousands of files.
    static constexpr std::size_t MARKER_SIZE_LIMIT = 16 << 20;
    // The marker of that name in the folder that holds it, read and parsed.
    static boost::property_tree::ptree _ReadMarkerFile(const EntryFolder& holder, const std::string& name);

    static log4cplus::Logger _Logger();

    void _Place(bool inside);
    // Opens the package folder (never through a link at its last part) and its parent, and holds them.
    void _OpenFolders();
    // The folder of the private entries, opened by its path (to look for a marker before anything is held).
    EntryFolder _OpenPlaceByPath() const;
    // Holds the folder of the private entries: the package or its parent, as placed.
    void _HoldPlace();
    bool _TryPrepare(bool inside, std::string& failure);
    // The package path must still name the folder that was opened, and the work folder's entry the work
    // folder; a failure names what changed.
    void _CheckFoldersInPlace() const;
    void _WriteMarker(const std::string& state);
    // Removes the marker and the temporary file of a write of it that was cut short.
    void _RemoveMarker();
    // The system's error number of a failed step (it tells a drive gone from a failing disk); 0 when it was no
    // system call.
    static int _ErrorNumberOf(const std::exception& error);
    // A step of the preparation that failed, as the reason it cannot begin.
    static NotPossibleException _NotPossible(const EntryFolder::Exception& error);
    // The text for an entry under the lock's name that is not the program's, and what the user can do.
    std::string _StrangerText(const ReplacementLock::StrangerException& stranger) const;
    // A repair that cannot take its lock as the place of the private entries cannot be written (code): what the
    // marker records, where the originals are and what to do; nothing when the marker records a replacement that
    // never touched the package (it waits for a writable drive without keeping anyone from the package).
    std::optional<NotWritableException> _NotWritable(const EntryFolder& place, int code) const;
    // Whether the place holds the marker, or the temporary file of a write of it.
    bool _HoldsMarkerFiles(const EntryFolder& place) const;
    // Whether the replacement of the folder that the marker records, or a repair of it, holds its lock now.
    static bool _IsRunningElsewhere(const std::string& sourceDir, const std::string& markerPath);
    // Whether a failed look into a place, with that error number, still shows that no marker of this user's
    // lies there.
    static bool _HoldsNoMarkerOfOurs(int code);
    // The folder of the private entries, opened by its path to look for a marker; nothing when it is not there
    // (or this user cannot look into it). Any other failure throws.
    std::unique_ptr<EntryFolder> _LookIntoPlace() const;
    // Whether the place holds an entry of the name, by the same rule.
    static bool _PlaceHolds(const EntryFolder& place, const std::string& name);
    // In a repair: holds each private folder whose name holds a folder proven the replacement's.
    void _HoldRecordedFolders();
    // In a repair: whether the held folder of the originals, or a folder under its name that is not proven the
    // replacement's, may hold an original.
    bool _MayHoldOriginalsAside() const;
    // In a repair: removes the places that interrupted moves took and did not fill (RepairProof::IsPlaceholder)
    // from the held private folders and, where the file of that path still lies in one of them, from the
    // package (inPackage: the package is proven).
    void _RemovePlaceholders(bool inPackage) const;
    // The text that tells the user, when the package folder lacks the mark of the commit that the marker at
    // markerPath records, that it is not the folder that commit was replacing, where that DCP's originals are
    // and what to remove; empty when the folder is not proven to be another.
    static std::string _NotThePackageText(const EntryFolder& source, const std::string& markerPath);
    // Moves the entry to the same path below the other folder, through the move hook; into the kept folder
    // without taking its place first (EntryFolder::MoveIntoOwnFolder).
    void _Move(const std::string& phase, const std::string& file, const EntryFolder& from, const EntryFolder& to) const;
    // After a failed commit in this process: moves back every file that the commit moved, as it moved it.
    void _UndoOwnMoves();
    void _RemoveCreatedFolders() const;
    // A repair's undo: puts the originals back in place of the new files, removing only what is proven;
    // SourceNotRestoredException (_LeftBehind) when the originals cannot all come back, FoldersKeptException
    // when they did but a private folder that may hold files of somebody's was left under a name of its own.
    void _MoveBack(bool encrypting);
    // A repair's end of a completed replacement: removes the originals when they are proven the originals.
    // FoldersKeptException when the work folder had to be kept.
    void _FinishProven();
    // A repair of a completed replacement: its new files must all be in the package as it wrote them.
    void _CheckNewFilesInPlace() const;
    // Empty when the package folder is whole (replaced: the encrypted package is already in place) and no
    // private folder that may hold the job's files is left unproven; else the text that says where the
    // originals are and what the user may remove.
    std::string _LeftBehind(bool replaced) const;
    // Whether an original is missing from the package, or still lies aside.
    bool _OriginalsAway() const;
    // The first new file that the package does not hold as the replacement wrote it; empty when none.
    std::string _UnprovenNewFile() const;
    bool _IsOriginalName(const std::string& file) const;
    // Where the private folder of the name is now: a held folder renamed away is named where it went.
    std::string _PathNow(const std::string& name, const std::unique_ptr<EntryFolder>& held) const;
    // Renames the private entry to a free name of its own beside it, so that a new replacement may begin;
    // returns it as it is now. The held folder is let go.
    FoldersKeptException::Folder _Keep(const std::string& name, std::unique_ptr<EntryFolder>& held);
    // A folder of its own beside the package for entries that must leave the package and can neither go back
    // into the work folder nor be proven the replacement's; made at the first call.
    const EntryFolder& _KeptFolder();
    // What the held folder's files hold, in bytes.
    static std::uint64_t _SizeOf(const EntryFolder& folder);
    // The text that tells of the kept folders, and the exception that carries them.
    FoldersKeptException _FoldersKept(const std::string& done, const std::vector<FoldersKeptException::Folder>& kept) const;
    // "a", "a and b", "a, b and c".
    static std::string _JoinPaths(const std::vector<std::string>& paths);
    // A fresh name for a folder left by a repair beside the package.
    std::string _KeptName() const;
    // Whether the name is one that _KeptName gives.
    bool _IsKeptName(const std::string& name) const;
    // Removes the folders under kept names that hold no file: a repair cut short as it began to keep a file
    // left them, and no text names them.
    void _RemoveEmptyKeptFolders() const;
    // Removes the private folders that this replacement holds, and the marker.
    void _RemovePrivateEntries();
    // Removes a held private folder through its descriptor; anything else under the name is left as it is.
    void _RemovePrivateFolder(const std::string& name, std::unique_ptr<EntryFolder>& folder);

    std::string _sourceDir;
    std::string _token;
    CppUtils::Uuid _jobId;
    bool _inside = false;
    std::string _holderDir; // the folder that holds the private entries: the parent, or the source itself
    std::string _workName;
    std::string _asideName;
    std::string _markerName;
    std::string _lockName;
    std::string _workDir;
    std::string _asideDir;
    std::string _markerPath;
    _State _state = _State::Idle;
    std::vector<std::string> _newFiles;
    std::vector<std::string> _originals;
    std::vector<std::string> _createdDirs;
    std::size_t _movedAside = 0; // how many of _originals, and of _newFiles, the commit has moved so far
    std::size_t _movedIn = 0;
    bool _markerWritten = false; // a write of the marker has begun
    bool _markerRemoved = false; // the marker, and the temporary file of its write, are gone again
    MoveHook _moveHook;
    // Held from before the first marker is written (Prepare), or before the marker is read (a repair), until
    // the marker is gone or this object ends.
    std::optional<ReplacementLock> _lock;
    // Held from Prepare (or Recover) on: the package, its parent, the folder of the private entries (one of
    // the two), the work folder and, once made, the folder of the originals. A repair holds the private
    // folders its marker records, and only while their names still hold them.
    std::unique_ptr<EntryFolder> _source;
    std::unique_ptr<EntryFolder> _parent;
    std::unique_ptr<EntryFolder> _holder;
    std::unique_ptr<EntryFolder> _work;
    std::unique_ptr<EntryFolder> _aside;
    std::unique_ptr<EntryFolder> _kept; // made by a repair for entries it takes out of the package unproven
    std::string _keptPath; // where _kept was made
    // The identities recorded in (or read from) the marker, and what a repair found under the private names.
    RepairProof _proof;
    RepairProof::Finding _workFinding = RepairProof::Finding::Missing;
    RepairProof::Finding _asideFinding = RepairProof::Finding::Missing;
};

} // namespace Orvane::LibLocker
