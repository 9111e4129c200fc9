#pragma once

#include <CppUtils/OrvaneException.h>

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::LibLocker {

// A folder held open, whose entries are examined, made, moved and removed without ever following a symbolic
// link: every folder on the way to an entry must be a real folder below this one, so that no step reaches a
// file outside it, wherever links inside it point. Relative paths are "a/b/c"; ".." is refused.
class EntryFolder {
public:
    // A failed step; Code() is the system's error number.
    class Exception : public CppUtils::SystemErrorException {
    public:
        Exception(int code, const std::string& message);
        int Code() const { return _code; }

    private:
        int _code;
    };

    enum class Kind { None, File, Folder, Link };

    // The folder at the path as the caller gives it; only its last part must not be a link.
    static EntryFolder Open(const std::string& path);

    EntryFolder(EntryFolder&& other) noexcept;
    EntryFolder& operator=(EntryFolder&& other) noexcept;
    ~EntryFolder();
    EntryFolder(const EntryFolder&) = delete;
    EntryFolder& operator=(const EntryFolder&) = delete;

    const std::string& Path() const { return _path; }
    dev_t Device() const;

    // The real folder at the relative path; create: missing folders on the way are made.
    EntryFolder Sub(const std::string& relativePath, bool create = false) const;
    // What the entry is (anything that is neither a folder nor a link counts as a file). None when it is
    // missing, or when something on its way is missing or is not a real folder (nothing below a link counts).
    Kind KindOf(const std::string& relativePath) const;
    // Makes the folder (its parent must exist); false when an entry of that name is already there.
    bool MakeFolder(const std::string& relativePath) const;
    // Moves the entry to the relative path below the target folder, making missing folders on the target's
    // side. An existing file at the target is replaced; a folder there makes the move fail.
    void Move(const std::string& relativePath, const EntryFolder& target, const std::string& targetPath) const;
    // Removes the entry with everything below it; links are removed, never followed. Nothing when missing.
    void RemoveTree(const std::string& relativePath) const;
    // Removes the folder when it is empty; false when it is missing or not empty.
    bool RemoveEmptyFolder(const std::string& relativePath) const;
    // Every entry below this folder that is not a folder, relative to it, sorted.
    std::vector<std::string> FilesBelow() const;

    // The text as a file of this folder, flushed to the disk and renamed into place, so that a reader finds
    // either the old or the new text.
    void WriteDurably(const std::string& name, const std::string& text) const;
    // The whole file of this folder (a regular file, not a link) of at most `limit` bytes.
    std::string Read(const std::string& name, std::size_t limit) const;
    // Removes a file entry of this folder; nothing when missing.
    void RemoveFile(const std::string& name) const;
    void Sync() const;

private:
    EntryFolder(int fd, std::string path);
    // The folder holding the last part of the path, and that part.
    std::pair<EntryFolder, std::string> _Parent(const std::string& relativePath, bool create) const;
    // The same without making folders; nothing when a folder on the way is missing (or, with
    // notAFolderIsMissing, is a link or a file).
    std::optional<std::pair<EntryFolder, std::string>> _ExistingParent(const std::string& relativePath,
                                                                       bool notAFolderIsMissing) const;
    EntryFolder _Child(const std::string& name, bool create) const;
    std::string _PathOf(const std::string& relativePath) const;
    void _CollectFiles(const std::string& prefix, std::vector<std::string>& files) const;
    void _RemoveContents() const;
    // Removes the entry of this folder with everything below it; shownPath names it in messages.
    void _RemoveEntry(const std::string& name, const std::string& shownPath) const;

    int _fd = -1;
    std::string _path; // for messages
};

} // namespace Orvane::LibLocker
