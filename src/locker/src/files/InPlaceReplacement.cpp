#include "files/InPlaceReplacement.h"

#include "files/EntryFolder.h"
#include "files/PackageFolder.h"
#include "files/RepairProof.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <unistd.h>

namespace fs = boost::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

const char* const STATE_ENCRYPTING = "encrypting";
const char* const STATE_REPLACING = "replacing";
const char* const STATE_REPLACED = "replaced";

const char* const WORK_SUFFIX = ".vantel-encrypted";
const char* const ASIDE_SUFFIX = ".vantel-original";
const char* const MARKER_SUFFIX = ".vantel-replace";

// A marker lists package paths; far below this even for packages of thousands of files.
constexpr std::size_t MARKER_SIZE_LIMIT = 16 << 20;

log4cplus::Logger _Logger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("InPlaceReplacement")); }

// Errors that mean the folder cannot be written, as opposed to a fault of the disk.
bool _IsNotWritable(int code) { return code == EACCES || code == EPERM || code == EROFS; }

std::vector<std::string> _ReadList(const boost::property_tree::ptree& marker, const char* key)
{
    std::vector<std::string> list;
    for (const auto& item : marker.get_child(key))
        list.push_back(LibDcp::SafePath::ToRelative(item.second.data()));
    return list;
}

std::string _FirstPart(const std::string& relativePath) { return relativePath.substr(0, relativePath.find('/')); }

std::string _ReplaceFailure(const std::string& sourceDir, const std::string& cause)
{
    return StringUtils::FormatString("Failed to replace DCP at %s by encrypted DCP: %s",
                                     fs::path(sourceDir).filename().string().c_str(), cause.c_str());
}

} // namespace

InPlaceReplacement::InPlaceReplacement(const std::string& sourceDir, const Uuid& jobId, const std::string& token)
    : _token(token), _jobId(jobId)
{
    _sourceDir = AbsoluteFolder(sourceDir).string();
    _Place(false);
}

void InPlaceReplacement::_Place(bool inside)
{
    const fs::path source(_sourceDir);
    const std::string prefix = inside ? std::string() : "." + source.filename().string();
    _inside = inside;
    _holderDir = inside ? source.string() : source.parent_path().string();
    _workName = prefix + WORK_SUFFIX;
    _asideName = prefix + ASIDE_SUFFIX;
    _markerName = prefix + MARKER_SUFFIX;
    _workDir = (fs::path(_holderDir) / _workName).string();
    _asideDir = (fs::path(_holderDir) / _asideName).string();
    _markerPath = (fs::path(_holderDir) / _markerName).string();
}

InPlaceReplacement::~InPlaceReplacement()
{
    try {
        if (_state == _State::Prepared)
            Discard();
        else if (_state == _State::Committed)
            Finish();
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_Logger(), "Cleaning up the replacement of " << _sourceDir << " failed: " << error.what());
    }
}

std::string InPlaceReplacement::WorkFolderId() const { return _work ? _work->Id().Text() : std::string(); }

void InPlaceReplacement::_WriteMarker(const std::string& state) const
{
    boost::property_tree::ptree marker;
    marker.put("source", _sourceDir);
    marker.put("job", _jobId.ToString());
    marker.put("token", _token);
    marker.put("state", state);
    // The package folder itself, so that a later repair finds out when its path names another folder; and
    // the private folders, so that it moves from and removes those very folders and nothing put in their place.
    marker.put("folder", _source->Id().Text());
    if (_work)
        marker.put("workFolder", _work->Id().Text());
    if (_aside)
        marker.put("originalsFolder", _aside->Id().Text());
    const auto list = [&](const char* key, const std::vector<std::string>& entries) {
        boost::property_tree::ptree items;
        for (const auto& entry : entries)
            items.push_back({"", boost::property_tree::ptree(entry)});
        marker.add_child(key, items);
    };
    list("files", _newFiles);
    list("originals", _originals);
    list("createdDirs", _createdDirs);
    // What the folders and files are, in a form that no folder or file made later shares.
    _proof.Write(marker, *_source, _work.get(), _aside.get());
    std::ostringstream text;
    boost::property_tree::write_json(text, marker);
    _holder->WriteDurably(_markerName, text.str());
}

std::string InPlaceReplacement::FindMarker(const std::string& sourceDir)
{
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    for (bool inside : {false, true}) {
        replacement._Place(inside);
        try {
            if (replacement._OpenPlaceByPath().KindOf(replacement._markerName) != EntryFolder::Kind::None)
                return replacement._markerPath;
        } catch (const std::exception&) {
            // A place that cannot be read holds no marker of ours.
        }
    }
    return std::string();
}

void InPlaceReplacement::_OpenFolders()
{
    const fs::path source(_sourceDir);
    _parent = std::make_unique<EntryFolder>(EntryFolder::OpenThroughLinks(source.parent_path().string()));
    _source = std::make_unique<EntryFolder>(_parent->Sub(source.filename().string()));
}

EntryFolder InPlaceReplacement::_OpenPlaceByPath() const
{
    // A package's parent is the user's to name through links; the package itself is never a link.
    return _inside ? EntryFolder::Open(_holderDir) : EntryFolder::OpenThroughLinks(_holderDir);
}

void InPlaceReplacement::_HoldPlace()
{
    _holder = std::make_unique<EntryFolder>(_inside ? _source->Duplicate() : _parent->Duplicate());
}

bool InPlaceReplacement::_TryPrepare(bool inside, std::string& failure)
{
    _Place(inside);
    try {
        // Renames are only atomic within one file system; a folder at the root of its volume has no room beside it.
        if (!inside && _parent->Device() != _source->Device()) {
            failure = StringUtils::FormatString("%s is on another volume", _holderDir.c_str());
            return false;
        }
        _HoldPlace();
    } catch (const std::exception& error) {
        failure = error.what();
        return false;
    }
    for (const std::string& name : {_workName, _asideName})
        if (_holder->KindOf(name) != EntryFolder::Kind::None)
            throw NotPossibleException(StringUtils::FormatString("Folder %s is in the way of the in-place encryption of %s",
                                                                 (fs::path(_holderDir) / name).string().c_str(),
                                                                 _sourceDir.c_str()));
    try {
        _WriteMarker(STATE_ENCRYPTING);
    } catch (const EntryFolder::Exception& error) {
        if (_IsNotWritable(error.Code())) {
            failure = error.what();
            return false;
        }
        throw NotPossibleException(error.what());
    }
    try {
        std::optional<EntryFolder> work = _holder->MakeHeldFolder(_workName, 0700);
        if (!work)
            throw NotPossibleException(StringUtils::FormatString(
                "Folder %s is in the way of the in-place encryption of %s", _workDir.c_str(), _sourceDir.c_str()));
        _work = std::make_unique<EntryFolder>(std::move(*work));
        _WriteMarker(STATE_ENCRYPTING);
    } catch (...) {
        try {
            if (_work)
                _holder->RemoveHeld(_workName, *_work);
            _work.reset();
            _holder->RemoveFile(_markerName);
        } catch (const std::exception&) {
        }
        throw;
    }
    _state = _State::Prepared;
    return true;
}

void InPlaceReplacement::Prepare()
{
    if (_token.empty())
        throw CppUtils::InvalidOperationException("An in-place replacement needs the token of its job");
    try {
        _OpenFolders();
    } catch (const EntryFolder::Exception& error) {
        if (error.Code() == ENOTDIR)
            throw NotPossibleException(StringUtils::FormatString(
                "DCP folder %s is a symbolic link or not a folder: encrypt the folder it stands for", _sourceDir.c_str()));
        throw NotPossibleException(StringUtils::FormatString("DCP folder %s not found", _sourceDir.c_str()));
    }
    const std::string pending = FindMarker(_sourceDir);
    if (!pending.empty())
        throw NotPossibleException(StringUtils::FormatString(
            "An earlier in-place encryption of %s is not finished (%s)", _sourceDir.c_str(), pending.c_str()));
    try {
        std::string besideFailure;
        if (_TryPrepare(false, besideFailure))
            return;
        LOG4CPLUS_INFO(_Logger(), "No room beside " << _sourceDir << " (" << besideFailure
                                                    << "): the in-place encryption works inside the DCP folder");
        std::string insideFailure;
        if (_TryPrepare(true, insideFailure))
            return;
        _Place(false);
        throw NotPossibleException(
            StringUtils::FormatString("In-place encryption needs a writable DCP folder: %s", insideFailure.c_str()));
    } catch (const NotPossibleException&) {
        throw;
    } catch (const std::exception& error) {
        throw NotPossibleException(error.what());
    }
}

void InPlaceReplacement::_CheckFoldersInPlace() const
{
    if (!_source->IsAt(_sourceDir))
        throw OrvaneException(_ReplaceFailure(
            _sourceDir, _sourceDir + " was moved, or replaced by a link or another folder, during the encryption"));
    if (!_holder->Holds(_workName, _work->Id()))
        throw OrvaneException(_ReplaceFailure(_sourceDir, _workDir + " was moved or replaced during the encryption"));
}

void InPlaceReplacement::Commit()
{
    if (_state != _State::Prepared)
        throw CppUtils::InvalidOperationException("No prepared replacement to commit");
    _CheckFoldersInPlace();
    const EntryFolder& source = *_source;
    const EntryFolder& holder = *_holder;

    _newFiles = _work->FilesBelow();
    const std::set<std::string> newSet(_newFiles.begin(), _newFiles.end());
    // Whatever happened to the work folder meanwhile, an encrypted package without its ASSETMAP replaces nothing.
    if (!newSet.count("ASSETMAP.xml") && !newSet.count("ASSETMAP"))
        throw OrvaneException(_ReplaceFailure(_sourceDir, _workDir + " holds no encrypted package"));
    const std::set<std::string> privateNames{_workName, _asideName, _markerName, _markerName + ".tmp"};
    std::set<std::string> created;
    for (const auto& file : _newFiles) {
        if (_inside && privateNames.count(_FirstPart(file)))
            throw OrvaneException(_ReplaceFailure(_sourceDir, file + " is a name of the replacement's own"));
        // Every folder on the way must be a real folder of the package: nothing is moved through a link.
        std::vector<std::string> parents;
        for (fs::path parent = fs::path(file).parent_path(); !parent.empty(); parent = parent.parent_path())
            parents.push_back(parent.generic_string());
        for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
            if (created.count(*parent))
                continue;
            switch (source.KindOf(*parent)) {
            case EntryFolder::Kind::None:
                created.insert(*parent);
                _createdDirs.push_back(*parent);
                break;
            case EntryFolder::Kind::Folder:
                break;
            case EntryFolder::Kind::Link:
                throw OrvaneException(_ReplaceFailure(_sourceDir, *parent + " is a symbolic link"));
            case EntryFolder::Kind::File:
                throw OrvaneException(_ReplaceFailure(_sourceDir, *parent + " is not a folder"));
            }
        }
        if (created.count(fs::path(file).parent_path().generic_string()))
            continue;
        const EntryFolder::Kind kind = source.KindOf(file);
        if (kind == EntryFolder::Kind::Folder)
            throw OrvaneException(_ReplaceFailure(_sourceDir, file + " is a folder"));
        if (kind != EntryFolder::Kind::None)
            _originals.push_back(file);
    }
    // The document of the other naming would make the package load with its stale ids.
    const std::pair<std::string, std::string> namings[] = {{"ASSETMAP", "ASSETMAP.xml"}, {"VOLINDEX", "VOLINDEX.xml"}};
    for (const auto& naming : namings) {
        if (newSet.count(naming.second) && !newSet.count(naming.first) &&
            source.KindOf(naming.first) != EntryFolder::Kind::None)
            _originals.push_back(naming.first);
        if (newSet.count(naming.first) && !newSet.count(naming.second) &&
            source.KindOf(naming.second) != EntryFolder::Kind::None)
            _originals.push_back(naming.second);
    }

    // The folder of the originals is made and held before the marker records it with the lists.
    try {
        std::optional<EntryFolder> aside = holder.MakeHeldFolder(_asideName, 0700);
        if (!aside)
            throw OrvaneException(StringUtils::FormatString("Folder %s is in the way", _asideDir.c_str()));
        _aside = std::make_unique<EntryFolder>(std::move(*aside));
    } catch (const std::exception& error) {
        throw OrvaneException(_ReplaceFailure(_sourceDir, error.what()));
    }
    // Each file as it is before it moves: a repair takes out of the package only the very files moved in.
    _proof.RecordFiles(*_work, _newFiles, source, _originals);
    _WriteMarker(STATE_REPLACING);
    LOG4CPLUS_DEBUG(_Logger(),
                    StringUtils::FormatString("Replacing original DCP at %s by encrypted DCP", _sourceDir.c_str()));
    _movedAside = 0;
    _movedIn = 0;
    try {
        for (const auto& dir : _createdDirs)
            source.MakeFolder(dir);
        const EntryFolder& aside = *_aside;
        for (const auto& file : _originals) {
            _Move("aside", file, source, aside);
            ++_movedAside;
        }
        for (const auto& file : _newFiles) {
            _Move("in", file, *_work, source);
            ++_movedIn;
        }
        // The originals are deleted once the marker says the replacement is done: by then every name moved
        // must be on the disk (the files themselves were flushed as they were written).
        aside.SyncFoldersOf(_originals);
        source.SyncFoldersOf(_newFiles);
        _work->Sync();
        _WriteMarker(STATE_REPLACED);
    } catch (const std::exception& error) {
        const std::string cause = error.what();
        LOG4CPLUS_ERROR(_Logger(), "Replacing the files of " << _sourceDir << " failed, moving them back: " << cause);
        try {
            _UndoOwnMoves();
        } catch (const std::exception& restoreError) {
            _state = _State::Done;
            throw SourceNotRestoredException(StringUtils::FormatString(
                "The original files of %s could not be restored (%s). They are kept in %s and the encrypted files in %s",
                _sourceDir.c_str(), restoreError.what(), _PathNow(_asideName, _aside).c_str(),
                _PathNow(_workName, _work).c_str()));
        }
        _state = _State::Done;
        throw OrvaneException(_ReplaceFailure(_sourceDir, cause));
    }
    _state = _State::Committed;
}

void InPlaceReplacement::_HoldRecordedFolders()
{
    _workFinding = _proof.HoldWork(*_holder, _workName, _work);
    _asideFinding = _proof.HoldOriginals(*_holder, _asideName, _aside);
}

void InPlaceReplacement::_Move(const std::string& phase, const std::string& file, const EntryFolder& from,
                               const EntryFolder& to) const
{
    if (_moveHook)
        _moveHook(phase, file);
    from.Move(file, to, file);
}

void InPlaceReplacement::_UndoOwnMoves()
{
    const EntryFolder& source = *_source;
    // This process made each of these moves itself a moment ago: they are undone as they were made, whatever
    // the file system did meanwhile to the stamps that a repair would go by. A move that fails is retried no
    // further; what it left is named and the marker stays for the repair at the next start.
    std::string failure;
    const auto undo = [&](const std::string& file, const EntryFolder& from, const EntryFolder& to) {
        try {
            _Move("back", file, from, to);
        } catch (const std::exception& error) {
            if (failure.empty())
                failure = error.what();
        }
    };
    for (std::size_t moved = _movedIn; moved-- > 0;)
        undo(_newFiles[moved], source, *_work);
    for (std::size_t moved = _movedAside; moved-- > 0;)
        undo(_originals[moved], *_aside, source);
    if (!failure.empty())
        throw OrvaneException(failure);
    _RemoveCreatedFolders();
    _RemovePrivateEntries();
    LOG4CPLUS_INFO(_Logger(), "The original files of " << _sourceDir << " are back in place");
}

void InPlaceReplacement::_RemoveCreatedFolders() const
{
    for (auto dir = _createdDirs.rbegin(); dir != _createdDirs.rend(); ++dir) {
        try {
            _source->RemoveEmptyFolder(*dir);
        } catch (const std::exception&) {
            // A folder that cannot go stays; it is empty.
        }
    }
}

void InPlaceReplacement::_MoveBack(bool encrypting)
{
    std::vector<std::string> kept;
    const EntryFolder& source = *_source;
    const EntryFolder* work = _work.get();
    const EntryFolder* aside = _aside.get();
    // A folder under the originals' name that only the names it holds prove the job's may be a user's: what it
    // holds under an original's name tells only by its bytes that the original went aside, and only such a file
    // comes back. Else the package's entry went aside unless it is proven the original, or the new file of its
    // name never left the work folder.
    const bool asideByIdentity = aside && _proof.IsOriginalsFolderByIdentity(*aside);
    const auto comesBack = [&](const std::string& file) {
        return asideByIdentity || _proof.IsOriginal(*aside, file) || _proof.IsStatedInOriginalsFolder(*aside, file);
    };
    const auto wentAside = [&](const std::string& file) {
        if (!aside || aside->KindOf(file) == EntryFolder::Kind::None)
            return false;
        if (comesBack(file))
            return true;
        return !_proof.IsOriginal(source, file) && !(work && work->KindOf(file) != EntryFolder::Kind::None);
    };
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
            _Move("back", *file, source, _KeptFolder(kept));
    }
    // The originals come back from the folder they were moved into, and only to a free place. A folder not
    // proven the job's by its identity that holds anything else is left, and named, as a work folder that is
    // not proven.
    if (aside) {
        for (const auto& file : _originals)
            if (source.KindOf(file) == EntryFolder::Kind::None && aside->KindOf(file) == EntryFolder::Kind::File &&
                comesBack(file))
                _Move("back", file, *aside, source);
        if (!asideByIdentity && !_proof.HoldsOnlyOriginals(*aside))
            _asideFinding = RepairProof::Finding::Unproven;
    }
    _RemoveCreatedFolders();
    if (_OriginalsAway())
        throw SourceNotRestoredException(_LeftBehind(false));
    // The package is as it was. The work folder goes with what it holds only when all of it is proven the
    // replacement's (while encrypting, nothing is listed yet: its own folder by identity holds only what the
    // encrypter wrote); else it is left under a name of its own, so that the package is free for a new job.
    if (_work && !(_proof.HoldsOnlyNewFiles(*_work) || (encrypting && _proof.IsWorkFolderByIdentity(*_work))))
        kept.push_back(_Keep(_workName, _work));
    else if (!_work && _workFinding == RepairProof::Finding::Unproven)
        kept.push_back(_Keep(_workName, _work));
    if (_asideFinding == RepairProof::Finding::Unproven)
        kept.push_back(_Keep(_asideName, _aside));
    _RemovePrivateEntries();
    LOG4CPLUS_INFO(_Logger(), "The original files of " << _sourceDir << " are back in place");
    if (!kept.empty()) {
        const std::string text = StringUtils::FormatString(
            "The original files of %s are back in place; %s held files that are not proven this encryption's and "
            "%s left as %s: remove %s once nothing in %s is needed.",
            _sourceDir.c_str(), kept.size() == 1 ? "a folder of the encryption" : "folders of the encryption",
            kept.size() == 1 ? "was" : "were", _Join(kept).c_str(), kept.size() == 1 ? "it" : "them",
            kept.size() == 1 ? "it" : "them");
        LOG4CPLUS_WARN(_Logger(), text);
        throw FoldersKeptException(text);
    }
}

bool InPlaceReplacement::_IsOriginalName(const std::string& file) const
{
    return std::find(_originals.begin(), _originals.end(), file) != _originals.end();
}

std::string InPlaceReplacement::_PathNow(const std::string& name, const std::unique_ptr<EntryFolder>& held) const
{
    // A held folder renamed away is named where it is now.
    if (held && _holder && !_holder->Holds(name, held->Id()))
        return held->CurrentPath();
    return (fs::path(_holderDir) / name).string();
}

std::string InPlaceReplacement::_Keep(const std::string& name, std::unique_ptr<EntryFolder>& held)
{
    // A held folder renamed away already frees the name: it stays where it is now.
    if (held && !_holder->Holds(name, held->Id())) {
        const std::string where = held->CurrentPath();
        held.reset();
        return where;
    }
    held.reset();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string keptName = _KeptName();
        if (_holder->RenameToFreeName(name, keptName))
            return (fs::path(_holderDir) / keptName).string();
    }
    throw OrvaneException(StringUtils::FormatString("No free name to keep %s under",
                                                    (fs::path(_holderDir) / name).string().c_str()));
}

const EntryFolder& InPlaceReplacement::_KeptFolder(std::vector<std::string>& kept)
{
    if (!_kept) {
        for (int attempt = 0; attempt < 100 && !_kept; ++attempt) {
            const std::string name = _KeptName();
            std::optional<EntryFolder> made = _holder->MakeHeldFolder(name, 0700);
            if (made) {
                _kept = std::make_unique<EntryFolder>(std::move(*made));
                kept.push_back((fs::path(_holderDir) / name).string());
            }
        }
        if (!_kept)
            throw OrvaneException(StringUtils::FormatString("No free name for a folder in %s", _holderDir.c_str()));
    }
    return *_kept;
}

std::string InPlaceReplacement::_KeptName() const
{
    std::string name = _inside ? std::string("vantel-kept-") : fs::path(_sourceDir).filename().string() + ".vantel-kept-";
    for (char ch : Uuid::Generate().ToString().substr(0, 8))
        name += ch;
    return name;
}

std::string InPlaceReplacement::_Join(const std::vector<std::string>& paths)
{
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
    return text;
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
            _Join(removable).c_str());
    }
    return StringUtils::FormatString("The %s files of %s are in place; %s may be removed once nothing in %s is "
                                     "needed, and then %s.",
                                     replaced ? "encrypted" : "original", _sourceDir.c_str(), _Join(unproven).c_str(),
                                     unproven.size() == 1 ? "it" : "them", _markerPath.c_str());
}

void InPlaceReplacement::_RemovePrivateFolder(const std::string& name, std::unique_ptr<EntryFolder>& folder)
{
    const EntryFolder& holder = *_holder;
    if (folder) {
        const bool removed = holder.RemoveHeld(name, *folder);
        folder.reset();
        if (removed)
            return;
    }
    if (holder.KindOf(name) != EntryFolder::Kind::None)
        LOG4CPLUS_WARN(_Logger(), "Leaving " << (fs::path(_holderDir) / name).string()
                                             << " as it is: it is not a folder that this replacement made");
}

void InPlaceReplacement::_RemovePrivateEntries()
{
    const EntryFolder& holder = *_holder;
    _RemovePrivateFolder(_asideName, _aside);
    _RemovePrivateFolder(_workName, _work);
    holder.RemoveFile(_markerName);
    try {
        holder.Sync();
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Flushing " << _holderDir << " failed: " << error.what());
    }
}

bool InPlaceReplacement::Finish()
{
    if (_state != _State::Committed)
        throw CppUtils::InvalidOperationException("No committed replacement to finish");
    _state = _State::Done;
    try {
        // One by one, so that the hook sees each removal.
        if (_aside)
            for (const auto& file : _originals) {
                if (_moveHook)
                    _moveHook("remove", file);
                _aside->RemoveFile(file);
            }
        _RemovePrivateEntries();
        return true;
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Removing the original files of " << _sourceDir << " failed (they are removed at the "
                                                                       "next start): " << error.what());
        return false;
    }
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
    std::string kept;
    if (_work && !_proof.HoldsOnlyNewFiles(*_work))
        kept = _Keep(_workName, _work);
    _RemovePrivateEntries();
    if (!kept.empty())
        LOG4CPLUS_WARN(_Logger(), "The in-place encryption of " << _sourceDir << " is finished; " << kept
                                                                << " holds files that are not proven its own and is left as it is");
}

void InPlaceReplacement::Discard()
{
    if (_state != _State::Prepared)
        return;
    _state = _State::Done;
    _RemovePrivateEntries();
}

InPlaceReplacement::Recovery InPlaceReplacement::Recover(const std::string& sourceDir, const Uuid& jobId,
                                                         const std::string& token, bool finishCompleted)
{
    InPlaceReplacement replacement(sourceDir, jobId, token);
    const std::string markerPath = FindMarker(sourceDir);
    if (markerPath.empty())
        return Recovery::None;
    replacement._Place(fs::path(markerPath).parent_path() == fs::path(replacement._sourceDir));

    const auto leaveAlone = [&](const std::string& why) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " alone: " << why);
        return Recovery::Foreign;
    };
    boost::property_tree::ptree marker;
    std::string state;
    try {
        std::istringstream text(replacement._OpenPlaceByPath().Read(replacement._markerName, MARKER_SIZE_LIMIT));
        boost::property_tree::read_json(text, marker);
        state = marker.get<std::string>("state");
    } catch (const std::exception& error) {
        return leaveAlone(StringUtils::FormatString("it cannot be read (%s)", error.what()));
    }
    // Only a marker that this installation wrote for this very job is acted on.
    if (token.empty() || marker.get<std::string>("token", "") != token ||
        marker.get<std::string>("job", "") != jobId.ToString() ||
        marker.get<std::string>("source", "") != replacement._sourceDir)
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
    if (!replacement._proof.IsPackage(*replacement._source))
        return leaveForLater(StringUtils::FormatString("%s is another folder now", replacement._sourceDir.c_str()));
    replacement._HoldRecordedFolders();
    replacement._proof.TakeContentsFromPackingLists(*replacement._source, replacement._work.get(),
                                                    replacement._aside.get());

    if (state == STATE_REPLACED) {
        // A private folder that may hold the originals, but is not proven the job's, is neither removed nor
        // forgotten: the user is told where it is.
        const std::string left = replacement._LeftBehind(true);
        if (!left.empty())
            throw SourceNotRestoredException(left);
        // The originals go only when the package holds the new files as the replacement wrote them.
        const std::string changed = replacement._aside ? replacement._UnprovenNewFile() : std::string();
        if (!changed.empty())
            throw SourceNotRestoredException(StringUtils::FormatString(
                "The encrypted files of %s are not all as the encryption wrote them (%s is not), so its original files "
                "are kept in %s.",
                replacement._sourceDir.c_str(), changed.c_str(),
                replacement._PathNow(replacement._asideName, replacement._aside).c_str()));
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
    try {
        replacement._MoveBack(state == STATE_ENCRYPTING);
    } catch (const SourceNotRestoredException&) {
        throw;
    } catch (const FoldersKeptException&) {
        throw;
    } catch (const std::exception& error) {
        throw SourceNotRestoredException(StringUtils::FormatString(
            "The original files of %s could not be restored (%s). They are kept in %s", replacement._sourceDir.c_str(),
            error.what(), replacement._PathNow(replacement._asideName, replacement._aside).c_str()));
    }
    return Recovery::Undone;
}

InPlaceReplacement::Recovery InPlaceReplacement::RecoverAbandoned(const std::string& sourceDir,
                                                                  const std::function<bool(const Uuid&)>& isQueued)
{
    const std::string markerPath = FindMarker(sourceDir);
    if (markerPath.empty())
        return Recovery::None;
    Uuid jobId;
    std::string token;
    std::string state;
    try {
        const fs::path path(markerPath);
        const EntryFolder holder = EntryFolder::OpenThroughLinks(path.parent_path().string());
        // Only a marker of this user's stands for its job: anyone who may write the folder can put a file there.
        const auto status = holder.FileStatus(path.filename().string());
        if (!status || status->st_uid != ::geteuid())
            throw OrvaneException("it is not this user's");
        std::istringstream text(holder.Read(path.filename().string(), MARKER_SIZE_LIMIT));
        boost::property_tree::ptree marker;
        boost::property_tree::read_json(text, marker);
        jobId = Uuid(marker.get<std::string>("job"));
        token = marker.get<std::string>("token");
        state = marker.get<std::string>("state");
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Leaving " << markerPath << " alone: it cannot be read (" << error.what() << ")");
        return Recovery::Foreign;
    }
    if (isQueued(jobId))
        return Recovery::None;
    LOG4CPLUS_WARN(_Logger(), "The in-place encryption of " << sourceDir << " by job " << jobId.ToString()
                                                            << ", which is no longer queued, is repaired now");
    return Recover(sourceDir, jobId, token, state == STATE_REPLACED);
}

} // namespace Orvane::LibLocker
