#pragma once

#include "Mxf/MxfException.h"

#include <string>

namespace Orvane::Mxf {

// Throws MxfException with the code and the "Detail" text, "FilePath" when a path is given, and the system's
// error number when one is given.
[[noreturn]] void ThrowWriterError(ResultCode code, const std::string& detail, const std::string& path = {},
                                   int number = 0);

} // namespace Orvane::Mxf
