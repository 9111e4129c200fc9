#include "files/RepairProof.h"

#include <boost/property_tree/ptree.hpp>

#include <unistd.h>

namespace Orvane::LibLocker {

RepairProof::RepairProof(const boost::property_tree::ptree& marker, const std::vector<std::string>& newFiles,
                         const std::vector<std::string>& originals)
    : _folderText(marker.get<std::string>("folder", "")),
      _folder(marker.get<std::string>("identities.folder", "")),
      _workFolder(std::string()),
      _asideFolder(std::string()),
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

RepairProof::Records RepairProof::_ReadRecords(const boost::property_tree::ptree& marker, const char* key,
                                               const std::vector<std::string>& list)
{
    Records records;
    for (const auto& path : list)
        records[path];
    // Only what the list names counts: a record of any other path proves nothing.
    if (const auto recorded = marker.get_child_optional(std::string("identities.") + key))
        for (const auto& item : *recorded) {
            const auto entry = records.find(item.first);
            if (entry != records.end())
                entry->second = item.second.data();
        }
    return records;
}

void RepairProof::RecordFiles(const EntryFolder& work, const std::vector<std::string>& newFiles,
                              const EntryFolder& source, const std::vector<std::string>& originals)
{
    const auto record = [](const EntryFolder& folder, const std::string& path) {
        const auto identity = folder.FileId(path);
        return identity ? identity->Record() : std::string();
    };
    _newFiles.clear();
    _originals.clear();
    for (const auto& file : newFiles)
        _newFiles[file] = record(work, file);
    for (const auto& file : originals)
        _originals[file] = record(source, file);
}

void RepairProof::Write(boost::property_tree::ptree& marker, const EntryFolder& source, const EntryFolder* work,
                        const EntryFolder* aside) const
{
    boost::property_tree::ptree identities;
    const auto put = [&](const char* key, const std::string& record) {
        if (!record.empty())
            identities.put(key, record);
    };
    put("folder", source.Id().Record());
    // A folder made is named even without a usable record, so that a repair knows which were made.
    if (work)
        identities.put("workFolder", work->Id().Record());
    if (aside)
        identities.put("originalsFolder", aside->Id().Record());
    // By path: the lists beside keep their order and their meaning for every reader.
    const auto files = [&](const char* key, const Records& records) {
        boost::property_tree::ptree items;
        for (const auto& entry : records)
            if (!entry.second.empty())
                items.push_back({entry.first, boost::property_tree::ptree(entry.second)});
        identities.add_child(key, items);
    };
    files("files", _newFiles);
    files("originals", _originals);
    marker.add_child("identities", identities);
}

bool RepairProof::IsPackage(const EntryFolder& source) const
{
    if (!_folder.empty())
        return source.Id().Record() == _folder;
    return _folderText.empty() || source.Id().Text() == _folderText;
}

RepairProof::Finding RepairProof::HoldWork(const EntryFolder& holder, const std::string& name,
                                           std::unique_ptr<EntryFolder>& held) const
{
    return _Hold(holder, name, _workFolder, _newFiles, held);
}

RepairProof::Finding RepairProof::HoldOriginals(const EntryFolder& holder, const std::string& name,
                                                std::unique_ptr<EntryFolder>& held) const
{
    return _Hold(holder, name, _asideFolder, _originals, held);
}

RepairProof::Finding RepairProof::_Hold(const EntryFolder& holder, const std::string& name,
                                        const std::optional<std::string>& record, const Records& listed,
                                        std::unique_ptr<EntryFolder>& held)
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
    if (!record) {
        if (!found->Names().empty())
            return Finding::Other;
    } else if (!record->empty()) {
        if (found->Id().Record() != *record)
            return Finding::Other;
    } else if (!_HoldsOnlyListed(*found, std::string(), listed)) {
        return Finding::Unproven;
    }
    held = std::move(found);
    return Finding::Own;
}

bool RepairProof::_HoldsOnlyListed(const EntryFolder& folder, const std::string& prefix, const Records& listed)
{
    for (const std::string& name : folder.Names()) {
        const std::string path = prefix + name;
        switch (folder.KindOf(name)) {
        case EntryFolder::Kind::Folder: {
            const std::string below = path + "/";
            const auto next = listed.lower_bound(below);
            if (next == listed.end() || next->first.compare(0, below.size(), below) != 0 ||
                !_HoldsOnlyListed(folder.Sub(name), below, listed))
                return false;
            break;
        }
        case EntryFolder::Kind::File: {
            const auto entry = listed.find(path);
            const auto identity = folder.FileId(name);
            if (entry == listed.end() || !identity || (!entry->second.empty() && identity->Record() != entry->second))
                return false;
            break;
        }
        default: // a link, or gone meanwhile
            return false;
        }
    }
    return true;
}

bool RepairProof::IsNewFile(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                            const EntryFolder* aside) const
{
    const auto listed = _newFiles.find(file);
    const auto identity = source.FileId(file);
    if (listed == _newFiles.end() || !identity)
        return false;
    if (!listed->second.empty())
        return identity->Record() == listed->second;
    // Every original went aside before the first new file moved in, and only the commit takes files out of
    // the work folder.
    return work && work->KindOf(file) == EntryFolder::Kind::None &&
           (!_originals.count(file) || (aside && aside->KindOf(file) != EntryFolder::Kind::None));
}

bool RepairProof::MayBeNewFile(const EntryFolder& source, const std::string& file, const EntryFolder* work,
                               const EntryFolder* aside) const
{
    const auto listed = _newFiles.find(file);
    if (listed == _newFiles.end() || !listed->second.empty() || source.KindOf(file) == EntryFolder::Kind::None)
        return false;
    // Not while the new file is still in the work folder, or while the original of its name was never aside.
    if (work && work->KindOf(file) != EntryFolder::Kind::None)
        return false;
    return !(_originals.count(file) && aside && aside->KindOf(file) == EntryFolder::Kind::None);
}

bool RepairProof::IsOriginal(const EntryFolder& aside, const std::string& file) const
{
    const auto listed = _originals.find(file);
    if (listed == _originals.end() || aside.KindOf(file) == EntryFolder::Kind::None)
        return false;
    if (listed->second.empty())
        return true; // in the originals' folder, proven the replacement's, and named in its list
    const auto identity = aside.FileId(file);
    return identity && identity->Record() == listed->second;
}

} // namespace Orvane::LibLocker
