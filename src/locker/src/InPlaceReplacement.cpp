/*
 * Replaces the files of a DCP folder with the files placed in a sibling work folder, moving each
 * replaced original into a sibling aside folder. A JSON marker beside the folder records the job,
 * a state and the lists of moved files and created folders, and each record is written durably
 * before the moves it describes. The calls run in order: Prepare checks the folders and creates
 * the work folder, then Commit moves originals aside and new files in, then Finish deletes the
 * leftovers, while Discard drops a prepared but uncommitted replacement. After a crash, Recover
 * reads the marker and either finishes a complete replacement or moves everything back.
 */
#include <LibLocker/InPlaceReplacement.h>

#include <LibDcp/SafePath.h>

#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>

namespace fs = boost::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

// Prepare writes encrypting, and Commit writes replacing before its first move and replaced after
// its last. Recover finishes only replaced and undoes the other two.
const char* const STATE_ENCRYPTING = "encrypting";
const char* const STATE_REPLACING = "replacing";
const char* const STATE_REPLACED = "replaced";

log4cplus::Logger _Logger() { return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("InPlaceReplacement")); }

// The folder is made absolute and normalized, then trailing "." or empty components are dropped,
// so "/dcp/Movie/" becomes "/dcp/Movie" and its name is "Movie" rather than ".".
fs::path _CleanFolder(const std::string& folder)
{
    fs::path path = fs::absolute(folder).lexically_normal();
    while (!path.empty() && (path.filename() == "." || path.filename().empty()))
        path = path.parent_path();
    return path;
}

std::string _Generic(const fs::path& path) { return path.generic_string(); }

// symlink_status makes a dangling symlink count as existing, while any error while examining the
// path counts as not existing.
bool _Exists(const fs::path& path)
{
    boost::system::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_not_found && !error;
}

// Best effort: an open that fails is skipped silently and the fsync result is not checked. With
// O_DIRECTORY it flushes a folder's entries after renames.
void _SyncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// Writes the text to a temporary file, flushes it to the disk and renames it over the target, so a
// reader finds either the old or the new text.
void _WriteDurably(const std::string& path, const std::string& text)
{
    // The temporary name is fixed, so a leftover from an earlier failed write is truncated and
    // reused.
    const std::string temporary = path + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        throw CppUtils::SystemErrorException(StringUtils::FormatString("Unable to write %s", temporary.c_str()));
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw CppUtils::SystemErrorException(error, StringUtils::FormatString("Unable to write %s", temporary.c_str()));
        }
        written += static_cast<std::size_t>(count);
    }
    // The data is flushed before the rename, so the renamed file never appears with missing
    // contents.
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw CppUtils::SystemErrorException(error, StringUtils::FormatString("Unable to flush %s", temporary.c_str()));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        throw CppUtils::SystemErrorException(error, StringUtils::FormatString("Unable to write %s", path.c_str()));
    }
    // Syncing the parent folder makes the rename itself survive a crash; a failure there is
    // ignored.
    _SyncPath(fs::path(path).parent_path().string(), O_RDONLY | O_DIRECTORY);
}

// Every file (anything but a folder) below the folder, relative to it, in sorted order.
std::vector<std::string> _FilesBelow(const fs::path& folder)
{
    std::vector<std::string> files;
    // A missing work folder, or a path that is not a folder, yields an empty list rather than an
    // error.
    if (!fs::is_directory(folder))
        return files;
    for (fs::recursive_directory_iterator entry(folder), end; entry != end; ++entry) {
        // A symlink to a folder is not followed and is listed as a file.
        if (fs::is_directory(entry->symlink_status()))
            continue;
        files.push_back(_Generic(entry->path().lexically_relative(folder)));
    }
    // Sorting gives a fixed order for the moves and for the lists recorded in the marker.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> _ReadList(const boost::property_tree::ptree& marker, const char* key)
{
    std::vector<std::string> list;
    // get_child throws when the key is missing, and Recover reports that as an unreadable record.
    // Each entry passes through SafePath::ToRelative before it is joined to a folder.
    for (const auto& item : marker.get_child(key))
        list.push_back(LibDcp::SafePath::ToRelative(item.second.data()));
    return list;
}

} // namespace

// Only paths are computed here and the disk is not touched. For "/dcp/Movie" the work folder is
// "/dcp/.Movie.vantel-encrypted", the aside folder "/dcp/.Movie.vantel-original" and the marker
// "/dcp/.Movie.vantel-replace".
InPlaceReplacement::InPlaceReplacement(const std::string& sourceDir, const Uuid& jobId) : _jobId(jobId)
{
    const fs::path source = _CleanFolder(sourceDir);
    const fs::path parent = source.parent_path();
    const std::string name = source.filename().string();
    _sourceDir = source.string();
    _workDir = (parent / ("." + name + ".vantel-encrypted")).string();
    _asideDir = (parent / ("." + name + ".vantel-original")).string();
    _markerPath = (parent / ("." + name + ".vantel-replace")).string();
}

// A prepared replacement is discarded and a committed one finished, while any other state leaves
// the disk as it is. Errors are logged because an exception escaping a destructor would terminate
// the program.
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

// The whole record is rewritten each time through _WriteDurably, so a reader sees either the
// previous record or the new one, never a partial mix.
void InPlaceReplacement::_WriteMarker(const std::string& state) const
{
    boost::property_tree::ptree marker;
    marker.put("source", _sourceDir);
    marker.put("job", _jobId.ToString());
    marker.put("state", state);
    boost::property_tree::ptree files;
    for (const auto& file : _newFiles)
        files.push_back({"", boost::property_tree::ptree(file)});
    marker.add_child("files", files);
    boost::property_tree::ptree originals;
    for (const auto& file : _originals)
        originals.push_back({"", boost::property_tree::ptree(file)});
    marker.add_child("originals", originals);
    boost::property_tree::ptree dirs;
    for (const auto& dir : _createdDirs)
        dirs.push_back({"", boost::property_tree::ptree(dir)});
    marker.add_child("createdDirs", dirs);
    std::ostringstream text;
    boost::property_tree::write_json(text, marker);
    _WriteDurably(_markerPath, text.str());
}

// A pending marker, an existing work or aside folder, or a folder on a different device than its
// parent stops Prepare before anything is written.
void InPlaceReplacement::Prepare()
{
    const fs::path source(_sourceDir);
    if (!fs::is_directory(source))
        throw OrvaneException(StringUtils::FormatString("DCP folder %s not found", _sourceDir.c_str()));
    // A marker left from an interrupted run must first be handled by Recover.
    if (_Exists(_markerPath))
        throw OrvaneException(StringUtils::FormatString(
            "An earlier in-place encryption of %s is not finished (%s)", _sourceDir.c_str(), _markerPath.c_str()));
    for (const std::string& folder : {_workDir, _asideDir})
        if (_Exists(folder))
            throw OrvaneException(StringUtils::FormatString("Folder %s is in the way of the in-place encryption of %s",
                                                            folder.c_str(), _sourceDir.c_str()));
    struct stat sourceStat {};
    struct stat parentStat {};
    if (::stat(_sourceDir.c_str(), &sourceStat) != 0 ||
        ::stat(source.parent_path().string().c_str(), &parentStat) != 0)
        throw CppUtils::SystemErrorException(StringUtils::FormatString("Unable to examine %s", _sourceDir.c_str()));
    // Renames are only atomic within one file system; a folder at the root of its volume has no room beside it.
    if (sourceStat.st_dev != parentStat.st_dev)
        throw OrvaneException(StringUtils::FormatString(
            "In-place encryption needs room beside %s on the same volume", _sourceDir.c_str()));

    // The marker is written before the work folder exists, so a crash right after creating the
    // folder still leaves a record that lets Recover remove it. If creating the folder fails, the
    // marker is removed again.
    _WriteMarker(STATE_ENCRYPTING);
    try {
        fs::create_directory(_workDir);
    } catch (...) {
        fs::remove(_markerPath);
        throw;
    }
    _state = _State::Prepared;
}

// The hook runs before each rename with the phase ("aside", "in" or "back"), and a hook that
// throws stops the move as a failed rename would. Missing parent folders of the target are created
// first.
void InPlaceReplacement::_Move(const std::string& phase, const std::string& relativePath, const std::string& from,
                               const std::string& to)
{
    if (_moveHook)
        _moveHook(phase, relativePath);
    fs::create_directories(fs::path(to).parent_path());
    fs::rename(from, to);
}

// Only valid after Prepare. Every failure either restores the original files or throws
// SourceNotRestoredException naming where they are kept.
void InPlaceReplacement::Commit()
{
    if (_state != _State::Prepared)
        throw CppUtils::InvalidOperationException("No prepared replacement to commit");
    const fs::path source(_sourceDir);
    const fs::path work(_workDir);
    const fs::path aside(_asideDir);

    // The new files are those found in the work folder at this moment; anything added later is not
    // moved.
    _newFiles = _FilesBelow(work);
    std::set<std::string> newSet(_newFiles.begin(), _newFiles.end());
    std::vector<std::string>& originals = _originals;
    std::set<std::string> created;
    for (const auto& file : _newFiles) {
        const fs::path target = source / file;
        // An existing file at a target becomes an original to move aside, and a folder there is
        // refused before anything has moved.
        if (_Exists(target)) {
            if (fs::is_directory(fs::symlink_status(target)))
                throw OrvaneException(StringUtils::FormatString(
                    "Failed to replace DCP at %s by encrypted DCP: %s is a folder", source.filename().string().c_str(),
                    file.c_str()));
            originals.push_back(file);
        }
        // Parents are gathered from the deepest up and walked from the top, so "a/b/c.mxf" checks
        // "a" and then "a/b". Missing ones are recorded once, in creation order, and an existing
        // non-folder parent is refused.
        std::vector<std::string> parents;
        for (fs::path parent = fs::path(file).parent_path(); !parent.empty(); parent = parent.parent_path())
            parents.push_back(_Generic(parent));
        for (auto parent = parents.rbegin(); parent != parents.rend(); ++parent) {
            if (created.count(*parent) || !_Exists(source / *parent)) {
                if (created.insert(*parent).second)
                    _createdDirs.push_back(*parent);
            } else if (!fs::is_directory(source / *parent)) {
                throw OrvaneException(StringUtils::FormatString(
                    "Failed to replace DCP at %s by encrypted DCP: %s is not a folder",
                    source.filename().string().c_str(), parent->c_str()));
            }
        }
    }
    // The document of the other naming would make the package load with its stale ids.
    const std::pair<std::string, std::string> namings[] = {{"ASSETMAP", "ASSETMAP.xml"}, {"VOLINDEX", "VOLINDEX.xml"}};
    // For example, new files holding ASSETMAP.xml but no ASSETMAP make an existing ASSETMAP an
    // original, so it is moved aside.
    for (const auto& naming : namings) {
        if (newSet.count(naming.second) && !newSet.count(naming.first) && _Exists(source / naming.first))
            originals.push_back(naming.first);
        if (newSet.count(naming.first) && !newSet.count(naming.second) && _Exists(source / naming.second))
            originals.push_back(naming.second);
    }

    // The complete lists are on disk before the first move, so Recover knows what to put back
    // after a crash at any later point.
    _WriteMarker(STATE_REPLACING);
    LOG4CPLUS_DEBUG(_Logger(),
                    StringUtils::FormatString("Replacing original DCP at %s by encrypted DCP", _sourceDir.c_str()));
    try {
        // Folders are created first, then originals are moved aside, then new files are moved in;
        // _MoveBack relies on this order.
        for (const auto& dir : _createdDirs)
            fs::create_directory(source / dir);
        for (const auto& file : originals)
            _Move("aside", file, (source / file).string(), (aside / file).string());
        for (const auto& file : _newFiles)
            _Move("in", file, (work / file).string(), (source / file).string());
        // From here on, Recover finishes the replacement instead of undoing it.
        _WriteMarker(STATE_REPLACED);
    } catch (const std::exception& error) {
        const std::string cause = error.what();
        LOG4CPLUS_ERROR(_Logger(), "Replacing the files of " << _sourceDir << " failed, moving them back: " << cause);
        // The state becomes Done on either path, so the destructor does nothing more. If _MoveBack
        // stops partway, the marker remains for Recover.
        try {
            _MoveBack();
        } catch (const std::exception& restoreError) {
            _state = _State::Done;
            throw SourceNotRestoredException(StringUtils::FormatString(
                "The original files of %s could not be restored (%s). They are kept in %s and the encrypted files in %s",
                _sourceDir.c_str(), restoreError.what(), _asideDir.c_str(), _workDir.c_str()));
        }
        _state = _State::Done;
        throw OrvaneException(StringUtils::FormatString(
            "%s: %s",
            StringUtils::FormatString("Failed to replace DCP at %s by encrypted DCP", source.filename().string().c_str())
                .c_str(),
            cause.c_str()));
    }
    _state = _State::Committed;
}

// Undoes any prefix of Commit's moves: new files go back to the work folder, originals return,
// created folders are removed deepest first, and then the aside folder, work folder and marker are
// deleted. Each step skips what is already undone, so repeating it after a crash is harmless.
void InPlaceReplacement::_MoveBack()
{
    const fs::path source(_sourceDir);
    const fs::path work(_workDir);
    const fs::path aside(_asideDir);
    // A new file that is no longer in the work folder has been moved in: every original was moved aside
    // before the first new file moved, so nothing else can stand at its place.
    for (const auto& file : _newFiles)
        if (!_Exists(work / file) && _Exists(source / file))
            _Move("back", file, (source / file).string(), (work / file).string());
    // Only originals still in the aside folder are moved, so an undo that is repeated skips those
    // already returned.
    for (const auto& file : _originals)
        if (_Exists(aside / file))
            _Move("back", file, (aside / file).string(), (source / file).string());
    // Reverse order removes children before parents. The ignored error leaves a folder that still
    // holds other files in place.
    for (auto dir = _createdDirs.rbegin(); dir != _createdDirs.rend(); ++dir) {
        boost::system::error_code ignored;
        fs::remove(source / *dir, ignored);
    }
    fs::remove_all(aside);
    fs::remove_all(work);
    // The marker goes last, so a crash before this point leaves a record and the undo is repeated
    // at the next Recover.
    fs::remove(_markerPath);
    _SyncPath(source.parent_path().string(), O_RDONLY | O_DIRECTORY);
    LOG4CPLUS_INFO(_Logger(), "The original files of " << _sourceDir << " are back in place");
}

// The state is set to Done before removing anything, so a failed removal is not retried by the
// destructor. Because the marker is removed last, if it survives, Recover sees replaced and runs
// Finish again.
void InPlaceReplacement::Finish()
{
    if (_state != _State::Committed)
        throw CppUtils::InvalidOperationException("No committed replacement to finish");
    _state = _State::Done;
    try {
        fs::remove_all(_asideDir);
        fs::remove_all(_workDir);
        fs::remove(_markerPath);
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Removing the original files of " << _sourceDir << " failed (they are removed at the "
                                                                       "next start): " << error.what());
    }
}

// Does nothing unless prepared. The source folder is untouched because no file has moved yet.
void InPlaceReplacement::Discard()
{
    if (_state != _State::Prepared)
        return;
    _state = _State::Done;
    fs::remove_all(_workDir);
    fs::remove(_markerPath);
}

// Returns None when there is no marker. The object is built with a nil job id only to derive the
// paths; the job and lists then come from the marker, and the job is reported through jobId when
// that pointer is not null. Replaced is finished, encrypting or replacing is undone, and any other
// state throws without touching the disk.
InPlaceReplacement::Recovery InPlaceReplacement::Recover(const std::string& sourceDir, Uuid* jobId)
{
    InPlaceReplacement replacement(sourceDir, Uuid::NIL);
    if (!_Exists(replacement._markerPath))
        return Recovery::None;
    boost::property_tree::ptree marker;
    std::string state;
    try {
        boost::property_tree::read_json(replacement._markerPath, marker);
        state = marker.get<std::string>("state");
        replacement._jobId = Uuid(marker.get<std::string>("job"));
        replacement._newFiles = _ReadList(marker, "files");
        replacement._originals = _ReadList(marker, "originals");
        replacement._createdDirs = _ReadList(marker, "createdDirs");
    } catch (const std::exception& error) {
        throw OrvaneException(StringUtils::FormatString("Unreadable record of an interrupted in-place encryption %s: %s",
                                                        replacement._markerPath.c_str(), error.what()));
    }
    if (jobId)
        *jobId = replacement._jobId;
    if (state == STATE_REPLACED) {
        LOG4CPLUS_INFO(_Logger(), "Finishing the interrupted in-place encryption of " << replacement._sourceDir);
        // Finish accepts only the Committed state, so it is set by hand for the record read from
        // disk.
        replacement._state = _State::Committed;
        replacement.Finish();
        return Recovery::Finished;
    }
    if (state != STATE_ENCRYPTING && state != STATE_REPLACING)
        throw OrvaneException(StringUtils::FormatString("Unknown state \"%s\" of an interrupted in-place encryption %s",
                                                        state.c_str(), replacement._markerPath.c_str()));
    LOG4CPLUS_WARN(_Logger(), "Undoing the interrupted in-place encryption of " << replacement._sourceDir);
    // In the encrypting state the lists were written before Commit ran, so the undo amounts to
    // removing the work folder and the marker.
    try {
        replacement._MoveBack();
    } catch (const std::exception& error) {
        throw SourceNotRestoredException(StringUtils::FormatString(
            "The original files of %s could not be restored (%s). They are kept in %s", replacement._sourceDir.c_str(),
            error.what(), replacement._asideDir.c_str()));
    }
    return Recovery::Undone;
}

} // namespace Orvane::LibLocker
