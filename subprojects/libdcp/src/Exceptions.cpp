#include <LibDcp/Exceptions.h>

namespace Orvane::LibDcp::ExceptionInfoKey {

const char* const FilePath = "FilePath";

} // namespace Orvane::LibDcp::ExceptionInfoKey
