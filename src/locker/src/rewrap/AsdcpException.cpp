/*
 * Builds the exception message from the step text, ": " and the result label.
 */
#include "rewrap/AsdcpException.h"

#include <CppUtils/StringUtils.h>

AsdcpException::AsdcpException(const std::string& step, const std::string& resultLabel)
    : OrvaneException(Orvane::CppUtils::StringUtils::FormatString("%s: %s", step.c_str(), resultLabel.c_str()))
{
}
