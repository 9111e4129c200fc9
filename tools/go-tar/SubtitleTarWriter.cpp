/*
 * Packs a listed set of package files into an uncompressed restricted-pax tar with libarchive.
 * ReadFileList turns "path,asset id" lines into entries. WriteSubtitleTar then resolves every
 * entry against the canonical package folder before it opens the archive, and refuses anything
 * outside that folder or not a regular file. It then streams each file in list order through
 * _AddFile, which gives every entry the same time, owner and mode. Any failure after the archive
 * is opened removes the partial tar file.
 */
#include "SubtitleTarWriter.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace Orvane::GoTar {

namespace fs = std::filesystem;

namespace {

// Every entry carries the same times, owner and mode so that packing again gives the same bytes.
const time_t FIXED_MTIME = 0;
// Every entry gets permissions rw-r--r--, whatever the source file's own mode is.
const int FILE_MODE = 0644;
// The list is read whole into memory and refused once it exceeds 1 MiB.
const size_t MAX_LIST_BYTES = 1024 * 1024;

// This is a purely lexical check, made before any filesystem access: empty, absolute,
// NUL-containing and backslash paths fail, as does any ".." component. For example, "a/../b" fails
// on its second part.
bool _IsSafeRelative(const std::string& path)
{
    if (path.empty() || path[0] == '/' || path.find('\0') != std::string::npos || path.find('\\') != std::string::npos)
        return false;
    for (const auto& part : fs::path(path)) {
        if (part == "..")
            return false;
    }
    return true;
}

// The entry's real path, which must stay inside the canonical base folder.
fs::path _ResolveInside(const fs::path& base, const std::string& relative)
{
    if (!_IsSafeRelative(relative))
        throw TarError("path is not a relative path inside the package: " + relative);
    std::error_code error;
    // canonical follows symlinks and fails for a missing file, so a link pointing outside the
    // folder shows up in the resolved path checked next.
    fs::path resolved = fs::canonical(base / relative, error);
    if (error)
        throw TarError("cannot open " + relative + ": " + error.message());
    // The trailing "/" keeps a sibling such as "/pkg2/x" from passing the prefix test for base
    // "/pkg".
    auto baseText = base.native() + "/";
    if (resolved.native().compare(0, baseText.size(), baseText) != 0)
        throw TarError("path leaves the package folder: " + relative);
    if (!fs::is_regular_file(resolved, error))
        throw TarError("not a regular file: " + relative);
    return resolved;
}

// These deleters let unique_ptr free the archive and entry handles on every exit path, including
// throws.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};
struct EntryFreer {
    void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// Any result other than ARCHIVE_OK, warnings included, becomes a TarError carrying libarchive's
// message.
void _Check(archive* a, int result, const std::string& what)
{
    if (result != ARCHIVE_OK)
        throw TarError(what + ": " + (archive_error_string(a) ? archive_error_string(a) : "unknown error"));
}

void _AddFile(archive* a, const fs::path& file, const std::string& name)
{
    std::ifstream input(file, std::ios::binary);
    if (!input)
        throw TarError("cannot read " + name + ": " + std::strerror(errno));
    // The header size is taken before copying, and the loop copies exactly that many bytes. A file
    // that shrinks meanwhile throws rather than leaving a short entry.
    const auto size = fs::file_size(file);
    std::unique_ptr<archive_entry, EntryFreer> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), FILE_MODE);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), FIXED_MTIME, 0);
    archive_entry_set_uid(entry.get(), 0);
    archive_entry_set_gid(entry.get(), 0);
    _Check(a, archive_write_header(a, entry.get()), "cannot write the header of " + name);
    // The copy goes in 64 KiB pieces: a 150 KiB file takes reads of 65536, 65536 and 22528 bytes.
    std::vector<char> buffer(64 * 1024);
    std::uintmax_t left = size;
    while (left > 0) {
        input.read(buffer.data(), static_cast<std::streamsize>(std::min<std::uintmax_t>(buffer.size(), left)));
        const auto got = input.gcount();
        if (got <= 0)
            throw TarError("file changed while packing: " + name);
        // A short or negative count from archive_write_data counts as failure.
        if (archive_write_data(a, buffer.data(), static_cast<size_t>(got)) != got)
            throw TarError("cannot write " + name + ": " + (archive_error_string(a) ? archive_error_string(a) : ""));
        left -= static_cast<std::uintmax_t>(got);
    }
}

} // namespace

// Lines are split on line feeds and empty lines are skipped. The last comma separates path from
// asset id, so "a,b.xml,id1" gives path "a,b.xml" and asset id "id1". A line with no comma, or one
// that starts with a comma, is refused.
std::vector<ListEntry> ReadFileList(const std::string& listPath)
{
    std::ifstream input(listPath, std::ios::binary);
    if (!input)
        throw TarError("cannot open list file " + listPath);
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (text.size() > MAX_LIST_BYTES)
        throw TarError("list file too large: " + listPath);
    std::vector<ListEntry> entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty())
            continue;
        const size_t comma = line.rfind(',');
        if (comma == std::string::npos || comma == 0)
            throw TarError("malformed list line: " + line);
        entries.push_back({line.substr(0, comma), line.substr(comma + 1)});
    }
    // A list holding only empty lines fails here too.
    if (entries.empty())
        throw TarError("list file names no files: " + listPath);
    return entries;
}

void WriteSubtitleTar(const std::string& baseDir, const std::vector<ListEntry>& entries, const std::string& tarPath)
{
    std::error_code error;
    // The base is made canonical so that _ResolveInside compares resolved paths against a resolved
    // folder.
    const fs::path base = fs::canonical(baseDir, error);
    if (error || !fs::is_directory(base))
        throw TarError("not a folder: " + baseDir);
    std::vector<fs::path> files;
    // Every path is resolved before the tar is created, so a bad entry leaves no file behind.
    for (const auto& entry : entries)
        files.push_back(_ResolveInside(base, entry.path));

    std::unique_ptr<archive, ArchiveCloser> a(archive_write_new());
    // Restricted pax writes ustar headers and adds pax extensions only for entries that need them,
    // such as long names.
    _Check(a.get(), archive_write_set_format_pax_restricted(a.get()), "cannot choose the tar format");
    _Check(a.get(), archive_write_add_filter_none(a.get()), "cannot choose the filter");
    _Check(a.get(), archive_write_open_filename(a.get(), tarPath.c_str()), "cannot create " + tarPath);
    try {
        for (size_t i = 0; i < entries.size(); ++i)
            _AddFile(a.get(), files[i], entries[i].path);
        // Closing flushes the final blocks, so a failure here is also cleaned up by the catch
        // below.
        _Check(a.get(), archive_write_close(a.get()), "cannot finish " + tarPath);
    } catch (...) {
        // The archive is freed before the remove so nothing writes to the file afterwards. Remove
        // errors are ignored so the original exception is the one rethrown.
        a.reset();
        fs::remove(tarPath, error);
        throw;
    }
}

} // namespace Orvane::GoTar
