/*
 * Gives tests their build-tree paths, a self-deleting temporary folder, tree copying, whole-file
 * reads and shell command running. A test can copy fixtures into a TempDir with CopyTree, then use
 * RunCommand on paths passed through ShellQuote.
 */
#include "TestPaths.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace Orvane::Test {

// The path getters return the text of build-time macros, so the paths are fixed when the tests
// compile.
std::string SharedDir() { return ORVANE_SHARED_DIR; }
std::string SharedPath(const std::string& relative) { return SharedDir() + "/" + relative; }
std::string SourceDir() { return ORVANE_SOURCE_DIR; }
std::string BinaryDir() { return ORVANE_BINARY_DIR; }

TempDir::TempDir() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable buffer.
    std::string pattern = (fs::temp_directory_path() / "orvane-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    _path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only copies behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(_path, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(_path, ec);
}

void CopyTree(const std::string& from, const std::string& to) {
    fs::create_directories(to);
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    // Copies of read-only fixtures get owner read and write, so tests can edit them and TempDir
    // can delete them.
    for (auto& entry : fs::recursive_directory_iterator(to)) {
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

int RunCommand(const std::string& command, std::string* output) {
    // Stderr is folded into the captured text.
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) {
        throw std::runtime_error("popen failed for: " + command);
    }
    std::array<char, 4096> buffer{};
    std::string text;
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        text.append(buffer.data(), n);
    }
    int status = pclose(pipe);
    if (output) {
        *output = text;
    }
    // A command ended by a signal gives -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote inside the text closes the quoting, adds an escaped quote and reopens it, so
            // it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

} // namespace Orvane::Test
