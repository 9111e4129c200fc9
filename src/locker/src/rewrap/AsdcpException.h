#pragma once

#include <CppUtils/OrvaneException.h>

#include <string>

// A step of an MXF re-wrap that the MXF library refused. The message is the step's text, ": " and the
// library's human-readable result label, e.g. "Opening source file failed.: File open failure.".
class AsdcpException : public Orvane::CppUtils::OrvaneException {
public:
    AsdcpException(const std::string& step, const std::string& resultLabel);
};
