#include "DocumentFile.h"

#include <LibDcp/DocumentSize.h>

#include <filesystem>
#include <fstream>

#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

namespace Orvane::LibDcp::DocumentFile {

namespace {

CppUtils::IoErrorException _OpenFailure(const std::string& path, const char* format, const char* reason)
{
    CppUtils::IoErrorException error(CppUtils::StringUtils::FormatString(format, reason));
    error.SetInfo(ExceptionInfoKey::FilePath, path);
    return error;
}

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
    std::ifstream file;
    file.exceptions(std::ios::failbit | std::ios::badbit);
    try {
        file.open(path, std::ios::in | std::ios::binary);
    } catch (const std::exception& e) {
        throw _OpenFailure(path, openFailureFormat, e.what());
    }
    // Reading to the end sets eof and fail; only a real read error must throw.
    file.exceptions(std::ios::badbit);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = CppUtils::StreamUtils::ReadAllBytes(file);
    } catch (const std::ios_base::failure& e) {
        throw _OpenFailure(path, openFailureFormat, e.what());
    }
    // A file that grew after its size was checked is not parsed either.
    DocumentSize::CheckSize(path, bytes.size());
    return bytes;
}

} // namespace Orvane::LibDcp::DocumentFile
