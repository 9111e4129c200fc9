#include <LibDcp/DocumentFile.h>

#include <LibDcp/DocumentSize.h>

#include <CppUtils/StringUtils.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Orvane::LibDcp::DocumentFile {

namespace {

// Read in blocks of this size; a document is refused once it outgrows its limit, before the rest is read.
constexpr std::size_t READ_BLOCK_SIZE = 64 << 10;

CppUtils::IoErrorException _OpenFailure(const std::string& path, const char* format, const char* reason)
{
    CppUtils::IoErrorException error(CppUtils::StringUtils::FormatString(format, reason));
    error.SetInfo(ExceptionInfoKey::FilePath, path);
    return error;
}

// The system's own words and number, which tell a drive that is gone from a file that cannot be read.
CppUtils::IoErrorException _SystemFailure(const std::string& path, const char* format, int number)
{
    CppUtils::IoErrorException error = _OpenFailure(path, format, std::strerror(number));
    error.SetErrorNumber(number);
    return error;
}

struct _Descriptor {
    int descriptor;
    ~_Descriptor() { ::close(descriptor); }
};

} // namespace

std::vector<std::uint8_t> ReadAll(const std::string& path, const char* openFailureFormat)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        throw _OpenFailure(path, openFailureFormat, "not a regular file");
    }
    // Refused from its size before a byte is read: a parse costs several times the document in memory.
    DocumentSize::CheckFile(path);
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw _SystemFailure(path, openFailureFormat, errno);
    }
    const _Descriptor file{descriptor};
    std::vector<std::uint8_t> bytes;
    for (;;) {
        const std::size_t size = bytes.size();
        bytes.resize(size + READ_BLOCK_SIZE);
        const ssize_t read = ::read(file.descriptor, bytes.data() + size, READ_BLOCK_SIZE);
        if (read < 0 && errno == EINTR) {
            bytes.resize(size);
            continue;
        }
        if (read < 0) {
            throw _SystemFailure(path, openFailureFormat, errno);
        }
        bytes.resize(size + static_cast<std::size_t>(read));
        // A file that grew after its size was checked is not parsed either.
        DocumentSize::CheckSize(path, bytes.size());
        if (read == 0) {
            return bytes;
        }
    }
}

} // namespace Orvane::LibDcp::DocumentFile
