/*
 * Stages an output package's files in a private folder inside the output folder and moves them
 * into place only on Commit. Prepare maps each package path, cleaned to a relative path, onto one
 * staging path and records it; WriteText and CopyFile write there. Commit renames each staged file
 * onto its target. It sets aside any file already there and undoes every move on failure. The
 * destructor removes the staging folder unless Commit completed, so only files prepared before
 * Commit are ever moved.
 */
#include "engine/StagedOutput.h"

#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/StringUtils.h>
#include <CppUtils/Uuid.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

namespace fs = std::filesystem;

using Orvane::CppUtils::IoErrorException;
using Orvane::CppUtils::StringUtils;

namespace Orvane::LibLocker {

namespace {

// 1 MiB per read and write, allocated on the heap for each copy.
constexpr std::size_t COPY_BLOCK_SIZE = 1 << 20;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void _ThrowIo(const char* format, const std::string& path, const std::string& reason)
{
    IoErrorException e(StringUtils::FormatString(format, path.c_str(), reason.c_str()));
    e.SetInfo("FilePath", path);
    throw e;
}

FilePtr _Open(const std::string& path, const char* mode, const char* failure)
{
    FilePtr file(std::fopen(path.c_str(), mode));
    if (!file) {
        _ThrowIo(failure, path, std::strerror(errno));
    }
    return file;
}

void _Write(std::FILE* file, const char* data, std::size_t length, const std::string& path)
{
    if (length > 0 && std::fwrite(data, 1, length, file) != length) {
        _ThrowIo("Unable to write %s: %s", path, std::strerror(errno));
    }
}

// Flushes and closes; the last buffered bytes can still fail here (a full disk), so the result counts.
void _Close(FilePtr& file, const std::string& path)
{
    const bool flushed = std::fflush(file.get()) == 0;
    // errno is saved after fflush because fclose may overwrite it. A failed flush reports its own
    // error; otherwise the close error is reported.
    const int flushError = errno;
    // release() before fclose, so the FilePtr does not close the stream a second time.
    const bool closed = std::fclose(file.release()) == 0;
    if (!flushed || !closed) {
        _ThrowIo("Unable to write %s: %s", path, std::strerror(flushed ? errno : flushError));
    }
}

bool _Exists(const fs::path& path)
{
    std::error_code error;
    // symlink_status, so a dangling link counts as present; any error reads as absent.
    return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

} // namespace

StagedOutput::StagedOutput(const std::string& outputDir, const std::string& folderName) : _outputDir(outputDir)
{
    std::error_code error;
    // With a given name, an existing folder makes create_directory return false without an error,
    // which is reported as "already there".
    if (!folderName.empty()) {
        const fs::path folder = fs::path(outputDir) / folderName;
        if (!fs::create_directory(folder, error)) {
            _ThrowIo("Unable to write into %s: %s", outputDir,
                     error ? error.message() : folderName + " is already there");
        }
        _stagingDir = folder.string();
        return;
    }
    // Without a name, up to eight random names are tried. A collision (false without an error)
    // retries; a real error stops at once.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const fs::path candidate = fs::path(outputDir) / FolderName(CppUtils::Uuid::Generate());
        if (fs::create_directory(candidate, error)) {
            _stagingDir = candidate.string();
            return;
        }
        if (error) {
            break;
        }
    }
    _ThrowIo("Unable to write into %s: %s", outputDir, error ? error.message() : "no free folder name");
}

std::string StagedOutput::FolderName(const CppUtils::Uuid& id) { return ".vantel-" + id.ToString() + ".partial"; }

StagedOutput::~StagedOutput()
{
    if (!_committed) {
        _RemoveStagingFolder();
    }
}

// The private folder is ours whatever became of its modes meanwhile: folders get write access back first.
void StagedOutput::_RemoveStagingFolder() noexcept
{
    std::error_code error;
    // The staging folder and then each real subfolder regain owner rwx, so the iterator can
    // descend and remove_all can unlink entries. Every error is ignored, as noexcept requires.
    fs::permissions(_stagingDir, fs::perms::owner_all, fs::perm_options::add, error);
    for (auto it = fs::recursive_directory_iterator(_stagingDir, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code ignored;
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(_stagingDir, error);
}

std::string StagedOutput::_Clean(const std::string& packagePath)
{
    return LibDcp::SafePath::ToRelative(packagePath);
}

std::string StagedOutput::Prepare(const std::string& packagePath)
{
    // Keyed by the cleaned path, so two spellings of one package path share one staging file. A
    // repeat call returns it without checking the target again.
    const std::string clean = _Clean(packagePath);
    const auto known = _staged.find(clean);
    if (known != _staged.end()) {
        return known->second;
    }
    const fs::path target = LibDcp::SafePath::Resolve(_outputDir, clean);
    std::error_code error;
    // A folder at the target (a link is not followed) is refused here, before anything is written
    // for it.
    if (fs::is_directory(fs::symlink_status(target, error))) {
        _ThrowIo("Unable to write %s: %s", target.string(), "a folder of that name is in the way");
    }
    const fs::path staged = fs::path(_stagingDir) / clean;
    fs::create_directories(staged.parent_path(), error);
    if (error) {
        _ThrowIo("Unable to create the folder of %s: %s", staged.string(), error.message());
    }
    // _files keeps the order of first preparation, which is the order Commit moves files in.
    _files.push_back(clean);
    _staged[clean] = staged.string();
    return staged.string();
}

bool StagedOutput::IsPrepared(const std::string& packagePath) const
{
    return _staged.count(_Clean(packagePath)) != 0;
}

void StagedOutput::WriteText(const std::string& packagePath, const std::string& text)
{
    const std::string path = Prepare(packagePath);
    FilePtr file = _Open(path, "wb", "Unable to open %s for writing: %s");
    _Write(file.get(), text.data(), text.size(), path);
    _Close(file, path);
}

void StagedOutput::CopyFile(const std::string& sourcePath, const std::string& packagePath,
                            const std::function<void(const char* block, std::size_t size)>& afterEachBlock)
{
    const std::string path = Prepare(packagePath);
    FilePtr source = _Open(sourcePath, "rb", "Unable to open %s for reading: %s");
    FilePtr copy = _Open(path, "wb", "Unable to open %s for writing: %s");
    std::unique_ptr<char[]> block(new char[COPY_BLOCK_SIZE]);
    for (;;) {
        const std::size_t read = std::fread(block.get(), 1, COPY_BLOCK_SIZE, source.get());
        // fread returns 0 both at end of file and on error; ferror tells the two apart.
        if (read == 0) {
            if (std::ferror(source.get())) {
                _ThrowIo("Unable to read %s: %s", sourcePath, std::strerror(errno));
            }
            break;
        }
        _Write(copy.get(), block.get(), read, path);
        if (afterEachBlock) {
            // Called after each block is written. A 2.5 MiB source gives three calls: 1 MiB, 1 MiB
            // and 0.5 MiB.
            afterEachBlock(block.get(), read);
        }
    }
    _Close(copy, path);
}

void StagedOutput::Commit()
{
    struct Moved {
        fs::path target;
        std::optional<fs::path> replaced;
    };
    std::vector<Moved> moved;
    std::vector<fs::path> madeFolders;
    try {
        for (const std::string& clean : _files) {
            const fs::path target = LibDcp::SafePath::Resolve(_outputDir, clean);
            // Missing parent folders are created one level at a time, and each made one is
            // recorded so a rollback can remove it.
            fs::path folder = _outputDir;
            const fs::path parent = fs::path(clean).parent_path();
            for (const fs::path& part : parent) {
                folder /= part;
                if (!_Exists(folder)) {
                    fs::create_directory(folder);
                    madeFolders.push_back(folder);
                } else if (!fs::is_directory(folder)) {
                    _ThrowIo("Unable to create the folder %s: %s", folder.string(), "a file of that name is in the way");
                }
            }
            Moved entry{target, std::nullopt};
            // An existing target is renamed aside under a unique ".replaced" name instead of being
            // removed, so a failure can put it back.
            if (_Exists(target)) {
                const fs::path aside = target.string() + ".vantel-" + CppUtils::Uuid::Generate().ToString() + ".replaced";
                fs::rename(target, aside);
                entry.replaced = aside;
            }
            try {
                fs::rename(_staged.at(clean), target);
            } catch (...) {
                if (entry.replaced) {
                    std::error_code ignored;
                    fs::rename(*entry.replaced, target, ignored);
                }
                throw;
            }
            moved.push_back(entry);
        }
    } catch (const std::exception& e) {
        // Rollback runs in reverse: moved targets are removed and their set-aside files renamed
        // back. Made folders go deepest first, and fs::remove leaves any folder that is not empty.
        std::error_code ignored;
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            fs::remove(it->target, ignored);
            if (it->replaced) {
                fs::rename(*it->replaced, it->target, ignored);
            }
        }
        for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
            fs::remove(*it, ignored); // only while empty
        }
        // IoErrorException passes through unchanged; anything else, such as filesystem_error, is
        // wrapped with the output folder's name.
        if (dynamic_cast<const IoErrorException*>(&e)) {
            throw;
        }
        _ThrowIo("Unable to move the written files into %s: %s", _outputDir, e.what());
    }
    std::error_code ignored;
    // Set-aside files are deleted only after every file has moved.
    for (const Moved& entry : moved) {
        if (entry.replaced) {
            fs::remove(*entry.replaced, ignored);
        }
    }
    _RemoveStagingFolder();
    // Set last, so a failure before this point still leaves the destructor to remove the staging
    // folder.
    _committed = true;
}

} // namespace Orvane::LibLocker
