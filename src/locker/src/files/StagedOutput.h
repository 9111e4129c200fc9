#pragma once

#include "files/EntryFolder.h"

#include <CppUtils/Uuid.h>

#include <log4cplus/logger.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::LibLocker {

class DurableFile;

// The files one stage writes into an output folder. They are written under a private folder inside the
// output folder and moved to their places only by Commit, after everything succeeded; until then nothing
// in the output folder changes, and a stage that fails or stops leaves it as it found it. Every path is a
// package path checked by the shared path-confinement routine: it stays inside the output folder.
//
// Both folders are held open from the start to the commit and every step works through them, never
// through a link: should either be moved, or something else be put in its place meanwhile (a shared
// folder that others may write), Commit refuses, and nothing is taken from or written to another folder.
// Every file is flushed to the disk before it is moved into place, and the folders it went into are
// flushed before Commit returns.
class StagedOutput {
public:
    // Makes the private folder, named folderName when given (a name the caller recognises later, should a
    // crash leave the folder behind) or else a fresh name; a folder that cannot be written, or a private
    // folder of that name already there, fails here (IoErrorException). outputId, when given, is the identity
    // (EntryFolder::Identity::Text) of the output folder that the caller made and holds: another folder
    // found at its path fails here too.
    explicit StagedOutput(const std::string& outputDir, const std::string& folderName = std::string(),
                          const std::string& outputId = std::string());
    // The name of a private folder made for the id: ".vantel-<id>.partial".
    static std::string FolderName(const CppUtils::Uuid& id);
    // Removes the entry of the folder when it is a private folder that this program made and left behind (a
    // stage that was killed, or whose folder could not go at the time): a real folder (never a link) with a
    // private folder's name, owned by this user and carrying the mark written when it was made (or empty: a
    // stage killed as it made the folder, or as its removal took the mark, left nothing to lose), emptied
    // through its descriptor and its name removed while it is still that very folder. False, the entry left
    // as it is, when it is not such a folder.
    static bool RemoveLeftover(const EntryFolder& folder, const std::string& name);
    // Without a Commit: removes the private folder with everything written so far.
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Where to write the package path now (inside the private folder, parent folders made). The path must
    // be a clean relative path whose final place lies inside the output folder and is not a folder
    // (LibDcp::UnsafePathException, IoErrorException). Preparing a path again gives the same place. The
    // place is reached through the held private folder (see EntryFolder::PathForLibraries).
    std::string Prepare(const std::string& packagePath);
    bool IsPrepared(const std::string& packagePath) const;
    // The text (a message, a path) with the places Prepare gave written as the user knows them.
    std::string Shown(const std::string& text) const;

    // The text as the whole file, flushed to the disk; a failed write, flush or close throws
    // IoErrorException.
    void WriteText(const std::string& packagePath, const std::string& text);
    // A byte-for-byte copy of the file, flushed to the disk; afterEachBlock runs with every block after it
    // is written (it may throw to end the copy). Failures throw IoErrorException.
    void CopyFile(const std::string& sourcePath, const std::string& packagePath,
                  const std::function<void(const char* block, std::size_t size)>& afterEachBlock = {});

    // Moves every prepared file to its place, in the order prepared, making missing folders, and flushes
    // the folders they went into. Private folders that earlier stages of this program left in the output
    // folder are removed first; an entry of such a name that is not this program's own fails the commit. A
    // file already there is replaced; should any step fail, the files moved so far are taken back, replaced
    // files restored and the folders made removed, and the failure is thrown (IoErrorException).
    void Commit();

    const std::string& OutputDir() const { return _outputDir; }

private:
    static std::string _Clean(const std::string& packagePath);
    void _MakeStagingFolder(const std::string& folderName);
    // Creates the file of a prepared clean package path in the private folder, to be written from its start.
    std::unique_ptr<DurableFile> _CreateStagedFile(const std::string& clean);
    void _CheckFoldersInPlace() const;
    void _RemoveLeftStagingFolders() const;
    void _MakeFoldersOnTheWay(const std::string& packagePath, std::vector<std::string>& madeFolders) const;
    void _RemoveStagingFolder() noexcept;

    std::string _outputDir;
    std::optional<EntryFolder> _output;
    std::optional<EntryFolder> _staging;
    std::string _stagingName;
    std::string _stagingPath;                   // the private folder as libraries reach it
    std::vector<std::string> _files;            // clean package paths, in the order prepared
    std::map<std::string, std::string> _staged; // clean package path -> staging path
    bool _committed = false;
    log4cplus::Logger _logger;
};

} // namespace Orvane::LibLocker
