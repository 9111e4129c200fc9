#pragma once

#include <cstddef>
#include <string>

namespace Orvane::CppUtils {

class StringUtils {
public:
    static const char* const BOOL_TRUE_STR;
    static const char* const BOOL_FALSE_STR;

    // Largest buffer FormatString retries with while the formatter reports an error; past it the call
    // gives up with InvalidParameterException.
    static const std::size_t FORMAT_STRING_MAX_SIZE;

    // printf-style formatting into a string of any length. The format is always the program's own
    // literal: outside text (file names, server messages, XML values) goes in as an argument.
    static std::string FormatString(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 1, 2)))
#endif
        ;

    static const char* ToString(bool value);
};

} // namespace Orvane::CppUtils
