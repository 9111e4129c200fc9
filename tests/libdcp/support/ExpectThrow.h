#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>

namespace Orvane::Test {

// Expects `call` to throw an Exception whose message is `message`; any other outcome is a test failure.
template <typename Exception>
void ExpectThrowWithMessage(const std::function<void()>& call, const std::string& message)
{
    try {
        call();
        ADD_FAILURE() << "no exception, expected: " << message;
    } catch (const Exception& e) {
        EXPECT_EQ(message, e.what());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other exception: " << e.what() << ", expected: " << message;
    }
}

} // namespace Orvane::Test
