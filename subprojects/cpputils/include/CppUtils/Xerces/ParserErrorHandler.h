#pragma once

#include <xercesc/sax/ErrorHandler.hpp>
#include <xercesc/sax/SAXParseException.hpp>

#include <sstream>
#include <string>

namespace Orvane::CppUtils::Xerces {

// Collects the parser's warnings, errors and fatal errors as text ("in <systemId> at line L column C:
// message", one line each), so that a loader can report every violation at once.
class ParserErrorHandler : public xercesc::ErrorHandler {
public:
    ParserErrorHandler();
    ~ParserErrorHandler() override;

    void warning(const xercesc::SAXParseException& exception) override;
    // Throws ParsingFailedException ("Parsing failed: <all errors so far>") when throw-on-first-error is set.
    void error(const xercesc::SAXParseException& exception) override;
    // Throws ParsingFailedException ("Parsing failed: <all fatal errors so far>") when throw-on-first-error is set.
    void fatalError(const xercesc::SAXParseException& exception) override;
    void resetErrors() override;

    std::string GetWarnings() const;
    std::string GetErrors() const;
    std::string GetFatalErrors() const;
    // Errors or fatal errors were reported; warnings do not count.
    bool HasAnyError() const;
    void SetThrowOnFirstError(bool value);

private:
    std::ostringstream _warnings;
    std::ostringstream _errors;
    std::ostringstream _fatalErrors;
    bool _throwOnFirstError;
};

} // namespace Orvane::CppUtils::Xerces
