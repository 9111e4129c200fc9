// The repair, at a later start, of an in-place replacement that a crash interrupted: undone while it had not
// completed, finished once it had, always on the package beside (or around) the marker as it is now, and
// only on what the marker's records prove the replacement's own (RepairProof).
#include "files/InPlaceReplacement.h"

#include "files/EntryFolder.h"
#include "files/RepairProof.h"
#include "files/ReplacementLock.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = boost::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

std::vector<std::string> _ReadList(const boost::property_tree::ptree& marker, const char* key)
{
    std::vector<std::string> list;
    for (const auto& item : marker.get_child(key))
        list.push_back(LibDcp::SafePath::ToRelative(item.second.data()));
    return list;
}

// How many hex digits follow the prefix of a kept folder's name.
constexpr std::size_t KEPT_NAME_DIGITS = 8;

std::string _KeptPrefix(bool inside, const std::string& sourceDir)
{
    return inside ? std::string("vantel-kept-") : fs::path(sourceDir).filename().string() + ".vantel-kept-";
}

// Removes the folders below the folder, deepest first, where they are empty; whether none is left.
bool _RemoveEmptyFoldersBelow(const EntryFolder& folder)
{
    bool emptied = true;
    for (const auto& name : folder.Names())
        if (folder.KindOf(name) != EntryFolder::Kind::Folder || !_RemoveEmptyFoldersBelow(folder.Sub(name)) ||
            !folder.RemoveEmptyFolder(name))
            emptied = false;
    return emptied;
}

} // namespace

InPlaceReplacement::Recovery InPlaceReplacement::Recover(const std::string& sourceDir, const Uuid& jobId,
                                                         const std::string& token, bool finishCompleted)
{
    InPlaceReplacement replacement(sourceDir, jobId, token);
    const std::string markerPath = FindMarker(sourceDir);
    if (markerPath.empty()) {
        // A replacement or repair cut short as it removed its marker, or as it wrote its first one, left its lock
        // file beside the package.
        RemoveLeftovers(sourceDir);
        return Recovery::None;
    }
    replacement._Place(fs::path(markerPath).parent_path() == fs::path(replacement._sourceDir));

    const auto leaveAlone = [&](const std::string& why) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " alone: " << why);
        return Recovery::Foreign;
    };
    // Taken before the marker is read: a replacement that still runs holds it, whichever program of this user
    // runs it, and so does a repair of the marker that began first.
    const EntryFolder place = replacement._OpenPlaceByPath();
    try {
        replacement._lock = ReplacementLock::TryTake(place, replacement._lockName);
    } catch (const ReplacementLock::StrangerException& stranger) {
        throw OrvaneException(replacement._StrangerText(stranger));
    } catch (const EntryFolder::Exception& error) {
        if (error.Code() != EROFS && error.Code() != EACCES && error.Code() != EPERM)
            throw;
        // Nothing runs where nothing can be written, and nothing can be repaired there either.
        auto notWritable = replacement._NotWritable(place, error.Code());
        if (notWritable)
            throw *notWritable;
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " for a later repair: " << error.what());
        return Recovery::Deferred;
    }
    if (!replacement._lock) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " alone: its in-place encryption, or a repair of it, "
                                                              "is running");
        return Recovery::Running;
    }
    // Its replacement, or a repair of it, may have ended between the look and the lock: its lock file goes.
    if (!_PlaceHolds(place, replacement._markerName)) {
        if (!replacement._HoldsMarkerFiles(place))
            replacement._lock->RemoveWithTheMarker();
        return Recovery::None;
    }
    boost::property_tree::ptree marker;
    std::string state;
    try {
        marker = _ReadMarkerFile(place, replacement._markerName);
        state = marker.get<std::string>("state");
    } catch (const std::exception& error) {
        return leaveAlone(StringUtils::FormatString("it cannot be read (%s)", error.what()));
    }
    // Only a marker that this installation wrote for this very job is acted on. The path it records is where
    // the package was: a volume attached again may be mounted elsewhere, and the marker came with its package.
    if (token.empty() || marker.get<std::string>("token", "") != token ||
        marker.get<std::string>("job", "") != jobId.ToString())
        return leaveAlone(StringUtils::FormatString("it was not written for job %s", jobId.ToString().c_str()));
    try {
        replacement._newFiles = _ReadList(marker, "files");
        replacement._originals = _ReadList(marker, "originals");
        replacement._createdDirs = _ReadList(marker, "createdDirs");
    } catch (const std::exception& error) {
        return leaveAlone(StringUtils::FormatString("its lists cannot be read (%s)", error.what()));
    }
    // Only the very folder the marker was written for is repaired; a path that has become a link, or names
    // another folder, keeps its marker until the folder is back.
    const auto leaveForLater = [&](const std::string& why) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " for a later repair: " << why);
        return Recovery::Deferred;
    };
    try {
        replacement._OpenFolders();
        replacement._HoldPlace();
    } catch (const std::exception& error) {
        return leaveForLater(StringUtils::FormatString("%s is not a folder of its own now (%s)",
                                                       replacement._sourceDir.c_str(), error.what()));
    }
    replacement._proof = RepairProof(marker, replacement._newFiles, replacement._originals);
    replacement._HoldRecordedFolders();
    // While encrypting, nothing of the package had moved: the repair takes only the job's own entries beside
    // it, whatever folder stands at its path now. So too where the commit had not marked the package yet, or
    // had unmarked it at its end, and no original lies aside.
    const bool encrypting = state == STATE_ENCRYPTING;
    // The commit takes its mark out of the package once the new files are all in: the package is then the folder
    // that holds them all as they were written (_CheckNewFilesInPlace).
    const bool provenByNewFiles = state == STATE_REPLACED && replacement._proof.RecordsPackageMark();
    bool untouched = encrypting;
    if (!encrypting && !provenByNewFiles && !replacement._proof.IsPackage(*replacement._source)) {
        if (!replacement._proof.RecordsPackageMark() || replacement._MayHoldOriginalsAside())
            return leaveForLater(StringUtils::FormatString("%s is another folder now", replacement._sourceDir.c_str()));
        untouched = true;
    }
    replacement._RemovePlaceholders(!untouched);
    replacement._proof.TakeContentsFromPackingLists(*replacement._source, replacement._work.get(),
                                                    replacement._aside.get());

    if (state == STATE_REPLACED) {
        // A private folder that may hold the originals, but is not proven the job's, is neither removed nor
        // forgotten: the user is told where it is.
        const std::string left = replacement._LeftBehind(true);
        if (!left.empty())
            throw SourceNotRestoredException(left);
        replacement._CheckNewFilesInPlace();
        if (!finishCompleted) {
            LOG4CPLUS_INFO(_Logger(), "The interrupted in-place encryption of " << replacement._sourceDir
                                                                                 << " had completed");
            return Recovery::Replaced;
        }
        LOG4CPLUS_INFO(_Logger(), "Finishing the interrupted in-place encryption of " << replacement._sourceDir);
        replacement._FinishProven();
        return Recovery::Finished;
    }
    if (state != STATE_ENCRYPTING && state != STATE_REPLACING)
        return leaveAlone(StringUtils::FormatString("its state \"%s\" is unknown", state.c_str()));
    if (finishCompleted)
        return leaveAlone("the job's encryption is recorded as done, so an unfinished replacement cannot be its own");
    LOG4CPLUS_WARN(_Logger(), "Undoing the interrupted in-place encryption of " << replacement._sourceDir);
    if (untouched) {
        replacement._newFiles.clear();
        replacement._originals.clear();
        replacement._createdDirs.clear();
    }
    try {
        replacement._MoveBack(untouched);
    } catch (const SourceNotRestoredException&) {
        throw;
    } catch (const FoldersKeptException&) {
        throw;
    } catch (const std::exception& error) {
        const std::string aside = replacement._PathNow(replacement._asideName, replacement._aside);
        SourceNotRestoredException failure(StringUtils::FormatString(
            "The original files of %s could not be restored (%s). They are kept in %s, and %s is left for a later "
            "repair.",
            replacement._sourceDir.c_str(), error.what(), aside.c_str(), markerPath.c_str()));
        failure.SetInfo(KEPT_FILES, StringUtils::FormatString("Its original files that are not in it are kept in %s.",
                                                              aside.c_str()));
        if (const int number = _ErrorNumberOf(error))
            failure.SetErrorNumber(number);
        throw failure;
    }
    return Recovery::Undone;
}

InPlaceReplacement::Recovery InPlaceReplacement::RecoverAbandoned(const std::string& sourceDir,
                                                                  const std::function<bool(const Uuid&)>& isQueued)
{
    // A look that fails proves nothing either way, and leaves this call.
    const std::string markerPath = FindMarker(sourceDir);
    if (markerPath.empty())
        return Recovery::None;
    std::optional<MarkerRecord> marker;
    try {
        marker = ReadMarker(sourceDir);
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " alone: it cannot be read (" << error.what() << ")");
        return Recovery::Foreign;
    }
    if (!marker || isQueued(marker->jobId))
        return Recovery::None;
    LOG4CPLUS_WARN(_Logger(), "The in-place encryption of " << sourceDir << " by job " << marker->jobId.ToString()
                                                            << ", which is no longer queued, is repaired now");
    return Recover(sourceDir, marker->jobId, marker->token, marker->replaced);
}

void InPlaceReplacement::_HoldRecordedFolders()
{
    _workFinding = _proof.HoldWork(*_holder, _workName, _work);
    _asideFinding = _proof.HoldOriginals(*_holder, _asideName, _aside);
}

bool InPlaceReplacement::_MayHoldOriginalsAside() const
{
    if (_asideFinding == RepairProof::Finding::Missing)
        return false;
    if (!_aside)
        return true;
    const std::vector<std::string> marks = _proof.MarksIn(*_aside);
    for (const auto& file : _aside->FilesBelow())
        if (!_proof.IsPlaceholder(*_aside, file) && std::find(marks.begin(), marks.end(), file) == marks.end())
            return true;
    return false;
}

void InPlaceReplacement::_RemovePlaceholders(bool inPackage) const
{
    std::set<std::string> files(_newFiles.begin(), _newFiles.end());
    files.insert(_originals.begin(), _originals.end());
    const auto holdsBytes = [](const EntryFolder* folder, const std::string& file) {
        const auto status = folder ? folder->FileStatus(file) : std::nullopt;
        return status && status->st_size > 0;
    };
    const auto remove = [&](const EntryFolder& folder, const std::string& file) {
        LOG4CPLUS_INFO(_Logger(), "Removing " << folder.Path() << "/" << file << ", the empty place of a move that was "
                                                                             "interrupted");
        folder.RemoveFile(file);
    };
    for (const auto& file : files) {
        for (const EntryFolder* folder : {_work.get(), _aside.get()})
            if (folder && _proof.IsPlaceholder(*folder, file))
                remove(*folder, file);
        // Into the package only the commit and the repair moved files of these paths once the package was marked.
        if (inPackage && _proof.IsPlaceholder(*_source, file) &&
            (holdsBytes(_work.get(), file) || holdsBytes(_aside.get(), file)))
            remove(*_source, file);
    }
}

void InPlaceReplacement::_MoveBack(bool encrypting)
{
    // Once the commit had begun, the originals may lie in a folder under their folder's name that this repair
    // can neither prove the replacement's nor tell from it (seen through a view that has numbers of its own, with
    // a marker that names no mark of it): which of the package's entries are originals is not known, and nothing
    // moves on a guess.
    if (!encrypting && !_aside && _asideFinding == RepairProof::Finding::Unproven)
        throw SourceNotRestoredException(StringUtils::FormatString(
            "The original files of %s that are not in it may be in %s, which this repair cannot prove the "
            "encryption's through this view of the folder: nothing was moved. Add the DCP again by its own drive's "
            "path to repair it; %s records the interrupted encryption.",
            _sourceDir.c_str(), _asideDir.c_str(), _markerPath.c_str()));
    std::vector<FoldersKeptException::Folder> kept;
    const EntryFolder& source = *_source;
    const EntryFolder* work = _work.get();
    const EntryFolder* aside = _aside.get();
    // A folder under the originals' name that only the names it holds prove the job's may be a user's: what it
    // holds under an original's name tells only by its bytes that the original went aside, and only such a file
    // comes back. Else the package's entry went aside unless it is proven the original, or the new file of its
    // name never left the work folder.
    const bool asideProven = aside && _proof.IsOriginalsFolderOwn(*aside);
    const auto comesBack = [&](const std::string& file) {
        return asideProven || _proof.IsOriginal(*aside, file) || _proof.IsStatedInOriginalsFolder(*aside, file);
    };
    const auto wentAside = [&](const std::string& file) {
        if (!aside || aside->KindOf(file) == EntryFolder::Kind::None)
            return false;
        if (comesBack(file))
            return true;
        return !_proof.IsOriginal(source, file) && !(work && work->KindOf(file) != EntryFolder::Kind::None);
    };
    _RemoveEmptyKeptFolders();
    // An entry of a new file's name that must leave the package goes back into the work folder where its place
    // there is free, which loses nothing; else it is removed only when it is proven to be the new file as the
    // replacement wrote it, and otherwise moved into a folder of its own beside the package.
    for (auto file = _newFiles.rbegin(); file != _newFiles.rend(); ++file) {
        if (source.KindOf(*file) != EntryFolder::Kind::File)
            continue;
        // An original that never went aside stays; so does an entry where a new file that never came in
        // would have gone.
        if (_IsOriginalName(*file) ? !wentAside(*file) : (work && work->KindOf(*file) != EntryFolder::Kind::None))
            continue;
        if (work && work->KindOf(*file) == EntryFolder::Kind::None)
            _Move("back", *file, source, *work);
        else if (_proof.IsNewFile(source, *file))
            source.RemoveFile(*file);
        else
            _Move("back", *file, source, _KeptFolder());
    }
    if (_kept)
        kept.push_back({_keptPath, _SizeOf(*_kept)});
    // The originals come back from the folder they were moved into, and only to a free place. A folder not
    // proven the job's by its identity that holds anything else is left, and named, as a work folder that is
    // not proven.
    if (aside) {
        for (const auto& file : _originals)
            if (source.KindOf(file) == EntryFolder::Kind::None && aside->KindOf(file) == EntryFolder::Kind::File &&
                comesBack(file))
                _Move("back", file, *aside, source);
        if (!asideProven && !_proof.HoldsOnlyOriginals(*aside))
            _asideFinding = RepairProof::Finding::Unproven;
    }
    _RemoveCreatedFolders();
    if (_OriginalsAway())
        throw SourceNotRestoredException(_LeftBehind(false));
    // The package is as it was. The work folder goes with what it holds only when all of it is proven the
    // replacement's (while encrypting, nothing is listed yet: its own folder, by identity or by its mark, holds
    // only what the encrypter wrote); else it is left under a name of its own, so that the package is free for
    // a new job.
    if (_work && !(_proof.HoldsOnlyNewFiles(*_work) || (encrypting && _proof.IsWorkFolderOwn(*_work))))
        kept.push_back(_Keep(_workName, _work));
    else if (!_work && _workFinding == RepairProof::Finding::Unproven)
        kept.push_back(_Keep(_workName, _work));
    if (_asideFinding == RepairProof::Finding::Unproven)
        kept.push_back(_Keep(_asideName, _aside));
    _RemovePrivateEntries();
    LOG4CPLUS_INFO(_Logger(), "The original files of " << _sourceDir << " are back in place");
    if (!kept.empty())
        throw _FoldersKept(StringUtils::FormatString("The original files of %s are back in place", _sourceDir.c_str()),
                           kept);
}

void InPlaceReplacement::_FinishProven()
{
    _state = _State::Done;
    // Whatever the originals' folder holds goes only when each file is proven an original.
    if (_aside && !_proof.HoldsOnlyOriginals(*_aside))
        throw SourceNotRestoredException(StringUtils::FormatString(
            "The encrypted files of %s are in place; %s holds files that are not proven its original files: it may be "
            "removed once nothing in it is needed, and then %s.",
            _sourceDir.c_str(), _PathNow(_asideName, _aside).c_str(), _markerPath.c_str()));
    std::vector<FoldersKeptException::Folder> kept;
    if (_work && !_proof.HoldsOnlyNewFiles(*_work))
        kept.push_back(_Keep(_workName, _work));
    _RemovePrivateEntries();
    if (!kept.empty())
        throw _FoldersKept(StringUtils::FormatString("The encrypted files of %s are in place", _sourceDir.c_str()), kept);
}

void InPlaceReplacement::_CheckNewFilesInPlace() const
{
    // The replacement is done only when the package holds the new files as it wrote them, whether or not its
    // originals are still there to fall back on.
    std::string changed = _UnprovenNewFile();
    // A marker of the previous format records nothing of the files: with no originals left to tell the new
    // package from a copy of the source, the package's own packing lists are what there is to go by.
    if (!changed.empty() && !_aside && !_proof.RecordsContents())
        changed = _proof.FileNotAsListed(*_source, _newFiles);
    if (changed.empty())
        return;
    if (_aside)
        throw SourceNotRestoredException(StringUtils::FormatString(
            "The encrypted files of %s are not all as the encryption wrote them (%s is not), so its original files "
            "are kept in %s, and %s is left for a later repair.",
            _sourceDir.c_str(), changed.c_str(), _PathNow(_asideName, _aside).c_str(), _markerPath.c_str()));
    throw SourceNotRestoredException(StringUtils::FormatString(
        "The encrypted files of %s are not all proven as the encryption wrote them (%s is not), and its original "
        "files are no longer in %s: the DCP is not encrypted whole. Encrypt it again from its source; %s records the "
        "interrupted encryption.",
        _sourceDir.c_str(), changed.c_str(), _asideDir.c_str(), _markerPath.c_str()));
}

bool InPlaceReplacement::_IsOriginalName(const std::string& file) const
{
    return std::find(_originals.begin(), _originals.end(), file) != _originals.end();
}

InPlaceReplacement::FoldersKeptException::Folder InPlaceReplacement::_Keep(const std::string& name,
                                                                           std::unique_ptr<EntryFolder>& held)
{
    // A held folder renamed away already frees the name: it stays where it is now.
    if (held && !_holder->Holds(name, held->Id())) {
        const FoldersKeptException::Folder where{held->CurrentPath(), _SizeOf(*held)};
        held.reset();
        return where;
    }
    held.reset();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string keptName = _KeptName();
        if (_holder->RenameToFreeName(name, keptName)) {
            std::uint64_t bytes = 0;
            try {
                bytes = _SizeOf(_holder->Sub(keptName));
            } catch (const std::exception&) {
                // Renamed away again meanwhile: its size is not known.
            }
            return {(fs::path(_holderDir) / keptName).string(), bytes};
        }
    }
    throw OrvaneException(StringUtils::FormatString("No free name to keep %s under",
                                                    (fs::path(_holderDir) / name).string().c_str()));
}

const EntryFolder& InPlaceReplacement::_KeptFolder()
{
    if (!_kept) {
        for (int attempt = 0; attempt < 100 && !_kept; ++attempt) {
            const std::string name = _KeptName();
            std::optional<EntryFolder> made = _holder->MakeHeldFolder(name, 0700);
            if (made) {
                _kept = std::make_unique<EntryFolder>(std::move(*made));
                _keptPath = (fs::path(_holderDir) / name).string();
            }
        }
        if (!_kept)
            throw OrvaneException(StringUtils::FormatString("No free name for a folder in %s", _holderDir.c_str()));
    }
    return *_kept;
}

std::string InPlaceReplacement::_KeptName() const
{
    return _KeptPrefix(_inside, _sourceDir) + Uuid::Generate().ToString().substr(0, KEPT_NAME_DIGITS);
}

bool InPlaceReplacement::_IsKeptName(const std::string& name) const
{
    const std::string prefix = _KeptPrefix(_inside, _sourceDir);
    return name.size() == prefix.size() + KEPT_NAME_DIGITS && name.compare(0, prefix.size(), prefix) == 0 &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](unsigned char ch) { return std::isxdigit(ch) != 0; });
}

void InPlaceReplacement::_RemoveEmptyKeptFolders() const
{
    // Only empty folders are removed, deepest first: one that holds anything stays as it is.
    for (const auto& name : _holder->Names()) {
        if (!_IsKeptName(name))
            continue;
        try {
            if (_holder->KindOf(name) != EntryFolder::Kind::Folder)
                continue;
            const EntryFolder folder = _holder->Sub(name);
            if (folder.Owner() == ::geteuid() && folder.FilesBelow().empty() && _RemoveEmptyFoldersBelow(folder) &&
                _holder->RemoveEmptyFolder(name))
                LOG4CPLUS_INFO(_Logger(), "Removed " << _holderDir << "/" << name
                                                     << ", left empty by a repair that was interrupted");
        } catch (const std::exception& error) {
            LOG4CPLUS_WARN(_Logger(), "Leaving " << _holderDir << "/" << name << ": " << error.what());
        }
    }
}

std::uint64_t InPlaceReplacement::_SizeOf(const EntryFolder& folder)
{
    std::uint64_t bytes = 0;
    for (const auto& file : folder.FilesBelow())
        if (const auto status = folder.FileStatus(file))
            bytes += static_cast<std::uint64_t>(status->st_size);
    return bytes;
}

InPlaceReplacement::FoldersKeptException
InPlaceReplacement::_FoldersKept(const std::string& done, const std::vector<FoldersKeptException::Folder>& kept) const
{
    std::vector<std::string> paths;
    for (const auto& folder : kept)
        paths.push_back(folder.path);
    const bool one = kept.size() == 1;
    const std::string text = StringUtils::FormatString(
        "%s; %s held files that are not proven this encryption's and %s left as %s: remove %s once nothing in %s "
        "is needed.",
        done.c_str(), one ? "a folder of the encryption" : "folders of the encryption", one ? "was" : "were",
        _JoinPaths(paths).c_str(), one ? "it" : "them", one ? "it" : "them");
    LOG4CPLUS_WARN(_Logger(), text);
    return FoldersKeptException(text, kept);
}

std::string InPlaceReplacement::_UnprovenNewFile() const
{
    for (const auto& file : _newFiles)
        if (!_proof.IsNewFile(*_source, file))
            return file;
    return std::string();
}

bool InPlaceReplacement::_OriginalsAway() const
{
    // What a folder under the originals' name that is not proven the job's holds is no original gone aside.
    const bool asideHoldsOriginals = _aside && _asideFinding != RepairProof::Finding::Unproven;
    for (const auto& file : _originals)
        if (_source->KindOf(file) == EntryFolder::Kind::None ||
            (asideHoldsOriginals && _aside->KindOf(file) != EntryFolder::Kind::None))
            return true;
    return false;
}

std::string InPlaceReplacement::_LeftBehind(bool replaced) const
{
    const bool originalsAway = !replaced && _OriginalsAway();
    // What the user may remove: the private entries that are, or may be, the job's, named as they are now.
    std::vector<std::string> removable;
    std::vector<std::string> unproven;
    const auto consider = [&](const std::string& name, const std::unique_ptr<EntryFolder>& held,
                              RepairProof::Finding finding) {
        const std::string path = _PathNow(name, held);
        if (held || finding == RepairProof::Finding::Unproven)
            removable.push_back(path);
        if (finding == RepairProof::Finding::Unproven)
            unproven.push_back(path);
    };
    consider(_asideName, _aside, _asideFinding);
    consider(_workName, _work, _workFinding);
    if (!originalsAway && unproven.empty())
        return std::string();
    if (originalsAway) {
        removable.push_back(_markerPath);
        return StringUtils::FormatString(
            "The original files of %s that are not in it were moved into %s%s; once they are back in place, %s may "
            "be removed.",
            _sourceDir.c_str(), _PathNow(_asideName, _aside).c_str(),
            _asideFinding == RepairProof::Finding::Unproven ? ", which now holds files that are not proven its original files"
                                                            : "",
            _JoinPaths(removable).c_str());
    }
    return StringUtils::FormatString("The %s files of %s are in place; %s may be removed once nothing in %s is "
                                     "needed, and then %s.",
                                     replaced ? "encrypted" : "original", _sourceDir.c_str(), _JoinPaths(unproven).c_str(),
                                     unproven.size() == 1 ? "it" : "them", _markerPath.c_str());
}

} // namespace Orvane::LibLocker
