#pragma once

#include <exception>
#include <functional>
#include <string>

namespace Orvane::Test {

// The message of the Exception that `call` throws, or "no exception" when it returns; an exception of another
// type goes on to the test.
template <typename Exception = std::exception>
std::string ThrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const Exception& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace Orvane::Test
