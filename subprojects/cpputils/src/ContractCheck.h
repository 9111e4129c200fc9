#pragma once

#include <cstdio>
#include <cstdlib>

// Calls with null pointers or zero-sized buffers are programming errors of the caller: name the
// condition and stop, also in release builds where assert() is compiled out.
#define ORVANE_CHECK_CONTRACT(condition)                                                          \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: %s: Assertion `%s' failed.\n", __FILE__, __LINE__,       \
                         __func__, #condition);                                                   \
            std::abort();                                                                         \
        }                                                                                         \
    } while (false)
