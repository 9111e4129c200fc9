/*
 * Checks the JSON text JsonLayout writes for one log event: the configured fields come first in
 * key order, then the message, with keys and values escaped alike. Format builds a layout from the
 * fields and appends one event to a string stream.
 */
#include <LibLocker/JsonLayout.h>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include <sstream>

using Orvane::LibLocker::JsonLayout;

namespace {

std::string Format(const std::map<std::string, std::string>& fields, const std::string& message)
{
    JsonLayout layout(fields);
    // Logger name, level, file, line and function are all set, yet the expected strings show that
    // none of them reaches the output.
    const log4cplus::spi::InternalLoggingEvent event("MainWindow", log4cplus::INFO_LOG_LEVEL, message, "f.cpp", 1, "f");
    std::ostringstream out;
    layout.formatAndAppend(out, event);
    return out.str();
}

TEST(JsonLayoutTest, FieldsInKeyOrderThenTheMessage)
{
    EXPECT_EQ(Format({}, "hello"), R"({"message":"hello"})");
    // The map sorts its keys, so companyName precedes userEmail whatever order they are written
    // in; pairs are joined by a comma and a space.
    EXPECT_EQ(Format({{"userEmail", "a@b.c"}, {"companyName", "Acme"}}, "hi"),
              R"({"companyName":"Acme", "userEmail":"a@b.c", "message":"hi"})");
}

TEST(JsonLayoutTest, EscapesAndReplacements)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\"b\\c\td\ne", R"(a\u0022b\u005cc\u0009d\u000ae)"},
        {std::string("\x01\x1f", 2), R"(\u0001\u001f)"},
        {"\x7f", "\x7f"},
        {"caf\xc3\xa9 \xf0\x9f\x8e\xac", "caf\xc3\xa9 \xf0\x9f\x8e\xac"},
        {"\xff", "\xef\xbf\xbd"},
        {"\xc3", "\xef\xbf\xbd"},
        {"\xc3(", "\xef\xbf\xbd("},
        {"\xe0\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"\xef\xbf\xbd", "\xef\xbf\xbd"},
    };
    for (const auto& [message, escaped] : cases) {
        EXPECT_EQ(Format({}, message), "{\"message\":\"" + escaped + "\"}") << message;
        EXPECT_EQ(Format({{"k\"", message}}, ""), "{\"k\\u0022\":\"" + escaped + "\", \"message\":\"\"}") << message;
    }
}

} // namespace
