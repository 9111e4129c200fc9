#pragma once

#include <string>

namespace Orvane::CppUtils::Xerces {
class ParserErrorHandler;
}

namespace Orvane::LibDcp {

class ExceptionUtils {
public:
    // Throws SchemaValidationFailureException "Parsing <label> failed." with the collected errors and
    // fatal errors; returns when the handler holds neither (warnings do not count).
    static void ThrowIfParserError(const CppUtils::Xerces::ParserErrorHandler& handler, const std::string& label);
    // For a document the parser accepted and a check of the library refuses (a number beyond its field, an id
    // listed twice): SchemaValidationFailureException "Parsing <label> failed. Errors: <error>", so that a
    // loader's path overload adds "FilePath" as it does for the parser's own errors.
    [[noreturn]] static void ThrowDocumentError(const std::string& label, const std::string& error);
    // ThrowDocumentError with "<element> <text> is out of range".
    [[noreturn]] static void ThrowOutOfRange(const std::string& label, const std::string& element, const std::string& text);
};

} // namespace Orvane::LibDcp
