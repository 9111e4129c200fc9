/*
 * Turns a path written in a package document into a relative path and anchors it in the package
 * folder. ToRelative works on the text alone: it drops an eight-character FILE_URI_PREFIX, skips
 * empty and "." segments, and refuses control characters, absolute paths, ".." and paths that name
 * nothing. Resolve joins the result to the folder and then asks IsInside, which compares the two
 * after resolving symbolic links, so a link inside the package cannot lead out of it. Each refusal
 * throws an UnsafePathException carrying the path as written.
 */
#include <LibDcp/SafePath.h>

#include <LibDcp/Exceptions.h>

#include <CppUtils/StringUtils.h>

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace Orvane::LibDcp {

namespace {

[[noreturn]] void _Refuse(const char* reason, const std::string& path)
{
    // Both the message and ExceptionInfoKey::FilePath get the path as the document wrote it, not
    // the cleaned one.
    UnsafePathException e(CppUtils::StringUtils::FormatString("Refused path \"%s\": %s", path.c_str(), reason));
    e.SetInfo(ExceptionInfoKey::FilePath, path);
    throw e;
}

// The folder itself with symbolic links resolved, as far as it exists.
fs::path _Canonical(const fs::path& path)
{
    std::error_code error;
    // weakly_canonical resolves links along the part that exists and only normalises the rest; if
    // that fails, the lexically normalised absolute path is used instead.
    fs::path result = fs::weakly_canonical(fs::absolute(path, error), error);
    if (error) {
        return fs::absolute(path).lexically_normal();
    }
    return result;
}

bool _IsWithin(const fs::path& folder, const fs::path& candidate)
{
    auto f = folder.begin();
    auto c = candidate.begin();
    for (; f != folder.end(); ++f, ++c) {
        // A folder ending in a separator iterates to a trailing empty element; reaching it means
        // every real component has already matched.
        if (f->empty() && std::next(f) == folder.end()) {
            return true; // trailing separator of the folder
        }
        if (c == candidate.end() || *f != *c) {
            return false;
        }
    }
    // The candidate needs at least one component beyond the folder, so the folder itself does not
    // count as within it.
    return c != candidate.end();
}

} // namespace

std::string SafePath::ToRelative(const std::string& documentPath)
{
    std::string path = documentPath;
    if (path.compare(0, 8, FILE_URI_PREFIX) == 0) {
        path = path.substr(8);
    }
    if (path.find_first_of(std::string("\0\r\n", 3)) != std::string::npos) {
        _Refuse("control characters are not allowed", documentPath);
    }
    if (path.empty()) {
        _Refuse("the path is empty", documentPath);
    }
    if (path[0] == '/') {
        _Refuse("absolute paths are not allowed", documentPath);
    }
    std::string relative;
    std::size_t begin = 0;
    // The <= lets a trailing slash yield one last empty segment: "a//./b/" splits into "a", "",
    // ".", "b", "" and becomes "a/b".
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string segment = path.substr(begin, end - begin);
        if (segment == "..") {
            _Refuse("\"..\" is not allowed", documentPath);
        }
        if (!segment.empty() && segment != ".") {
            relative += (relative.empty() ? "" : "/") + segment;
        }
        begin = end + 1;
    }
    if (relative.empty()) {
        _Refuse("the path names no file", documentPath);
    }
    return relative;
}

std::string SafePath::Resolve(const std::string& packageDir, const std::string& documentPath)
{
    const std::string relative = ToRelative(documentPath);
    std::string full = packageDir;
    if (full.empty() || full.back() != '/') {
        full += '/';
    }
    full += relative;
    if (!IsInside(packageDir, full)) {
        _Refuse("it leads outside the package folder", documentPath);
    }
    return full;
}

bool SafePath::IsInside(const std::string& packageDir, const std::string& fullPath)
{
    // An empty package folder stands for the current directory.
    const fs::path folder = _Canonical(packageDir.empty() ? fs::path(".") : fs::path(packageDir));
    const fs::path candidate = _Canonical(fullPath);
    return _IsWithin(folder, candidate);
}

} // namespace Orvane::LibDcp
