#include "CppUtils/StringUtils.h"

#include "CppUtils/OrvaneException.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace Orvane::CppUtils {

const char* const StringUtils::BOOL_TRUE_STR = "true";
const char* const StringUtils::BOOL_FALSE_STR = "false";
const std::size_t StringUtils::FORMAT_STRING_MAX_SIZE = 64 * 1024 * 1024;

std::string StringUtils::FormatString(const char* format, ...) {
    // Most texts fit the stack buffer and cost one formatter pass.
    char scratch[1024];
    va_list args;
    va_start(args, format);
    int length = vsnprintf(scratch, sizeof(scratch), format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < sizeof(scratch)) {
        return std::string(scratch, static_cast<std::size_t>(length));
    }

    std::size_t size = sizeof(scratch);
    for (;;) {
        // A positive length is exact. A negative one is a formatter error (an argument it cannot
        // encode): retry with a doubled buffer, but only up to a bound, since such errors rarely go away.
        if (length >= 0) {
            size = static_cast<std::size_t>(length) + 1;
        } else {
            size *= 2;
            if (size > FORMAT_STRING_MAX_SIZE) {
                throw InvalidParameterException("Unable to format text: the arguments do not fit the format");
            }
        }
        std::unique_ptr<char[]> buffer(new char[size]);
        va_start(args, format);
        length = vsnprintf(buffer.get(), size, format, args);
        va_end(args);
        if (length >= 0 && static_cast<std::size_t>(length) < size) {
            return std::string(buffer.get(), static_cast<std::size_t>(length));
        }
    }
}

const char* StringUtils::ToString(bool value) {
    return value ? BOOL_TRUE_STR : BOOL_FALSE_STR;
}

} // namespace Orvane::CppUtils
