// The replacement of a package's files by an encrypted package as it runs: its preparation, its commit and
// its end. The repair of one that a crash interrupted is in InPlaceRepair.cpp.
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

const char* const WORK_SUFFIX = ".vantel-encrypted";
const char* const ASIDE_SUFFIX = ".vantel-original";
const char* const MARKER_SUFFIX = ".vantel-replace";
const char* const LOCK_SUFFIX = ".vantel-lock";

// Errors that mean the folder cannot be written, as opposed to a fault of the disk.
bool _IsNotWritable(int code) { return code == EACCES || code == EPERM || code == EROFS; }

std::string _FirstPart(const std::string& relativePath) { return relativePath.substr(0, relativePath.find('/')); }

std::string _ReplaceFailure(const std::string& sourceDir, const std::string& cause)
{
    return StringUtils::FormatString("Failed to replace DCP at %s by encrypted DCP: %s",
                                     fs::path(sourceDir).filename().string().c_str(), cause.c_str());
}

} // namespace

log4cplus::Logger InPlaceReplacement::_Logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("InPlaceReplacement"));
}

InPlaceReplacement::FoldersKeptException::FoldersKeptException(const std::string& message, std::vector<Folder> folders)
    : OrvaneException(message), _folders(std::move(folders))
{
}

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
    _lockName = prefix + LOCK_SUFFIX;
    _workDir = (fs::path(_holderDir) / _workName).string();
    _asideDir = (fs::path(_holderDir) / _asideName).string();
    _markerPath = (fs::path(_holderDir) / _markerName).string();
}

InPlaceReplacement::~InPlaceReplacement() { End(); }

int InPlaceReplacement::_ErrorNumberOf(const std::exception& error)
{
    const auto* orvane = dynamic_cast<const OrvaneException*>(&error);
    return orvane ? orvane->GetErrorNumber() : 0;
}

InPlaceReplacement::NotPossibleException InPlaceReplacement::_NotPossible(const EntryFolder::Exception& error)
{
    // The system's words, and its number for the cause (a drive gone, say).
    NotPossibleException failure(error.what());
    failure.SetErrorNumber(error.Code());
    return failure;
}

void InPlaceReplacement::End() noexcept
{
    try {
        if (_state == _State::Prepared)
            Discard();
        else if (_state == _State::Committed)
            Finish();
    } catch (const std::exception& error) {
        LOG4CPLUS_ERROR(_Logger(), "Cleaning up the replacement of " << _sourceDir << " failed: " << error.what());
    } catch (...) {
        LOG4CPLUS_ERROR(_Logger(), "Cleaning up the replacement of " << _sourceDir << " failed");
    }
}

std::string InPlaceReplacement::WorkFolderId() const { return _work ? _work->Id().Text() : std::string(); }

void InPlaceReplacement::_WriteMarker(const std::string& state)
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
    _markerWritten = true;
    _holder->WriteDurably(_markerName, text.str());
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
    // Held from before the first marker is written until the marker is gone: no repair, by any program of this
    // user, acts on the replacement while it runs.
    try {
        _lock = ReplacementLock::TryTake(*_holder, _lockName);
    } catch (const ReplacementLock::StrangerException& stranger) {
        throw NotPossibleException(_StrangerText(stranger));
    } catch (const EntryFolder::Exception& error) {
        if (_IsNotWritable(error.Code())) {
            failure = error.what();
            return false;
        }
        throw _NotPossible(error);
    }
    if (!_lock)
        throw NotPossibleException(RunningText(_sourceDir));
    // Another program's replacement that ended as this one looked leaves its own marker behind it.
    if (_PlaceHolds(*_holder, _markerName))
        throw NotPossibleException(StringUtils::FormatString("An earlier in-place encryption of %s is not finished (%s)",
                                                             _sourceDir.c_str(), _markerPath.c_str()));
    // The work folder's mark is named in the marker before the folder exists.
    _proof.ChooseWorkMark();
    try {
        _WriteMarker(STATE_ENCRYPTING);
    } catch (const EntryFolder::Exception& error) {
        if (_IsNotWritable(error.Code())) {
            // Refused before anything was made: no marker lies here.
            _markerWritten = false;
            _lock.reset();
            failure = error.what();
            return false;
        }
        throw _NotPossible(error);
    }
    try {
        std::optional<EntryFolder> work = _holder->MakeHeldFolder(_workName, 0700);
        if (!work)
            throw NotPossibleException(StringUtils::FormatString(
                "Folder %s is in the way of the in-place encryption of %s", _workDir.c_str(), _sourceDir.c_str()));
        _work = std::make_unique<EntryFolder>(std::move(*work));
        // Its own mark, which the marker records, proves it the job's where no birth stamp does.
        _proof.MarkWork(*_work);
        _WriteMarker(STATE_ENCRYPTING);
    } catch (...) {
        try {
            if (_work)
                _holder->RemoveHeld(_workName, *_work, _proof.MarksIn(*_work));
            _work.reset();
            _RemoveMarker();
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
        if (error.Code() == ENOENT) {
            NotPossibleException missing(StringUtils::FormatString("DCP folder %s not found", _sourceDir.c_str()));
            missing.SetErrorNumber(ENOENT);
            throw missing;
        }
        // Not missing, but not to be read (its drive gone, say): the system's words, and its number for the cause.
        throw _NotPossible(error);
    }
    const std::string pending = FindMarker(_sourceDir);
    if (!pending.empty()) {
        if (_IsRunningElsewhere(_sourceDir, pending))
            throw NotPossibleException(RunningText(_sourceDir));
        const std::string notThePackage = _NotThePackageText(*_source, pending);
        throw NotPossibleException(StringUtils::FormatString("An earlier in-place encryption of %s is not finished (%s)%s",
                                                             _sourceDir.c_str(), pending.c_str(),
                                                             notThePackage.empty() ? "" : (". " + notThePackage).c_str()));
    }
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
    } catch (const EntryFolder::Exception& error) {
        throw _NotPossible(error);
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
    // The work folder's mark is no file of the package.
    _newFiles.erase(std::remove(_newFiles.begin(), _newFiles.end(), _proof.WorkMark()), _newFiles.end());
    const std::set<std::string> newSet(_newFiles.begin(), _newFiles.end());
    // Whatever happened to the work folder meanwhile, an encrypted package without its ASSETMAP replaces nothing.
    if (!newSet.count("ASSETMAP.xml") && !newSet.count("ASSETMAP"))
        throw OrvaneException(_ReplaceFailure(_sourceDir, _workDir + " holds no encrypted package"));
    const std::set<std::string> privateNames{_workName, _asideName, _markerName,
                                             _markerName + EntryFolder::TEMPORARY_ENDING, _lockName};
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
    // The marks of the package and of the originals' folder are named in the marker before they are made, and
    // made before anything moves.
    _proof.ChoosePackageMark();
    _proof.ChooseOriginalsMark();
    _WriteMarker(STATE_REPLACING);
    LOG4CPLUS_DEBUG(_Logger(),
                    StringUtils::FormatString("Replacing original DCP at %s by encrypted DCP", _sourceDir.c_str()));
    _movedAside = 0;
    _movedIn = 0;
    try {
        _proof.MarkOriginals(*_aside);
        _proof.MarkPackage(source);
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
        // From here on the new files prove the package; the mark would only stand among them.
        _proof.RemovePackageMark(source);
    } catch (const std::exception& error) {
        const std::string cause = error.what();
        // The system's number for the cause tells a drive gone from a failing disk.
        const int number = _ErrorNumberOf(error);
        LOG4CPLUS_ERROR(_Logger(), "Replacing the files of " << _sourceDir << " failed, moving them back: " << cause);
        try {
            _UndoOwnMoves();
        } catch (const std::exception& restoreError) {
            _state = _State::Done;
            const std::string aside = _PathNow(_asideName, _aside);
            const std::string work = _PathNow(_workName, _work);
            SourceNotRestoredException failure(StringUtils::FormatString(
                "The original files of %s could not be restored (%s). They are kept in %s and the encrypted files in %s",
                _sourceDir.c_str(), restoreError.what(), aside.c_str(), work.c_str()));
            failure.SetInfo(KEPT_FILES, StringUtils::FormatString("Its original files that are not in it are kept in %s "
                                                                  "and its encrypted files in %s.",
                                                                  aside.c_str(), work.c_str()));
            if (const int restoreNumber = _ErrorNumberOf(restoreError))
                failure.SetErrorNumber(restoreNumber);
            else if (number != 0)
                failure.SetErrorNumber(number);
            throw failure;
        }
        _state = _State::Done;
        OrvaneException failure(_ReplaceFailure(_sourceDir, cause));
        if (number != 0)
            failure.SetErrorNumber(number);
        throw failure;
    }
    _state = _State::Committed;
}

void InPlaceReplacement::_Move(const std::string& phase, const std::string& file, const EntryFolder& from,
                               const EntryFolder& to) const
{
    if (_moveHook)
        _moveHook(phase, file);
    // The repair's own kept folder, made a moment ago and held, is written into by nothing else.
    if (&to == _kept.get())
        from.MoveIntoOwnFolder(file, to, file);
    else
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

std::string InPlaceReplacement::_PathNow(const std::string& name, const std::unique_ptr<EntryFolder>& held) const
{
    // A held folder renamed away is named where it is now; one that cannot be looked at (its drive gone) where the
    // user finds it once the drive is back.
    try {
        if (held && _holder && !_holder->Holds(name, held->Id()))
            return held->CurrentPath();
    } catch (const std::exception&) {
    }
    return (fs::path(_holderDir) / name).string();
}

void InPlaceReplacement::_RemovePrivateFolder(const std::string& name, std::unique_ptr<EntryFolder>& folder)
{
    const EntryFolder& holder = *_holder;
    if (folder) {
        // Its mark goes last: a removal cut short leaves the folder proven for the next repair.
        const bool removed = holder.RemoveHeld(name, *folder, _proof.MarksIn(*folder));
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
    // Last before the marker: a package without its mark is one the repair leaves as it is.
    if (_source && _proof.RecordsPackageMark())
        _proof.RemovePackageMark(*_source);
    _RemoveMarker();
    try {
        holder.Sync();
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Flushing " << _holderDir << " failed: " << error.what());
    }
}

void InPlaceReplacement::_RemoveMarker()
{
    const EntryFolder& holder = *_holder;
    // A write of the marker that a kill cut short left its temporary file: a file of this user's under the
    // marker's own name, which nothing else writes. A look that fails leaves both, and the marker counts as
    // left.
    const std::string temporary = _markerName + EntryFolder::TEMPORARY_ENDING;
    if (holder.KindOf(temporary) != EntryFolder::Kind::None && holder.OwnFileStatus(temporary))
        holder.RemoveFile(temporary);
    holder.RemoveFile(_markerName);
    _markerRemoved = true;
    if (_lock)
        _lock->RemoveWithTheMarker();
    _lock.reset();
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

void InPlaceReplacement::Discard()
{
    if (_state != _State::Prepared)
        return;
    _state = _State::Done;
    _RemovePrivateEntries();
}

} // namespace Orvane::LibLocker
