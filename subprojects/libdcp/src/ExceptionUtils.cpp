#include <LibDcp/ExceptionUtils.h>

#include <LibDcp/Exceptions.h>

#include <CppUtils/Xerces/ParserErrorHandler.h>

namespace Orvane::LibDcp {

void ExceptionUtils::ThrowIfParserError(const CppUtils::Xerces::ParserErrorHandler& handler, const std::string& label)
{
    if (!handler.HasAnyError()) {
        return;
    }
    std::string message = "Parsing " + label + " failed.";
    const std::string errors = handler.GetErrors();
    if (!errors.empty()) {
        message += " Errors: " + errors;
    }
    const std::string fatalErrors = handler.GetFatalErrors();
    if (!fatalErrors.empty()) {
        message += " FatalErrors: " + fatalErrors;
    }
    throw SchemaValidationFailureException(message);
}

} // namespace Orvane::LibDcp
