/*
 * Splits a multipart/form-data body into its parts. The boundary is read from the Content-Type,
 * and the body is walked from one delimiter to the next, each delimiter after the first preceded
 * by a CRLF. Each part's header block supplies its name, file name and content type, and the bytes
 * up to the next delimiter become its body. Parameter names are matched without regard to case,
 * but values come back in their original case. A structural problem throws std::invalid_argument
 * instead of returning the parts found so far.
 */
#include "MultipartForm.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Orvane::StandIn {

namespace {

// Lowers ASCII letters only; the unsigned char parameter keeps tolower defined for high bytes.
std::string _Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string _Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of a parameter such as boundary=... or name="..." in a header value.
std::string _Parameter(const std::string& headerValue, const std::string& parameter) {
    // Lowering changes no lengths, so positions found in the lowered copy also fit headerValue,
    // and the value is cut from headerValue with its case intact.
    std::string lower = _Lower(headerValue);
    size_t at = 0;
    while ((at = lower.find(parameter + "=", at)) != std::string::npos) {
        // The match must start a parameter: a search for "name=" in "filename=x" finds it after
        // "file" and skips it.
        bool startsWord = at == 0 || lower[at - 1] == ';' || lower[at - 1] == ' ' || lower[at - 1] == '\t';
        if (!startsWord) {
            at += parameter.size();
            continue;
        }
        size_t value = at + parameter.size() + 1;
        // A quoted value ends at the next quote, with no backslash escapes; an unquoted one runs
        // to ";" and is trimmed. A missing parameter yields an empty text.
        if (value < headerValue.size() && headerValue[value] == '"') {
            size_t end = headerValue.find('"', value + 1);
            if (end == std::string::npos) {
                throw std::invalid_argument("Unterminated quoted " + parameter);
            }
            return headerValue.substr(value + 1, end - value - 1);
        }
        size_t end = headerValue.find(';', value);
        return _Trim(headerValue.substr(value, end == std::string::npos ? std::string::npos : end - value));
    }
    return {};
}

} // namespace

std::vector<MultipartForm::Part> MultipartForm::Parse(const std::string& contentType, const std::string& body) {
    // Only the prefix is compared, ignoring case, so parameters such as the boundary may follow.
    if (_Lower(contentType).rfind("multipart/form-data", 0) != 0) {
        throw std::invalid_argument("Content-Type must be multipart/form-data");
    }
    std::string boundary = _Parameter(contentType, "boundary");
    if (boundary.empty()) {
        throw std::invalid_argument("multipart/form-data without boundary");
    }
    const std::string delimiter = "--" + boundary;
    // The first delimiter starts the body or a line.
    size_t at = body.rfind(delimiter, 0) == 0 ? 0 : body.find("\r\n" + delimiter);
    if (at == std::string::npos) {
        throw std::invalid_argument("multipart body without its boundary");
    }
    if (at != 0) {
        at += 2;
    }
    std::vector<Part> parts;
    for (;;) {
        size_t afterDelimiter = at + delimiter.size();
        // Two dashes right after the delimiter mark the closing one, e.g. "--XYZ--", and anything
        // after it is ignored.
        if (body.compare(afterDelimiter, 2, "--") == 0) {
            return parts; // closing delimiter
        }
        size_t headersStart = body.find("\r\n", afterDelimiter);
        if (headersStart == std::string::npos) {
            throw std::invalid_argument("multipart body ends inside a delimiter line");
        }
        headersStart += 2;
        // Searching from headersStart - 2 lets the CRLF that ends the delimiter line also serve as
        // the first half of the blank line. A part without headers ("--XYZ\r\n\r\nbody") is then
        // found with headersEnd two positions before headersStart.
        size_t headersEnd = body.find("\r\n\r\n", headersStart - 2);
        if (headersEnd == std::string::npos) {
            throw std::invalid_argument("multipart part without the end of its headers");
        }
        // The search starts at the CRLF that ends the blank line, so an empty body whose next
        // delimiter directly follows the blank line is still found.
        size_t next = body.find("\r\n" + delimiter, headersEnd + 4 - 2);
        if (next == std::string::npos) {
            throw std::invalid_argument("multipart body without closing boundary");
        }
        Part part;
        // A headerless part leaves headersEnd before headersStart and gets no header text.
        std::string headers = headersEnd >= headersStart ? body.substr(headersStart, headersEnd - headersStart) : "";
        size_t lineStart = 0;
        while (lineStart < headers.size()) {
            size_t lineEnd = headers.find("\r\n", lineStart);
            std::string line = headers.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
            size_t colon = line.find(':');
            if (colon != std::string::npos) {
                std::string name = _Lower(_Trim(line.substr(0, colon)));
                std::string value = _Trim(line.substr(colon + 1));
                // Header names compare without regard to case, and other headers are ignored; a
                // later Content-Disposition overwrites the values of an earlier one.
                if (name == "content-disposition") {
                    part.name = _Parameter(value, "name");
                    part.fileName = _Parameter(value, "filename");
                } else if (name == "content-type") {
                    part.contentType = value;
                }
            }
            if (lineEnd == std::string::npos) {
                break;
            }
            lineStart = lineEnd + 2;
        }
        size_t bodyStart = headersEnd + 4;
        // The CRLF before the next delimiter belongs to that delimiter, not to the body. In an
        // empty part, bodyStart lies past next, which gives an empty body.
        part.body = next >= bodyStart ? body.substr(bodyStart, next - bodyStart) : std::string();
        parts.push_back(std::move(part));
        // Skipping the CRLF makes "at" point at the next delimiter's dashes, as the top of the
        // loop expects.
        at = next + 2;
    }
}

} // namespace Orvane::StandIn
