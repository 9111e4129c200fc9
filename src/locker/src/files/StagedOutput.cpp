#include "files/StagedOutput.h"

#include "files/DurableFile.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>
#include <CppUtils/Uuid.h>

#include <log4cplus/loggingmacros.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::StringUtils;
using Orvane::CppUtils::Uuid;

namespace Orvane::LibLocker {

namespace {

constexpr std::size_t COPY_BLOCK_SIZE = 1 << 20;

const char* const STAGING_PREFIX = ".vantel-";
const char* const STAGING_SUFFIX = ".partial";
// Written into every private folder as it is made: the folder's own name. Nothing else carries it, so a
// folder of that name without it was not made by this program.
const char* const OWNER_MARK = ".vantel-staging";

// A failed step on a file; number: the system's error number, which tells a drive gone from a failing disk, when
// the step was a system call (on the package's file, or on the output's own files and folders).
[[noreturn]] void _ThrowIo(const char* format, const std::string& path, const std::string& reason, int number = 0)
{
    IoErrorException e(StringUtils::FormatString(format, path.c_str(), reason.c_str()));
    e.SetInfo("FilePath", path);
    if (number != 0)
        e.SetErrorNumber(number);
    throw e;
}

// The system's own words of a failed step, for the message.
std::string _Reason(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const EntryFolder::Exception*>(&error))
        return std::strerror(system->Code());
    return error.what();
}

// The system's error number of a failed step; 0 when it was no system call.
int _Number(const std::exception& error)
{
    if (const auto* system = dynamic_cast<const EntryFolder::Exception*>(&error))
        return system->Code();
    return 0;
}

// A failed step on a file or folder of the output, in the system's words and with its number.
[[noreturn]] void _ThrowIo(const char* format, const std::string& path, const std::exception& error)
{
    _ThrowIo(format, path, _Reason(error), _Number(error));
}

bool _IsStagingName(const std::string& name)
{
    const std::size_t prefix = std::strlen(STAGING_PREFIX);
    const std::size_t suffix = std::strlen(STAGING_SUFFIX);
    if (name.size() <= prefix + suffix || name.compare(0, prefix, STAGING_PREFIX) != 0 ||
        name.compare(name.size() - suffix, suffix, STAGING_SUFFIX) != 0)
        return false;
    try {
        Uuid(name.substr(prefix, name.size() - prefix - suffix));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string _ParentOf(const std::string& cleanPath)
{
    const std::size_t slash = cleanPath.rfind('/');
    return slash == std::string::npos ? std::string() : cleanPath.substr(0, slash);
}

bool _HoldsOwnerMark(const EntryFolder& staging, const std::string& name)
{
    return staging.KindOf(OWNER_MARK) == EntryFolder::Kind::File && staging.Read(OWNER_MARK, name.size()) == name;
}

// A stage killed as it wrote the mark, before the folder held anything else: nothing but the mark's temporary
// file, of this user's, holding the start of the folder's name. It holds nothing to lose.
bool _HoldsOnlyCutMark(const EntryFolder& staging, const std::string& name)
{
    const std::string entry = std::string(OWNER_MARK) + EntryFolder::TEMPORARY_ENDING;
    const std::vector<std::string> names = staging.Names();
    if (names.size() != 1 || names.front() != entry)
        return false;
    if (!staging.OwnFileStatus(entry))
        return false;
    const std::string text = staging.Read(entry, name.size());
    return name.compare(0, text.size(), text) == 0;
}

} // namespace

StagedOutput::StagedOutput(const std::string& outputDir, const std::string& folderName, const std::string& outputId)
    : _outputDir(outputDir), _logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("StagedOutput")))
{
    try {
        _output.emplace(EntryFolder::Open(outputDir));
    } catch (const std::exception& error) {
        _ThrowIo("Unable to write into %s: %s", outputDir, error);
    }
    // Nothing is written into a folder put at the path in place of the one made for the output.
    if (!outputId.empty() && _output->Id().Text() != outputId) {
        _ThrowIo("Unable to write into %s: %s", outputDir,
                 "the folder was moved or replaced before the package was written");
    }
    _MakeStagingFolder(folderName);
    // Found at once rather than after the whole stage; Commit looks again.
    try {
        _RemoveLeftStagingFolders();
    } catch (...) {
        _RemoveStagingFolder();
        throw;
    }
}

void StagedOutput::_MakeStagingFolder(const std::string& folderName)
{
    std::string failure = "no free folder name";
    int number = 0;
    for (int attempt = 0; attempt < 8 && _stagingName.empty(); ++attempt) {
        const std::string name = folderName.empty() ? FolderName(Uuid::Generate()) : folderName;
        try {
            // Only this user may change what the folder holds, so nothing inside it can be swapped; the folder
            // is held as it is made, so that a folder put under its name is never written into nor emptied.
            std::optional<EntryFolder> staging = _output->MakeHeldFolder(name, 0700);
            if (staging) {
                _stagingName = name;
                _staging.emplace(std::move(*staging));
            } else if (!folderName.empty()) {
                failure = folderName + " is already there";
            }
        } catch (const std::exception& error) {
            failure = _Reason(error);
            number = _Number(error);
            break;
        }
        if (!folderName.empty())
            break;
    }
    if (_stagingName.empty())
        _ThrowIo("Unable to write into %s: %s", _outputDir, failure, number);
    try {
        _staging->WriteDurably(OWNER_MARK, _stagingName);
        _stagingPath = _staging->PathForLibraries();
    } catch (const std::exception& error) {
        _RemoveStagingFolder();
        _ThrowIo("Unable to write into %s: %s", _outputDir, error);
    }
}

std::string StagedOutput::FolderName(const Uuid& id) { return STAGING_PREFIX + id.ToString() + STAGING_SUFFIX; }

bool StagedOutput::RemoveLeftover(const EntryFolder& folder, const std::string& name)
{
    if (!_IsStagingName(name) || folder.KindOf(name) != EntryFolder::Kind::Folder)
        return false;
    // Examined and emptied through the folder opened here, whatever is renamed under its name meanwhile.
    std::optional<EntryFolder> staging;
    try {
        staging.emplace(folder.Sub(name));
        if (staging->Owner() != ::geteuid() ||
            !(_HoldsOwnerMark(*staging, name) || _HoldsOnlyCutMark(*staging, name) || staging->Names().empty()))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return folder.RemoveHeld(name, *staging, {OWNER_MARK});
}

StagedOutput::~StagedOutput()
{
    if (!_committed) {
        _RemoveStagingFolder();
    }
}

// Everything the stage wrote goes through the held folder, wherever its name now points; the folder's
// entry in the output folder goes only while it is still this very folder.
void StagedOutput::_RemoveStagingFolder() noexcept
{
    if (!_staging) {
        return;
    }
    try {
        // The mark goes last, just before the folder: a folder whose contents cannot go is still known for this
        // program's own.
        _output->RemoveHeld(_stagingName, *_staging, {OWNER_MARK});
    } catch (const std::exception& error) {
        LOG4CPLUS_WARN(_logger, "Unable to remove " << _staging->Path() << ": " << error.what());
    }
}

std::string StagedOutput::_Clean(const std::string& packagePath)
{
    return LibDcp::SafePath::ToRelative(packagePath);
}

std::string StagedOutput::Prepare(const std::string& packagePath)
{
    const std::string clean = _Clean(packagePath);
    const auto known = _staged.find(clean);
    if (known != _staged.end()) {
        return known->second;
    }
    const std::string shown = _outputDir + "/" + clean;
    if (clean == OWNER_MARK) {
        _ThrowIo("Unable to write %s: %s", shown, "the name is one of the encryption's own");
    }
    // Refuses early what would leave the folder; Commit, which works through the held folders, is what
    // keeps it inside.
    LibDcp::SafePath::Resolve(_outputDir, clean);
    if (_output->KindOf(clean) == EntryFolder::Kind::Folder) {
        _ThrowIo("Unable to write %s: %s", shown, "a folder of that name is in the way");
    }
    const std::string parent = _ParentOf(clean);
    if (!parent.empty()) {
        try {
            _staging->Sub(parent, true);
        } catch (const std::exception& error) {
            _ThrowIo("Unable to create the folder of %s: %s", _staging->Path() + "/" + clean, error);
        }
    }
    const std::string staged = _stagingPath + "/" + clean;
    _files.push_back(clean);
    _staged[clean] = staged;
    return staged;
}

std::string StagedOutput::Shown(const std::string& text) const
{
    if (_stagingPath.empty() || _stagingPath == _staging->Path()) {
        return text;
    }
    std::string shown = text;
    for (std::size_t at = shown.find(_stagingPath); at != std::string::npos;
         at = shown.find(_stagingPath, at + _staging->Path().size())) {
        shown.replace(at, _stagingPath.size(), _staging->Path());
    }
    return shown;
}

bool StagedOutput::IsPrepared(const std::string& packagePath) const
{
    return _staged.count(_Clean(packagePath)) != 0;
}

std::unique_ptr<DurableFile> StagedOutput::_CreateStagedFile(const std::string& clean)
{
    const std::string shown = _staging->Path() + "/" + clean;
    try {
        return std::make_unique<DurableFile>(_staging->OpenForWriting(clean), shown);
    } catch (const std::exception& error) {
        _ThrowIo("Unable to open %s for writing: %s", shown, error);
    }
}

void StagedOutput::WriteText(const std::string& packagePath, const std::string& text)
{
    const std::string clean = _Clean(packagePath);
    Prepare(clean);
    const std::unique_ptr<DurableFile> file = _CreateStagedFile(clean);
    try {
        file->Write(text.data(), text.size());
        file->Finish();
    } catch (const std::exception& error) {
        _ThrowIo("Unable to write %s: %s", file->Path(), error);
    }
}

void StagedOutput::CopyFile(const std::string& sourcePath, const std::string& packagePath,
                            const std::function<void(const char* block, std::size_t size)>& afterEachBlock)
{
    const std::string clean = _Clean(packagePath);
    Prepare(clean);
    struct Source {
        int fd;
        ~Source() { ::close(fd); }
    };
    const Source source{::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (source.fd < 0) {
        const int error = errno;
        _ThrowIo("Unable to open %s for reading: %s", sourcePath, std::strerror(error), error);
    }
    const std::unique_ptr<DurableFile> copy = _CreateStagedFile(clean);
    std::unique_ptr<char[]> block(new char[COPY_BLOCK_SIZE]);
    for (;;) {
        const ssize_t read = ::read(source.fd, block.get(), COPY_BLOCK_SIZE);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            const int error = errno;
            _ThrowIo("Unable to read %s: %s", sourcePath, std::strerror(error), error);
        }
        if (read == 0) {
            break;
        }
        try {
            copy->Write(block.get(), static_cast<std::size_t>(read));
        } catch (const EntryFolder::Exception& error) {
            _ThrowIo("Unable to write %s: %s", copy->Path(), error);
        }
        if (afterEachBlock) {
            afterEachBlock(block.get(), static_cast<std::size_t>(read));
        }
    }
    try {
        copy->Finish();
    } catch (const EntryFolder::Exception& error) {
        _ThrowIo("Unable to write %s: %s", copy->Path(), error);
    }
}

// The output folder must still be the folder the stage began with, and the private folder still its entry:
// otherwise someone moved one of them or put something else in its place, and whatever stands there now is
// neither filled nor emptied.
void StagedOutput::_CheckFoldersInPlace() const
{
    if (!_output->IsAt(_outputDir)) {
        _ThrowIo("Unable to move the written files into %s: %s", _outputDir,
                 "the folder was moved or replaced while the package was written");
    }
    if (!_output->Holds(_stagingName, _staging->Id())) {
        _ThrowIo("Unable to move the written files into %s: %s", _outputDir,
                 _stagingName + " was moved or replaced while the package was written");
    }
}

// A private folder that an earlier stage left behind (killed, or its folder not writable at the time) must
// not end up inside the finished package; one of that name that this program did not make is left to its
// owner, and the stage fails naming it.
void StagedOutput::_RemoveLeftStagingFolders() const
{
    for (const std::string& name : _output->Names()) {
        if (name == _stagingName || !_IsStagingName(name)) {
            continue;
        }
        const std::string shown = _outputDir + "/" + name;
        // An empty folder holds nothing to lose, whoever made it (a stage whose folder could not go at the
        // time leaves one).
        try {
            if (_output->KindOf(name) == EntryFolder::Kind::Folder && _output->RemoveEmptyFolder(name)) {
                LOG4CPLUS_INFO(_logger, "Removed the empty " << shown << ", left by an earlier encryption");
                continue;
            }
        } catch (const std::exception&) {
        }
        bool removed = false;
        try {
            removed = RemoveLeftover(*_output, name);
        } catch (const std::exception& error) {
            _ThrowIo("Unable to remove %s: %s", shown, error);
        }
        if (!removed) {
            _ThrowIo("Unable to write into %s: %s", _outputDir,
                     shown + " is in the way: it has the name of this program's work folders but this program "
                             "did not make it; remove it and encrypt again");
        }
        LOG4CPLUS_INFO(_logger, "Removed " << shown << ", left by an earlier encryption");
    }
}

void StagedOutput::_MakeFoldersOnTheWay(const std::string& packagePath, std::vector<std::string>& madeFolders) const
{
    std::string folder;
    std::size_t begin = 0;
    for (std::size_t slash = packagePath.find('/'); slash != std::string::npos;
         begin = slash + 1, slash = packagePath.find('/', begin)) {
        folder = packagePath.substr(0, slash);
        switch (_output->KindOf(folder)) {
        case EntryFolder::Kind::None:
            _output->MakeFolder(folder);
            madeFolders.push_back(folder);
            break;
        case EntryFolder::Kind::Folder:
            break;
        case EntryFolder::Kind::Link:
            _ThrowIo("Unable to create the folder %s: %s", _outputDir + "/" + folder, "a link of that name is in the way");
        case EntryFolder::Kind::File:
            _ThrowIo("Unable to create the folder %s: %s", _outputDir + "/" + folder, "a file of that name is in the way");
        }
    }
}

void StagedOutput::Commit()
{
    struct Moved {
        std::string path;
        std::string replaced; // where the file that stood there waits; empty when there was none
    };
    std::vector<Moved> moved;
    std::vector<std::string> madeFolders;
    try {
        _CheckFoldersInPlace();
        _RemoveLeftStagingFolders();
        for (const std::string& clean : _files) {
            _MakeFoldersOnTheWay(clean, madeFolders);
            Moved entry{clean, std::string()};
            switch (_output->KindOf(clean)) {
            case EntryFolder::Kind::None:
                break;
            case EntryFolder::Kind::Folder:
                _ThrowIo("Unable to write %s: %s", _outputDir + "/" + clean, "a folder of that name is in the way");
            default:
                entry.replaced = clean + STAGING_PREFIX + Uuid::Generate().ToString() + ".replaced";
                _output->Move(clean, *_output, entry.replaced);
            }
            try {
                _staging->Move(clean, *_output, clean);
            } catch (...) {
                if (!entry.replaced.empty()) {
                    try {
                        _output->Move(entry.replaced, *_output, clean);
                    } catch (const std::exception&) {
                    }
                }
                throw;
            }
            moved.push_back(entry);
        }
        // Every file was flushed as it was written; the names in their new folders follow.
        _output->SyncFoldersOf(_files);
    } catch (const std::exception& e) {
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            try {
                _output->RemoveFile(it->path);
                if (!it->replaced.empty()) {
                    _output->Move(it->replaced, *_output, it->path);
                }
            } catch (const std::exception&) {
            }
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            try {
                _output->RemoveEmptyFolder(*it);
            } catch (const std::exception&) {
            }
        }
        if (dynamic_cast<const IoErrorException*>(&e)) {
            throw;
        }
        _ThrowIo("Unable to move the written files into %s: %s", _outputDir, e);
    }
    for (const Moved& entry : moved) {
        if (!entry.replaced.empty()) {
            try {
                _output->RemoveFile(entry.replaced);
            } catch (const std::exception& error) {
                LOG4CPLUS_WARN(_logger, "Unable to remove " << entry.replaced << ": " << error.what());
            }
        }
    }
    _RemoveStagingFolder();
    _committed = true;
}

} // namespace Orvane::LibLocker
