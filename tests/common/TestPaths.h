#pragma once

#include <string>

namespace Orvane::Test {

// Folder with the shared fixtures, schemas and oracle tools (../shared beside the repository).
std::string SharedDir();
// A path below SharedDir(), e.g. SharedPath("fixtures/dcp/smpte-plain").
std::string SharedPath(const std::string& relative);
// Root of the source tree and of the build tree.
std::string SourceDir();
std::string BinaryDir();

// A fresh private folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

// Copies a folder tree (fixtures are read-only; tests change copies).
void CopyTree(const std::string& from, const std::string& to);

// The bytes of a file as they are ("" when it cannot be read).
std::string ReadFileBytes(const std::string& path);

// Runs a shell command; returns its exit status and fills the output (stdout and stderr).
int RunCommand(const std::string& command, std::string* output = nullptr);

// Quotes a text for a POSIX shell.
std::string ShellQuote(const std::string& text);

} // namespace Orvane::Test
