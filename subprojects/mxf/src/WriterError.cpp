/*
 * Throws an MxfException of code and detail, adding the path or error number only when non-empty
 * or non-zero.
 */
#include "WriterError.h"

namespace Orvane::Mxf {

void ThrowWriterError(ResultCode code, const std::string& detail, const std::string& path, int number)
{
    MxfException error(code, detail);
    if (!path.empty())
        error.SetInfo("FilePath", path);
    if (number != 0)
        error.SetErrorNumber(number);
    throw error;
}

} // namespace Orvane::Mxf
