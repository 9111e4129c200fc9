#pragma once

#include <cstdio>
#include <cstdlib>

namespace Orvane::CppUtils {

// Reports a broken programming contract (null pointer, zero-sized buffer, ...) and stops the process.
// Unlike assert() this stays active in release builds: continuing would corrupt memory or data.
[[noreturn]] inline void AssertionFailed(const char* condition, const char* function, const char* file, int line)
{
    std::fprintf(stderr, "Assertion failed: %s, function %s, file %s, line %d.\n", condition, function, file, line);
    std::fflush(stderr);
    std::abort();
}

} // namespace Orvane::CppUtils

#define ORVANE_ASSERT(condition)                                                              \
    do {                                                                                      \
        if (!(condition))                                                                     \
            ::Orvane::CppUtils::AssertionFailed(#condition, __func__, __FILE__, __LINE__);    \
    } while (false)
