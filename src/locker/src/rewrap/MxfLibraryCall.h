#pragma once

#include "rewrap/AsdcpException.h"

#include <Mxf/MxfException.h>

namespace Orvane::LibLocker {

// Runs one call into the MXF library as the re-wrap step `step`: a refusal becomes an AsdcpException
// "<step>: <result label>" that keeps the library's "Detail" and "FilePath", and the system's error number of a
// failed read or write.
template <typename Call>
auto CallMxfLibrary(const char* step, Call call) -> decltype(call())
{
    try {
        return call();
    } catch (const Orvane::Mxf::MxfException& failure) {
        AsdcpException error(step, failure.Label());
        std::string value;
        if (failure.GetInfo("Detail", value))
            error.SetInfo("Detail", value);
        if (failure.GetInfo("FilePath", value))
            error.SetInfo("FilePath", value);
        if (const int number = failure.GetErrorNumber())
            error.SetErrorNumber(number);
        throw error;
    }
}

} // namespace Orvane::LibLocker
