/*
 * Key names under which exceptions carry the failing file path and element.
 */
#include <LibDcp/Exceptions.h>

namespace Orvane::LibDcp::ExceptionInfoKey {

const char* const FilePath = "FilePath";
const char* const ElementName = "ElementName";

} // namespace Orvane::LibDcp::ExceptionInfoKey
