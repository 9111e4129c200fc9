#include "WriterError.h"

namespace Orvane::Mxf {

void ThrowWriterError(ResultCode code, const std::string& detail, const std::string& path)
{
    MxfException error(code, detail);
    if (!path.empty())
        error.SetInfo("FilePath", path);
    throw error;
}

} // namespace Orvane::Mxf
