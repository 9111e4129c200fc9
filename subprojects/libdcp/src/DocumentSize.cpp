/*
 * Enforces MAX_DOCUMENT_BYTES on DCP documents at three points: a file's size on disk before it is
 * opened, a running byte count while a file is read, and a stream's measured size before it is
 * read whole. Every refusal is a SchemaValidationFailureException built by one formatter, so
 * callers catch one type for any oversized document. File refusals also carry the path under the
 * FilePath info key.
 */
#include <LibDcp/DocumentSize.h>

#include <LibDcp/Exceptions.h>

#include <CppUtils/StreamUtils.h>
#include <CppUtils/StringUtils.h>

#include <filesystem>

namespace Orvane::LibDcp {

namespace {

SchemaValidationFailureException _TooLarge(const std::string& name, std::uint64_t size)
{
    return SchemaValidationFailureException(CppUtils::StringUtils::FormatString(
        "%s is too large for a DCP document: %llu bytes (at most %llu)", name.c_str(),
        static_cast<unsigned long long>(size), static_cast<unsigned long long>(MAX_DOCUMENT_BYTES)));
}

} // namespace

void DocumentSize::CheckFile(const std::string& path)
{
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    // A missing, unreadable or non-regular path is let through here, so opening or reading it
    // reports the real failure; the running CheckSize during reading still bounds what is read.
    if (error || !std::filesystem::is_regular_file(status)) {
        return;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) {
        CheckSize(path, size);
    }
}

void DocumentSize::CheckSize(const std::string& path, std::uint64_t size)
{
    if (size <= MAX_DOCUMENT_BYTES) {
        return;
    }
    SchemaValidationFailureException refusal = _TooLarge(path, size);
    refusal.SetInfo(ExceptionInfoKey::FilePath, path);
    throw refusal;
}

std::vector<std::uint8_t> DocumentSize::ReadStream(std::istream& stream, const char* label)
{
    stream.seekg(0, std::ios_base::beg);
    const std::int64_t size = CppUtils::StreamUtils::GetSize(stream);
    // A size of zero or below is not refused, and the stream is then read whole.
    if (size > 0 && static_cast<std::uint64_t>(size) > MAX_DOCUMENT_BYTES) {
        throw _TooLarge(std::string(label) + " document", static_cast<std::uint64_t>(size));
    }
    return CppUtils::StreamUtils::ReadAllBytes(stream);
}

} // namespace Orvane::LibDcp
