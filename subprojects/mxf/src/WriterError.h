#pragma once

#include "Mxf/MxfException.h"

#include <string>

namespace Orvane::Mxf {

// Throws MxfException with the code and the "Detail" text, and "FilePath" when a path is given.
[[noreturn]] void ThrowWriterError(ResultCode code, const std::string& detail, const std::string& path = {});

} // namespace Orvane::Mxf
