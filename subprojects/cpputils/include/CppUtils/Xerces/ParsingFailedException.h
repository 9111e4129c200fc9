#pragma once

#include <CppUtils/OrvaneException.h>

namespace Orvane::CppUtils::Xerces {

// The XML parser reported an error while the error handler was asked to stop at the first one.
class ParsingFailedException : public OrvaneException {
public:
    explicit ParsingFailedException(const std::string& message) : OrvaneException(message) {}
};

} // namespace Orvane::CppUtils::Xerces
