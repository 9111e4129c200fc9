#include "files/RepairProof.h"

#include "files/FileRecord.h"

#include <LibDcp/AssetMap.h>
#include <LibDcp/Dcp.h>
#include <LibDcp/Pkl.h>
#include <LibDcp/SafePath.h>
#include <LibDcp/VolIndex.h>

#include <boost/property_tree/ptree.hpp>

#include <CppUtils/Uuid.h>

#include <algorithm>
#include <sstream>
#include <unistd.h>

namespace Orvane::LibLocker {

namespace {

// Packing lists, ASSETMAPs and VOLINDEXes are far below this.
constexpr std::size_t DOCUMENT_SIZE_LIMIT = 16 << 20;

const char* const WORK_MARK_PREFIX = ".vantel-work-";
const char* const ORIGINALS_MARK_PREFIX = ".vantel-originals-";
const char* const PACKAGE_MARK_PREFIX = ".vantel-package-";

// A name that only the marker records.
std::string _MarkName(const char* prefix)
{
    std::string name = prefix;
    for (const char ch : CppUtils::Uuid::Generate().ToString() + CppUtils::Uuid::Generate().ToString())
        if (ch != '-')
            name += ch;
    return name;
}

// The size that a record "<size>:<...>" (contents or stamp) names; nothing when there is none.
std::optional<std::string> _RecordedSize(const std::map<std::string, std::string>& records, const std::string& file)
{
    const auto record = records.find(file);
    if (record == records.end() || record->second.empty())
        return std::nullopt;
    return record->second.substr(0, record->second.find(':'));
}

bool _Same(const std::string& now, const std::string& recorded)
{
    return EntryFolder::Identity::SameObject(now, recorded);
}

// The size and hash of every file that the package's packing lists state, by path below the folder, and the
// paths of the packing lists themselves when asked; nothing when the folder holds no loadable package.
std::map<std::string, std::string> _StatedContents(const EntryFolder& folder,
                                                   std::set<std::string>* packingLists = nullptr)
{
    std::map<std::string, std::string> stated;
    try {
        LibDcp::Dcp dcp;
        LibDcp::Dcp::LoadOptions options;
        options.skipSignatureVerification = true;
        dcp.Load(folder.PathForLibraries(), options);
        for (const auto& info : dcp.GetAssetFileInfos()) {
            if (!info.path)
                continue;
            const std::string path = LibDcp::SafePath::ToRelative(*info.path);
            if (info.hash && info.size)
                stated[path] = FileRecord::Contents(*info.size, *info.hash);
            else if (packingLists && dcp.assetMap.GetAsset(info.id).packingList)
                packingLists->insert(path);
        }
    } catch (const std::exception&) {
        stated.clear();
        if (packingLists)
            packingLists->clear();
    }
    return stated;
}

// A packing list found at a path of a folder, with the size and hash of its own file.
struct _FoundPackingList {
    LibDcp::Pkl pkl;
    std::string contents;
};

std::optional<_FoundPackingList> _ReadPackingList(const EntryFolder& folder, const std::string& file)
{
    if (file.find('/') != std::string::npos)
        return std::nullopt; // a package's packing lists lie at its top
    try {
        std::istringstream text(folder.Read(file, DOCUMENT_SIZE_LIMIT));
        _FoundPackingList found;
        LibDcp::Pkl::LoadOptions options;
        options.skipSignatureVerification = true;
        found.pkl.Load(text, options);
        found.contents = FileRecord::Contents(folder, file);
        if (found.contents.empty())
            return std::nullopt;
        return found;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool _IsNamed(const std::string& file, const char* name)
{
    return file == name || file == std::string(name) + ".xml";
}

// Whether the small document at the path is the ASSETMAP or VOLINDEX of the package of the packing lists: an
// ASSETMAP that names nothing but them and what they list, a VOLINDEX that reads as one.
bool _IsDocumentOf(const EntryFolder& folder, const std::string& file, const std::vector<_FoundPackingList>& lists)
{
    if (lists.empty())
        return false;
    try {
        std::istringstream text(folder.Read(file, DOCUMENT_SIZE_LIMIT));
        if (_IsNamed(file, "VOLINDEX")) {
            LibDcp::VolIndex volIndex;
            volIndex.Load(text);
            return true;
        }
        if (!_IsNamed(file, "ASSETMAP"))
            return false;
        LibDcp::AssetMap assetMap;
        assetMap.Load(text);
        std::set<CppUtils::Uuid> known;
        for (const auto& list : lists) {
            known.insert(list.pkl.id);
            for (const auto& asset : list.pkl.assets)
                known.insert(asset.id);
        }
        bool namesAList = false;
        for (const auto& asset : assetMap.assets) {
            if (!known.count(asset.id))
                return false;
            for (const auto& list : lists)
                namesAList = namesAList || list.pkl.id == asset.id;
        }
        return namesAList;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

RepairProof::RepairProof(const boost::property_tree::ptree& marker, const std::vector<std::string>& newFiles,
                         const std::vector<std::string>& originals)
    : _folderText(marker.get<std::string>("folder", "")),
      _folder(marker.get<std::string>("identities.folder", "")),
      _workFolder(std::string()),
      _asideFolder(std::string()),
      _recordsContents(marker.get_child_optional("contents").has_value()),
      _workMark(marker.get<std::string>("workMark", "")),
      _asideMark(marker.get<std::string>("originalsMark", "")),
      _packageMark(marker.get<std::string>("packageMark", "")),
      _newFiles(_ReadRecords(marker, "files", newFiles)),
      _originals(_ReadRecords(marker, "originals", originals))
{
    // A marker with identities names every private folder made by the time it was written; one without them
    // (an earlier version's) tells nothing of the sort.
    if (const auto identities = marker.get_child_optional("identities")) {
        const auto made = [&](const char* key) {
            const auto record = identities->get_optional<std::string>(key);
            return record ? std::optional<std::string>(*record) : std::nullopt;
        };
        _workFolder = made("workFolder");
        _asideFolder = made("originalsFolder");
    }
}

RepairProof::_Records RepairProof::_ReadRecords(const boost::property_tree::ptree& marker, const char* key,
                                                const std::vector<std::string>& list)
{
    _Records records;
    for (const auto& path : list) {
        records.identities[path];
        records.stamps[path];
        records.contents[path];
    }
    // Only what the list names counts: a record of any other path proves nothing.
    const auto read = [&](const std::string& group, std::map<std::string, std::string>& into) {
        if (const auto recorded = marker.get_child_optional(boost::property_tree::ptree::path_type(group + "." + key)))
            for (const auto& item : *recorded) {
                const auto entry = into.find(item.first);
                if (entry != into.end())
                    entry->second = item.second.data();
            }
    };
    read("identities", records.identities);
    read("stamps", records.stamps);
    read("contents", records.contents);
    return records;
}

void RepairProof::_Record(_Records& records, const EntryFolder& folder, const std::vector<std::string>& files)
{
    records = _Records();
    const auto stated = _StatedContents(folder);
    for (const auto& file : files) {
        const auto identity = folder.FileId(file);
        records.identities[file] = identity ? identity->Stamped() : std::string();
        const std::string stamp = FileRecord::Stamp(folder, file);
        records.stamps[file] = stamp;
        // The packing list's size and hash stand for the file only while its size is the stated one.
        const auto statement = stated.find(file);
        const bool sizeAsStated = statement != stated.end() && !stamp.empty() &&
                                  stamp.substr(0, stamp.find(':')) == statement->second.substr(0, statement->second.find(':'));
        records.contents[file] = sizeAsStated ? statement->second : FileRecord::Contents(folder, file);
    }
}

void RepairProof::RecordFiles(const EntryFolder& work, const std::vector<std::string>& newFiles,
                              const EntryFolder& source, const std::vector<std::string>& originals)
{
    _Record(_newFiles, work, newFiles);
    _Record(_originals, source, originals);
    _recordsContents = true;
}

void RepairProof::_WriteRecords(boost::property_tree::ptree& identities, boost::property_tree::ptree& stamps,
                                boost::property_tree::ptree& contents, const char* key, const _Records& records)
{
    // By path: the lists beside keep their order and their meaning for every reader.
    const auto files = [&](boost::property_tree::ptree& group, const std::map<std::string, std::string>& recorded) {
        boost::property_tree::ptree items;
        for (const auto& entry : recorded)
            if (!entry.second.empty())
                items.push_back({entry.first, boost::property_tree::ptree(entry.second)});
        group.add_child(key, items);
    };
    files(identities, records.identities);
    files(stamps, records.stamps);
    files(contents, records.contents);
}

void RepairProof::Write(boost::property_tree::ptree& marker, const EntryFolder& source, const EntryFolder* work,
                        const EntryFolder* aside) const
{
    boost::property_tree::ptree identities;
    const auto put = [&](const char* key, const std::string& record) {
        if (!record.empty())
            identities.put(key, record);
    };
    put("folder", source.Id().Stamped());
    // A folder made is named even without a usable record, so that a repair knows which were made.
    if (work)
        identities.put("workFolder", work->Id().Stamped());
    if (aside)
        identities.put("originalsFolder", aside->Id().Stamped());
    boost::property_tree::ptree stamps;
    boost::property_tree::ptree contents;
    _WriteRecords(identities, stamps, contents, "files", _newFiles);
    _WriteRecords(identities, stamps, contents, "originals", _originals);
    marker.add_child("identities", identities);
    if (!_workMark.empty())
        marker.put("workMark", _workMark);
    if (!_asideMark.empty())
        marker.put("originalsMark", _asideMark);
    if (!_packageMark.empty())
        marker.put("packageMark", _packageMark);
    if (_recordsContents) {
        marker.add_child("stamps", stamps);
        marker.add_child("contents", contents);
    }
}

bool RepairProof::IsPackage(const EntryFolder& source) const
{
    if (!_packageMark.empty())
        return _HoldsMark(source, _packageMark);
    if (!_folder.empty())
        return _Same(source.Id().Stamped(), _folder);
    return _folderText.empty() || _Same(source.Id().Text(), _folderText);
}

RepairProof::Finding RepairProof::HoldWork(const EntryFolder& holder, const std::string& name,
                                           std::unique_ptr<EntryFolder>& held) const
{
    return _Hold(holder, name, _workFolder, _newFiles, _workMark, held);
}

RepairProof::Finding RepairProof::HoldOriginals(const EntryFolder& holder, const std::string& name,
                                                std::unique_ptr<EntryFolder>& held) const
{
    return _Hold(holder, name, _asideFolder, _originals, _asideMark, held);
}

bool RepairProof::IsWorkFolderOwn(const EntryFolder& work) const { return _IsOwn(work, _workFolder, _workMark); }

bool RepairProof::IsOriginalsFolderOwn(const EntryFolder& aside) const
{
    return _IsOwn(aside, _asideFolder, _asideMark);
}

bool RepairProof::_IsOwn(const EntryFolder& folder, const std::optional<std::string>& record, const std::string& mark)
{
    // An empty record names nothing (Identity::SameObject).
    return (record && _Same(folder.Id().Stamped(), *record)) || _HoldsMark(folder, mark);
}

std::vector<std::string> RepairProof::MarksIn(const EntryFolder& folder) const
{
    std::vector<std::string> marks = _MarkEntries(folder, _workMark);
    for (const std::string& entry : _MarkEntries(folder, _asideMark))
        marks.push_back(entry);
    return marks;
}

void RepairProof::ChooseWorkMark() { _workMark = _MarkName(WORK_MARK_PREFIX); }

void RepairProof::ChooseOriginalsMark() { _asideMark = _MarkName(ORIGINALS_MARK_PREFIX); }

void RepairProof::MarkOriginals(const EntryFolder& aside) const { aside.WriteDurably(_asideMark, std::string()); }

void RepairProof::ChoosePackageMark() { _packageMark = _MarkName(PACKAGE_MARK_PREFIX); }

void RepairProof::MarkPackage(const EntryFolder& source) const { source.WriteDurably(_packageMark, std::string()); }

void RepairProof::RemovePackageMark(const EntryFolder& source) const
{
    // Only the empty file of this user's that the commit made goes, or what a commit killed as it made it left.
    for (const std::string& name : _MarkEntries(source, _packageMark))
        source.RemoveFile(name);
}

bool RepairProof::IsPlaceholder(const EntryFolder& folder, const std::string& file) const
{
    // Without the recorded sizes an empty file may be the very one recorded.
    const auto newSize = _RecordedSize(_newFiles.contents, file);
    const auto originalSize = _RecordedSize(_originals.contents, file);
    if (!newSize && !originalSize)
        return false;
    if ((newSize && *newSize == "0") || (originalSize && *originalSize == "0"))
        return false;
    const auto status = folder.OwnFileStatus(file);
    return status && status->st_size == 0;
}

void RepairProof::MarkWork(const EntryFolder& work) const
{
    work.WriteDurably(_workMark, std::string());
}

std::vector<std::string> RepairProof::_MarkEntries(const EntryFolder& folder, const std::string& mark)
{
    std::vector<std::string> entries;
    if (mark.empty())
        return entries;
    // A mark is written as a temporary file and renamed into place: a process killed in between leaves the
    // temporary one, under the random name with its ending, which proves the same.
    for (const std::string& name : {mark, mark + EntryFolder::TEMPORARY_ENDING}) {
        const auto status = folder.OwnFileStatus(name);
        if (status && status->st_size == 0)
            entries.push_back(name);
    }
    return entries;
}

bool RepairProof::_HoldsMark(const EntryFolder& folder, const std::string& mark)
{
    return !_MarkEntries(folder, mark).empty();
}

bool RepairProof::_HoldsOnlyMark(const EntryFolder& folder, const std::string& mark)
{
    const std::vector<std::string> names = folder.Names();
    const std::vector<std::string> markEntries = _MarkEntries(folder, mark);
    return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
        return std::find(markEntries.begin(), markEntries.end(), name) != markEntries.end();
    });
}

bool RepairProof::_IsComparable(const std::string& now, const std::string& recorded)
{
    // "<device>:<inode>:<birth>": without a birth stamp here, or seen through another file system's view (which
    // numbers its objects as it likes), the two records say nothing of each other.
    const auto device = [](const std::string& record) { return record.substr(0, record.find(':')); };
    return !now.empty() && !recorded.empty() && device(now) == device(recorded);
}


RepairProof::Finding RepairProof::_Hold(const EntryFolder& holder, const std::string& name,
                                        const std::optional<std::string>& record, const _Records& listed,
                                        const std::string& mark, std::unique_ptr<EntryFolder>& held)
{
    const EntryFolder::Kind kind = holder.KindOf(name);
    if (kind == EntryFolder::Kind::None)
        return Finding::Missing;
    if (kind != EntryFolder::Kind::Folder)
        return Finding::Other;
    std::unique_ptr<EntryFolder> found;
    try {
        // Opened first and then examined: what is held is the folder that was proven.
        found = std::make_unique<EntryFolder>(holder.Sub(name));
    } catch (const EntryFolder::Exception&) {
        return Finding::Other; // not a folder by now
    }
    if (found->Owner() != ::geteuid())
        return Finding::Other;
    const auto own = [&] {
        held = std::move(found);
        return Finding::Own;
    };
    // A folder of this user's that holds nothing but its mark, if that, holds nothing to lose: one that a kill
    // left as it was made, or as its removal had taken everything else.
    if (_HoldsOnlyMark(*found, mark))
        return own();
    // The marker says that the folder had not been made: what stands under its name is somebody else's.
    if (!record)
        return Finding::Other;
    // The recorded identity, else the mark wherever the identity cannot be compared, or has changed. An empty
    // record names nothing and compares with nothing.
    if (_IsOwn(*found, record, mark))
        return own();
    if (_IsComparable(found->Id().Stamped(), *record))
        return Finding::Other;
    if (_HoldsOnlyListed(*found, std::string(), listed))
        return own();
    return Finding::Unproven;
}

bool RepairProof::_HoldsOnlyListed(const EntryFolder& folder, const std::string& prefix, const _Records& listed)
{
    const auto& files = listed.identities;
    for (const std::string& name : folder.Names()) {
        const std::string path = prefix + name;
        switch (folder.KindOf(name)) {
        case EntryFolder::Kind::Folder: {
            const std::string below = path + "/";
            const auto next = files.lower_bound(below);
            if (next == files.end() || next->first.compare(0, below.size(), below) != 0 ||
                !_HoldsOnlyListed(folder.Sub(name), below, listed))
                return false;
            break;
        }
        case EntryFolder::Kind::File: {
            const auto entry = files.find(path);
            const auto identity = folder.FileId(name);
            if (entry == files.end() || !identity || (!entry->second.empty() && !_Same(identity->Stamped(), entry->second)))
                return false;
            break;
        }
        default: // a link, or gone meanwhile
            return false;
        }
    }
    return true;
}

void RepairProof::TakeContentsFromPackingLists(const EntryFolder& source, const EntryFolder* work,
                                               const EntryFolder* aside)
{
    if (_recordsContents)
        return;
    // Where each list's files lie now: an original in the originals' folder, or in the package while the
    // originals' folder is held without it (it never went aside); a new file in the work folder, or in the
    // package where the commit would have put it.
    std::vector<_FoundPackingList> sourceLists;
    std::vector<_FoundPackingList> newLists;
    for (const auto& entry : _originals.identities) {
        const std::string& file = entry.first;
        std::optional<_FoundPackingList> found;
        if (aside && aside->KindOf(file) != EntryFolder::Kind::None)
            found = _ReadPackingList(*aside, file);
        // A folder under the originals' name may hold anybody's file there; the original may never have left.
        if (!found && aside)
            found = _ReadPackingList(source, file);
        if (found)
            sourceLists.push_back(std::move(*found));
    }
    const std::vector<_FoundPackingList> foundSourceLists = sourceLists;
    for (const auto& entry : _newFiles.identities) {
        const std::string& file = entry.first;
        std::optional<_FoundPackingList> found;
        if (work && work->KindOf(file) != EntryFolder::Kind::None)
            found = _ReadPackingList(*work, file);
        else if (StandsWhereMovedIn(source, file, work, aside))
            found = _ReadPackingList(source, file);
        if (found)
            newLists.push_back(std::move(*found));
    }
    // A packing list that one of the other side's shares proves nothing: the copy of a source is no new
    // package, and the other way round.
    const auto believed = [](std::vector<_FoundPackingList>& lists, const std::vector<_FoundPackingList>& others) {
        std::vector<_FoundPackingList> kept;
        if (others.empty())
            return kept;
        for (auto& list : lists) {
            bool shared = false;
            for (const auto& other : others)
                shared = shared || other.contents == list.contents || other.pkl.id == list.pkl.id;
            if (!shared)
                kept.push_back(std::move(list));
        }
        return kept;
    };
    const auto believedNew = believed(newLists, sourceLists);
    const auto believedSource = believed(sourceLists, newLists);
    const auto take = [](_Records& records, const std::vector<_FoundPackingList>& lists) {
        for (const auto& list : lists) {
            records.listedContents.insert(list.contents);
            for (const auto& asset : list.pkl.assets)
                records.listedContents.insert(FileRecord::Contents(asset.size, asset.hash));
        }
    };
    take(_newFiles, believedNew);
    take(_originals, believedSource);
    // The small documents that no packing list states: proven by what they name.
    const auto documents = [](_Records& records, const std::vector<_FoundPackingList>& lists,
                              const std::vector<const EntryFolder*>& folders) {
        for (const auto& entry : records.identities)
            for (const EntryFolder* folder : folders)
                if (folder && (_IsNamed(entry.first, "ASSETMAP") || _IsNamed(entry.first, "VOLINDEX")) &&
                    _IsDocumentOf(*folder, entry.first, lists)) {
                    const std::string contents = FileRecord::Contents(*folder, entry.first);
                    if (!contents.empty())
                        records.listedContents.insert(contents);
                }
    };
    documents(_newFiles, believedNew, {work, &source});
    documents(_originals, believedSource, {aside, &source});
    _statedInAside.identities = _originals.identities;
    for (const auto& entry : _originals.identities) {
        _statedInAside.identities[entry.first].clear();
        _statedInAside.stamps[entry.first];
        _statedInAside.contents[entry.first];
    }
    take(_statedInAside, foundSourceLists);
    documents(_statedInAside, foundSourceLists, {aside});
}

bool RepairProof::_IsProven(const _Records& records, const EntryFolder& folder, const std::string& file)
{
    const auto identity = records.identities.find(file);
    if (identity == records.identities.end())
        return false;
    const auto found = folder.FileId(file);
    if (!found)
        return false;
    // The very file, unchanged since it was recorded.
    const std::string& stamp = records.stamps.at(file);
    if (!identity->second.empty() && _Same(found->Stamped(), identity->second) && !stamp.empty() &&
        FileRecord::Stamp(folder, file) == stamp)
        return true;
    const std::string& contents = records.contents.at(file);
    if (contents.empty() && records.listedContents.empty())
        return false;
    // Read only when its size is one that proves anything.
    const auto status = folder.FileStatus(file);
    if (!status)
        return false;
    const std::string size = std::to_string(status->st_size) + ":";
    const auto sized = [&](const std::string& record) { return record.compare(0, size.size(), size) == 0; };
    bool sizeFits = !contents.empty() && sized(contents);
    for (auto listed = records.listedContents.lower_bound(size); !sizeFits && listed != records.listedContents.end() &&
                                                                 sized(*listed);
         ++listed)
        sizeFits = true;
    if (!sizeFits)
        return false;
    const std::string actual = FileRecord::Contents(folder, file);
    return !actual.empty() && (actual == contents || records.listedContents.count(actual));
}

bool RepairProof::IsNewFile(const EntryFolder& folder, const std::string& file) const
{
    return _IsProven(_newFiles, folder, file);
}

bool RepairProof::IsOriginal(const EntryFolder& folder, const std::string& file) const
{
    return _IsProven(_originals, folder, file);
}

bool RepairProof::IsStatedInOriginalsFolder(const EntryFolder& aside, const std::string& file) const
{
    return _IsProven(_statedInAside, aside, file);
}

bool RepairProof::_HoldsOnlyProven(const _Records& records, const EntryFolder& top, const std::string& prefix,
                                   const std::string& mark)
{
    const EntryFolder folder = prefix.empty() ? top.Duplicate() : top.Sub(prefix.substr(0, prefix.size() - 1));
    const std::vector<std::string> markEntries = prefix.empty() ? _MarkEntries(folder, mark) : std::vector<std::string>();
    for (const std::string& name : folder.Names()) {
        const std::string path = prefix + name;
        if (std::find(markEntries.begin(), markEntries.end(), name) != markEntries.end())
            continue;
        switch (top.KindOf(path)) {
        case EntryFolder::Kind::Folder:
            if (!_HoldsOnlyProven(records, top, path + "/", std::string()))
                return false;
            break;
        case EntryFolder::Kind::File:
            if (!_IsProven(records, top, path))
                return false;
            break;
        default: // a link, or gone meanwhile
            return false;
        }
    }
    return true;
}

bool RepairProof::HoldsOnlyNewFiles(const EntryFolder& folder) const
{
    return _HoldsOnlyProven(_newFiles, folder, std::string(), _workMark);
}

bool RepairProof::HoldsOnlyOriginals(const EntryFolder& folder) const
{
    return _HoldsOnlyProven(_originals, folder, std::string(), _asideMark);
}

std::string RepairProof::FileNotAsListed(const EntryFolder& source, const std::vector<std::string>& files) const
{
    // What the package's packing lists state, and the documents that state it: the ASSETMAP and VOLINDEX it
    // loads with and the packing lists themselves.
    std::set<std::string> documents;
    const auto stated = _StatedContents(source, &documents);
    if (stated.empty())
        return files.empty() ? std::string() : files.front();
    for (const auto& file : files) {
        const auto statement = stated.find(file);
        if (statement != stated.end() ? FileRecord::Contents(source, file) != statement->second
                                      : !(documents.count(file) || _IsNamed(file, "ASSETMAP") || _IsNamed(file, "VOLINDEX")))
            return file;
    }
    return std::string();
}

bool RepairProof::StandsWhereMovedIn(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                                     const EntryFolder* aside) const
{
    if (!_newFiles.identities.count(file) || source.KindOf(file) != EntryFolder::Kind::File)
        return false;
    // Every original went aside before the first new file moved in, and only the commit takes files out of
    // the work folder.
    return work && work->KindOf(file) == EntryFolder::Kind::None &&
           (!_originals.identities.count(file) || (aside && aside->KindOf(file) != EntryFolder::Kind::None));
}

} // namespace Orvane::LibLocker
