/*
 * Collects Xerces parse diagnostics as text in three streams, one per severity, with one line per
 * report. The parser calls warning, error and fatalError; callers read the text back through the
 * getters, or through HasAnyError, which ignores warnings. After SetThrowOnFirstError(true), the
 * first error or fatal error throws ParsingFailedException carrying all the text gathered so far
 * at that severity. resetErrors empties all three streams so one handler can serve several parses.
 */
#include <CppUtils/Xerces/ParserErrorHandler.h>

#include <CppUtils/StringUtils.h>
#include <CppUtils/Xerces/ParsingFailedException.h>
#include <CppUtils/Xerces/XercesStr.h>

namespace Orvane::CppUtils::Xerces {

namespace {

void _AppendEntry(std::ostringstream& stream, const xercesc::SAXParseException& exception)
{
    const XMLCh* systemId = exception.getSystemId();
    if (systemId && *systemId)
        stream << "in " << Utf8Str(systemId).get() << ' ';
    stream << "at line " << static_cast<unsigned long long>(exception.getLineNumber()) << " column "
           << static_cast<unsigned long long>(exception.getColumnNumber());
    const XMLCh* message = exception.getMessage();
    if (message && *message)
        stream << ": " << Utf8Str(message).get();
    stream << '\n';
    stream.flush();
}

} // namespace

ParserErrorHandler::ParserErrorHandler() : _throwOnFirstError(false) {}

ParserErrorHandler::~ParserErrorHandler() = default;

void ParserErrorHandler::warning(const xercesc::SAXParseException& exception)
{
    _AppendEntry(_warnings, exception);
}

void ParserErrorHandler::error(const xercesc::SAXParseException& exception)
{
    _AppendEntry(_errors, exception);
    if (_throwOnFirstError)
        throw ParsingFailedException(StringUtils::FormatString("Parsing failed: %s", _errors.str().c_str()));
}

void ParserErrorHandler::fatalError(const xercesc::SAXParseException& exception)
{
    _AppendEntry(_fatalErrors, exception);
    if (_throwOnFirstError)
        throw ParsingFailedException(StringUtils::FormatString("Parsing failed: %s", _fatalErrors.str().c_str()));
}

void ParserErrorHandler::resetErrors()
{
    // str("") empties each buffer, and clear() resets the stream's state flags so later writes are
    // not refused.
    for (std::ostringstream* stream : {&_warnings, &_errors, &_fatalErrors}) {
        stream->str(std::string());
        stream->clear();
    }
}

std::string ParserErrorHandler::GetWarnings() const
{
    return _warnings.str();
}

std::string ParserErrorHandler::GetErrors() const
{
    return _errors.str();
}

std::string ParserErrorHandler::GetFatalErrors() const
{
    return _fatalErrors.str();
}

bool ParserErrorHandler::HasAnyError() const
{
    // Only errors and fatal errors count; warnings alone leave this false.
    return !_errors.str().empty() || !_fatalErrors.str().empty();
}

void ParserErrorHandler::SetThrowOnFirstError(bool value)
{
    _throwOnFirstError = value;
}

} // namespace Orvane::CppUtils::Xerces
