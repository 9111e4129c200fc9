#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// The largest DCP XML document that any reader takes (ASSETMAP, VOLINDEX, PKL, CPL, KDM, subtitle) and that
// an upload sends. Real documents stay far below it; a parse costs several times a document's size in
// memory, so a larger one is refused from its size alone, before it is read.
constexpr std::uint64_t MAX_DOCUMENT_BYTES = 64ull * 1024 * 1024;

class DocumentSize {
public:
    // Refuses a regular file larger than MAX_DOCUMENT_BYTES: SchemaValidationFailureException
    // "<path> is too large for a DCP document: <size> bytes (at most <limit>)" with "FilePath". A path that
    // is missing or not a regular file passes; its reader reports it.
    static void CheckFile(const std::string& path);
    // The same refusal for a document of that size at that path.
    static void CheckSize(const std::string& path, std::uint64_t size);

    // The whole stream from its start, as StreamUtils::ReadAllBytes reads it; a stream longer than
    // MAX_DOCUMENT_BYTES is refused before it is read (SchemaValidationFailureException naming the
    // document kind given as label and the length).
    static std::vector<std::uint8_t> ReadStream(std::istream& stream, const char* label);
};

} // namespace Orvane::LibDcp
