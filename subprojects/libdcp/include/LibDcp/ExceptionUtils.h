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
};

} // namespace Orvane::LibDcp
