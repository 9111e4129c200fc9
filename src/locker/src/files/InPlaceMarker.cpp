// The marker of an in-place replacement as others find it: where it lies, what it says, the temporary file of a
// first write that was cut short, and the texts that name what an interrupted replacement left for the user.
// A look that fails is never taken for an absence.
#include "files/InPlaceReplacement.h"

#include "files/EntryFolder.h"
#include "files/PackageFolder.h"
#include "files/ReplacementLock.h"

#include <CppUtils/StringUtils.h>

#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <sstream>

namespace fs = boost::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

// Joins paths for a message: the last two with " and ", earlier ones with ", ". For ["a", "b",
// "c"] the pieces are "a", ", b" and " and c", giving "a, b and c"; one path stands alone and none
// gives an empty string.
std::string InPlaceReplacement::_JoinPaths(const std::vector<std::string>& paths)
{
    std::string text;
    for (std::size_t i = 0; i < paths.size(); ++i)
        text += (i == 0 ? "" : i + 1 == paths.size() ? " and " : ", ") + paths[i];
    return text;
}

// Tries the place beside the package first and then the one inside it, and returns the marker path
// of the first place whose marker name holds an entry of any kind. It is empty only when both
// places prove absence; any other failure of a look reaches the caller.
std::string InPlaceReplacement::FindMarker(const std::string& sourceDir)
{
    // Nil job and empty token: this object only supplies the names and paths that _Place derives.
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    for (bool inside : {false, true}) {
        replacement._Place(inside);
        const std::unique_ptr<EntryFolder> place = replacement._LookIntoPlace();
        if (place && _PlaceHolds(*place, replacement._markerName))
            return replacement._markerPath;
    }
    return std::string();
}

bool InPlaceReplacement::_HoldsNoMarkerOfOurs(int code)
{
    // Not there, not a folder (or, inside, the package path is a link); or a place this user cannot look into,
    // where no marker of this user's was ever written. Any other failure proves nothing.
    return code == ENOENT || code == ENOTDIR || code == EACCES || code == EPERM;
}

// Opens the current place by its path; an absence-like error code gives null, and any other error
// is rethrown.
std::unique_ptr<EntryFolder> InPlaceReplacement::_LookIntoPlace() const
{
    try {
        return std::make_unique<EntryFolder>(_OpenPlaceByPath());
    } catch (const EntryFolder::Exception& error) {
        if (_HoldsNoMarkerOfOurs(error.Code()))
            return nullptr;
        throw;
    }
}

// Any entry kind under the name counts as held; absence-like error codes count as not held, and
// others are rethrown.
bool InPlaceReplacement::_PlaceHolds(const EntryFolder& place, const std::string& name)
{
    try {
        return place.KindOf(name) != EntryFolder::Kind::None;
    } catch (const EntryFolder::Exception& error) {
        if (_HoldsNoMarkerOfOurs(error.Code()))
            return false;
        throw;
    }
}

// Reads at most MARKER_SIZE_LIMIT bytes and parses them as JSON; text that is not valid JSON makes
// read_json throw.
boost::property_tree::ptree InPlaceReplacement::_ReadMarkerFile(const EntryFolder& holder, const std::string& name)
{
    std::istringstream text(holder.Read(name, MARKER_SIZE_LIMIT));
    boost::property_tree::ptree marker;
    boost::property_tree::read_json(text, marker);
    return marker;
}

// Returns nullopt only when no marker is found. A marker not owned by this user throws, and so
// does one lacking "job", "token" or "state", since ptree::get without a default throws on a
// missing key. "identities.folder" defaults to empty, and replaced is true only for
// STATE_REPLACED.
std::optional<InPlaceReplacement::MarkerRecord> InPlaceReplacement::ReadMarker(const std::string& sourceDir)
{
    const std::string markerPath = FindMarker(sourceDir);
    if (markerPath.empty())
        return std::nullopt;
    const fs::path path(markerPath);
    // The marker's folder is reopened by the path FindMarker returned, following links on the way.
    const EntryFolder holder = EntryFolder::OpenThroughLinks(path.parent_path().string());
    // Only a marker of this user's stands for its job: anyone who may write the folder can put a file there.
    if (!holder.OwnFileStatus(path.filename().string()))
        throw OrvaneException("it is not this user's");
    const boost::property_tree::ptree marker = _ReadMarkerFile(holder, path.filename().string());
    MarkerRecord record;
    record.path = markerPath;
    record.jobId = Uuid(marker.get<std::string>("job"));
    record.token = marker.get<std::string>("token");
    record.replaced = marker.get<std::string>("state") == STATE_REPLACED;
    record.packageIdentity = marker.get<std::string>("identities.folder", "");
    return record;
}

// Gives an empty text when no marker is found or the look fails. The place is chosen from the
// marker's parent: when it is the package folder itself the place is inside, so the aside path
// named is that place's.
std::string InPlaceReplacement::UnfinishedText(const std::string& sourceDir)
{
    std::string markerPath;
    try {
        markerPath = FindMarker(sourceDir);
    } catch (const std::exception&) {
        // Nothing to name: the caller's own look tells why the folder cannot be read.
    }
    if (markerPath.empty())
        return std::string();
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    replacement._Place(fs::path(markerPath).parent_path() == fs::path(replacement._sourceDir));
    return StringUtils::FormatString("An in-place encryption of %s was interrupted and is not finished: %s records "
                                     "it, and the original files of the DCP that are not in it are in %s",
                                     replacement._sourceDir.c_str(), markerPath.c_str(), replacement._asideDir.c_str());
}

// Looks into the place this freshly built object names and lists which of five entries are there:
// the aside and work folders, the marker, its temporary file and the lock, each as a path under
// the holder folder. The text is empty when the place cannot be looked into or holds none of them.
std::string InPlaceReplacement::LeftBesideMissingText(const std::string& sourceDir)
{
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    const std::unique_ptr<EntryFolder> place = replacement._LookIntoPlace();
    if (!place)
        return std::string();
    std::vector<std::string> left;
    for (const std::string& name : {replacement._asideName, replacement._workName, replacement._markerName,
                                    replacement._markerName + EntryFolder::TEMPORARY_ENDING, replacement._lockName})
        if (_PlaceHolds(*place, name))
            left.push_back((fs::path(replacement._holderDir) / name).string());
    if (left.empty())
        return std::string();
    // When the first path found is _asideDir, the text points at the originals' folder; otherwise
    // it names everything left. The order of the names above decides which path comes first.
    const std::string where =
        left.front() == replacement._asideDir
            ? StringUtils::FormatString("the original files of that DCP that were not in it are in %s",
                                        replacement._asideDir.c_str())
            : StringUtils::FormatString("the encryption left %s beside it", _JoinPaths(left).c_str());
    // The closing pronoun follows the count: one entry gives "it", two or more give "them".
    return StringUtils::FormatString("The in-place encryption of %s was interrupted, and that folder is not there now: "
                                     "%s. Put the DCP folder back there and add it again to repair it, or remove %s "
                                     "once nothing in %s is needed.",
                                     replacement._sourceDir.c_str(), where.c_str(), _JoinPaths(left).c_str(),
                                     left.size() == 1 ? "it" : "them");
}

// True only when TryTake returns no lock, meaning another holder has it; any exception counts as
// not running.
bool InPlaceReplacement::_IsRunningElsewhere(const std::string& sourceDir, const std::string& markerPath)
{
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    replacement._Place(fs::path(markerPath).parent_path() == fs::path(replacement._sourceDir));
    // Taken only to look, and let go at once: a lock file that a crash left goes with it. A lock that cannot be
    // taken at all proves nothing of anyone's work.
    try {
        // The lock TryTake may return is a temporary, destroyed at the end of this statement.
        return !ReplacementLock::TryTake(replacement._OpenPlaceByPath(), replacement._lockName).has_value();
    } catch (const std::exception&) {
        return false;
    }
}

// A look that throws, or one that finds no marker, counts as not running; the lock is tried only
// in the place where the marker lies.
bool InPlaceReplacement::IsRunning(const std::string& sourceDir)
{
    std::string markerPath;
    try {
        markerPath = FindMarker(sourceDir);
    } catch (const std::exception&) {
        return false;
    }
    return !markerPath.empty() && _IsRunningElsewhere(sourceDir, markerPath);
}

// Either the marker itself or its temporary file from an unfinished first write.
bool InPlaceReplacement::_HoldsMarkerFiles(const EntryFolder& place) const
{
    return _PlaceHolds(place, _markerName) || _PlaceHolds(place, _markerName + EntryFolder::TEMPORARY_ENDING);
}

// In each place, beside the package and then inside it, clears a lock file and a marker's
// temporary file that were left with no marker, and returns a record for each temporary removed. A
// place holding the marker is skipped, and a failure in one place is logged without stopping the
// other.
std::vector<InPlaceReplacement::MarkerRecord> InPlaceReplacement::RemoveLeftovers(const std::string& sourceDir)
{
    std::vector<MarkerRecord> cutShort;
    InPlaceReplacement replacement(sourceDir, Uuid::NIL, "");
    for (bool inside : {false, true}) {
        replacement._Place(inside);
        const std::string lockPath = (fs::path(replacement._holderDir) / replacement._lockName).string();
        const std::string temporary = replacement._markerName + EntryFolder::TEMPORARY_ENDING;
        try {
            const std::unique_ptr<EntryFolder> place = replacement._LookIntoPlace();
            // Beside a marker, both are that marker's repair's.
            if (!place || _PlaceHolds(*place, replacement._markerName) ||
                !(_PlaceHolds(*place, replacement._lockName) || _PlaceHolds(*place, temporary)))
                continue;
            // A replacement holds the lock from before its first marker write: one that is beginning keeps both.
            std::optional<ReplacementLock> lock = ReplacementLock::TryTake(*place, replacement._lockName);
            // The marker is looked for again under the lock, since a replacement may have written
            // it after the first look. On continue the lock goes out of scope and is let go.
            if (!lock || _PlaceHolds(*place, replacement._markerName))
                continue;
            if (_PlaceHolds(*place, temporary)) {
                // Another account's file under that name is not the program's to remove, nor is the lock beside it.
                if (!place->OwnFileStatus(temporary))
                    continue;
                MarkerRecord record;
                record.path = (fs::path(replacement._holderDir) / temporary).string();
                // A temporary that cannot be parsed, or that lacks its job or token, yields a
                // record holding only its path.
                try {
                    const boost::property_tree::ptree marker = _ReadMarkerFile(*place, temporary);
                    record.jobId = Uuid(marker.get<std::string>("job"));
                    record.token = marker.get<std::string>("token");
                } catch (const std::exception&) {
                    // Cut short before it named its job.
                    record = MarkerRecord{record.path};
                }
                // Removed only after its record is built, so the returned list still names the job
                // the temporary recorded.
                place->RemoveFile(temporary);
                cutShort.push_back(record);
                LOG4CPLUS_INFO(_Logger(), "Removed " << replacement._holderDir << "/" << temporary
                                                     << ", the first record of an in-place encryption that was cut "
                                                        "short");
            }
            // The lock file is removed while it is still held, and the object is reset, before the
            // place is synced.
            lock->RemoveWithTheMarker();
            lock.reset();
            place->Sync();
            LOG4CPLUS_INFO(_Logger(), "Removed " << lockPath << ", which an in-place encryption or a repair that was "
                                                                "cut short left without its marker");
        } catch (const std::exception& error) {
            // A read-only drive, a drive gone, an entry of somebody else's under the name: it stays as it is.
            LOG4CPLUS_INFO(_Logger(), "Leaving the in-place encryption's entries in " << replacement._holderDir
                                                                                      << " as they are: " << error.what());
        }
    }
    return cutShort;
}

// The advice depends on whose entry is in the way: another account's is for its owner or an
// administrator to remove, and this user's is to be moved elsewhere.
std::string InPlaceReplacement::_StrangerText(const ReplacementLock::StrangerException& stranger) const
{
    return StringUtils::FormatString(
        "%s is in the way of the in-place encryption of %s: it is %s that this program did not make. %s, then add the "
        "DCP again.",
        stranger.Path().c_str(), _sourceDir.c_str(), stranger.What().c_str(),
        stranger.OthersFile() ? "Ask its owner or an administrator to remove it"
                              : "Move it elsewhere once nothing in it is needed");
}

// Chooses the message for a place that cannot be written from the marker's state. An unreadable
// marker leaves the state empty and gives the half-replaced text; only STATE_ENCRYPTING yields no
// exception.
std::optional<InPlaceReplacement::NotWritableException> InPlaceReplacement::_NotWritable(const EntryFolder& place,
                                                                                         int code) const
{
    std::string state;
    try {
        state = _ReadMarkerFile(place, _markerName).get<std::string>("state", "");
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_Logger(), "Unable to read " << _markerPath << ": " << error.what());
    }
    // While encrypting nothing of the package had moved: it is whole, and waits for nothing.
    if (state == STATE_ENCRYPTING)
        return std::nullopt;
    // Only EROFS is worded as a read-only drive; any other code passed here is worded as a missing
    // right to write.
    const bool readOnly = code == EROFS;
    const std::string why = readOnly ? std::string("its drive is read-only")
                                     : StringUtils::FormatString("this user may not write into %s", _holderDir.c_str());
    const std::string todo =
        readOnly ? std::string("Make the drive writable")
                 : StringUtils::FormatString("Give this user the right to write into %s", _holderDir.c_str());
    if (state == STATE_REPLACED)
        return NotWritableException(StringUtils::FormatString(
            "The in-place encryption of %s put the encrypted DCP in place and only waits for its original files in %s to "
            "be removed, which cannot be done while %s. %s, then add the DCP again.",
            _sourceDir.c_str(), _asideDir.c_str(), why.c_str(), todo.c_str()));
    return NotWritableException(StringUtils::FormatString(
        "The in-place encryption of %s was interrupted and left the DCP half-replaced, and it cannot be repaired while "
        "%s. The original files of the DCP that are not in it are in %s. %s, then add the DCP again.",
        _sourceDir.c_str(), why.c_str(), _asideDir.c_str(), todo.c_str()));
}

// The folder is named by the absolute path that AbsoluteFolder gives.
std::string InPlaceReplacement::RunningText(const std::string& sourceDir)
{
    return StringUtils::FormatString("An in-place encryption of %s, or a repair of it, is running in another program: "
                                     "add the DCP again once it has ended",
                                     AbsoluteFolder(sourceDir).string().c_str());
}

// Gives a text only when the marker can be read, records a package mark, is in STATE_REPLACING,
// and the package folder holds neither the mark nor its temporary file; the folder now at that
// path is then not the one being replaced. In every other case it is empty.
std::string InPlaceReplacement::_NotThePackageText(const EntryFolder& source, const std::string& markerPath)
{
    const fs::path path(markerPath);
    boost::property_tree::ptree marker;
    try {
        marker = _ReadMarkerFile(EntryFolder::OpenThroughLinks(path.parent_path().string()), path.filename().string());
    } catch (const std::exception&) {
        return std::string();
    }
    const std::string mark = marker.get<std::string>("packageMark", "");
    // A commit killed as it made the mark left its temporary file, which marks the package as well.
    if (mark.empty() || marker.get<std::string>("state", "") != STATE_REPLACING ||
        source.KindOf(mark) != EntryFolder::Kind::None ||
        source.KindOf(mark + EntryFolder::TEMPORARY_ENDING) != EntryFolder::Kind::None)
        return std::string();
    // The place is chosen as in UnfinishedText, from whether the marker lies directly in the
    // package folder.
    InPlaceReplacement replacement(source.Path(), Uuid::NIL, "");
    replacement._Place(path.parent_path() == fs::path(replacement._sourceDir));
    std::vector<std::string> left;
    // symlink_status does not follow links, so a link at either path is listed as itself, and an
    // absent aside or work folder is left out; the marker path always closes the list.
    for (const std::string& dir : {replacement._asideDir, replacement._workDir})
        if (fs::exists(fs::symlink_status(dir)))
            left.push_back(dir);
    left.push_back(markerPath);
    return StringUtils::FormatString(
        "%s is not the folder that it was replacing and is left as it is: the original files of that DCP that were "
        "not in it are in %s. Remove %s once nothing in them is needed, and encrypt %s again.",
        replacement._sourceDir.c_str(), replacement._asideDir.c_str(), _JoinPaths(left).c_str(),
        replacement._sourceDir.c_str());
}

} // namespace Orvane::LibLocker
