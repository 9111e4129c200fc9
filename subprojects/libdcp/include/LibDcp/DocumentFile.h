#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <LibDcp/Exceptions.h>

namespace Orvane::LibDcp::DocumentFile {

// The bytes of a document file, read with the system's calls. A missing, unreadable or non-regular file fails
// with IoErrorException: openFailureFormat filled with the reason (the system's words for a failed open or
// read, with its error number kept), and "FilePath" set. A file larger than MAX_DOCUMENT_BYTES is refused before it is read
// (DocumentSize::CheckFile).
std::vector<std::uint8_t> ReadAll(const std::string& path, const char* openFailureFormat);

// Reads the document at path and hands its bytes to parse; parser, schema and signature failures leave
// with "FilePath" so the caller can tell which file of a package was bad.
template <typename ParseFunction>
void Load(const std::string& path, const char* openFailureFormat, ParseFunction parse)
{
    const std::vector<std::uint8_t> bytes = ReadAll(path, openFailureFormat);
    try {
        parse(bytes);
    } catch (SchemaValidationFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    } catch (SignatureFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    } catch (XmlParsingFailureException& e) {
        e.SetInfo(ExceptionInfoKey::FilePath, path);
        throw;
    }
}

} // namespace Orvane::LibDcp::DocumentFile
