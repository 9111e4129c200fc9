/*
 * Turns parser and content errors into SchemaValidationFailureException with one message shape,
 * "Parsing <label> failed." followed by the error texts, so every document type reports its
 * failures alike.
 */
#include <LibDcp/ExceptionUtils.h>

#include <LibDcp/Exceptions.h>

#include <LibDcp/Utils.h>

#include <CppUtils/Xerces/ParserErrorHandler.h>

namespace Orvane::LibDcp {

void ExceptionUtils::ThrowIfParserError(const CppUtils::Xerces::ParserErrorHandler& handler, const std::string& label)
{
    if (!handler.HasAnyError()) {
        return;
    }
    std::string message = "Parsing " + label + " failed.";
    const std::string errors = handler.GetErrors();
    // Each error list is appended only when it has text, so a handler with errors but no text
    // still throws with just the first sentence.
    if (!errors.empty()) {
        message += " Errors: " + errors;
    }
    const std::string fatalErrors = handler.GetFatalErrors();
    if (!fatalErrors.empty()) {
        message += " FatalErrors: " + fatalErrors;
    }
    throw SchemaValidationFailureException(message);
}

void ExceptionUtils::ThrowDocumentError(const std::string& label, const std::string& error)
{
    throw SchemaValidationFailureException("Parsing " + label + " failed. Errors: " + error);
}

void ExceptionUtils::ThrowOutOfRange(const std::string& label, const std::string& element, const std::string& text)
{
    ThrowDocumentError(label, element + " " + Utils::TrimWhiteSpace(text) + " is out of range");
}

} // namespace Orvane::LibDcp
