#pragma once

#include <exception>
#include <fstream>
#include <memory>
#include <string>

namespace Orvane::LibDcp {

// A file written beside its target under a temporary name and renamed over the target only on Commit, so
// that a failed save never leaves a half-written document. Uncommitted temporary files are removed.
class PendingFile {
public:
    // Creates the temporary file in the target's folder; throws std::ios_base::failure when it cannot.
    explicit PendingFile(const std::string& targetPath);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    std::ostream& Stream() { return _stream; }
    const std::string& TargetPath() const { return _targetPath; }
    const std::string& TemporaryPath() const { return _temporaryPath; }

    // Flushes and closes the temporary file (throws std::ios_base::failure when that fails).
    void Close();
    // Closes (when still open) and renames the temporary file over the target; throws
    // CppUtils::IoErrorException when the rename fails.
    void Commit();

    // The usual single-document save: runs write on a pending file's stream and commits it. A failure to
    // create the file becomes IoErrorException with openFailureFormat filled with the failure's text.
    template <typename WriteFunction>
    static void Save(const std::string& path, const char* openFailureFormat, WriteFunction write);

private:
    [[noreturn]] static void _ThrowOpenFailure(const char* format, const std::exception& e);

    std::string _targetPath;
    std::string _temporaryPath;
    std::ofstream _stream;
    bool _committed = false;
};

template <typename WriteFunction>
void PendingFile::Save(const std::string& path, const char* openFailureFormat, WriteFunction write)
{
    std::unique_ptr<PendingFile> file;
    try {
        file = std::make_unique<PendingFile>(path);
    } catch (const std::exception& e) {
        _ThrowOpenFailure(openFailureFormat, e);
    }
    write(file->Stream());
    file->Commit();
}

} // namespace Orvane::LibDcp
