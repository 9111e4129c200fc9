#pragma once

#include <xercesc/dom/DOMDocument.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane::LibDcp {

// The one parse routine every document loader runs on an in-memory buffer. Constructing it takes the
// process-wide parse lock (held until destruction), so at most one document parse runs at a time and the
// shared grammar pool and schema table are filled exactly once.
//
// Every pass refuses a DOCTYPE (in any encoding, before anything declared in it is read), loads no external DTD
// or entity, limits entity expansion and resolves nothing but the schemas compiled into the program;
// instance schema-location hints are ignored. Elements nested deeper than MAX_ELEMENT_DEPTH stop the parse
// at once with SchemaValidationFailureException (the label's "Parsing ... failed." and the place), so no
// recursive walk ever sees such a tree.
class XmlDocumentParser {
public:
    // The root element is at depth 1. Real documents stay below 20.
    static constexpr int MAX_ELEMENT_DEPTH = 1000;

    // Texts of one loader: the input source name the parser's messages use, the label given to
    // ExceptionUtils::ThrowIfParserError, and the formats ("... : %s") for the parser's own XML and DOM
    // exceptions.
    struct Texts {
        const char* sourceName;
        const char* label;
        const char* xmlExceptionFormat;
        const char* domExceptionFormat;
        // When set, errors collected in the validating pass become OrvaneException with this format filled
        // with the errors and the fatal errors ("... Errors = %s, FatalErrors = %s") instead of
        // SchemaValidationFailureException.
        const char* validationErrorsFormat = nullptr;
    };

    // Which exception the parser's own XML/DOM exceptions become in a pass.
    enum class FailureKind {
        Orvane,     // OrvaneException (signature pass)
        XmlParsing, // XmlParsingFailureException (validating pass, VOLINDEX)
    };

    // bytes must outlive the parser; they are neither copied nor adopted.
    XmlDocumentParser(const std::vector<std::uint8_t>& bytes, const Texts& texts);
    ~XmlDocumentParser();
    XmlDocumentParser(const XmlDocumentParser&) = delete;
    XmlDocumentParser& operator=(const XmlDocumentParser&) = delete;

    // Parse for well-formedness with namespaces, no schema (signature pass and VOLINDEX). The document stays
    // owned by the parser and is valid until the next parse or the parser's end.
    xercesc::DOMDocument* ParseWellFormed(FailureKind failureKind);
    // Parse with validation against the compiled schemas (every schema of the table, compiled once per
    // process into the shared grammar pool). Parser exceptions become XmlParsingFailureException.
    xercesc::DOMDocument* ParseValidating();
    // Drops the document of the last parse.
    void Reset();

    // The process-wide lock of document parsing (recursive, so one loader may call another).
    static std::recursive_mutex& ParseMutex();

private:
    struct Impl;
    std::unique_lock<std::recursive_mutex> _lock;
    std::unique_ptr<Impl> _impl;
};

} // namespace Orvane::LibDcp
