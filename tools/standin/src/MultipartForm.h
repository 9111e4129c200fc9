#pragma once

#include <string>
#include <vector>

namespace Orvane::StandIn {

// The parts of a multipart/form-data body. Text before the first boundary (a preamble, or the MIME
// document's own header block) is skipped, as MIME says.
class MultipartForm {
public:
    struct Part {
        std::string name;         // from Content-Disposition
        std::string fileName;     // from Content-Disposition, may be empty
        std::string contentType;  // empty when the part names none
        std::string body;
    };

    // Throws std::invalid_argument when the content type has no boundary or the body is not well formed.
    static std::vector<Part> Parse(const std::string& contentType, const std::string& body);
};

} // namespace Orvane::StandIn
