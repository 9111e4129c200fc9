/*
 * Tests StringUtils::FormatString, a printf-style formatter that returns a std::string. It checks
 * lengths on both sides of its stack-buffer limit, ordinary directives, empty output, and argument
 * text that contains directives. It also checks that a formatter error ends in an
 * InvalidParameterException. ToString maps a bool to the text constants.
 */
#include "CppUtils/OrvaneException.h"
#include "CppUtils/StringUtils.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

using Orvane::CppUtils::InvalidParameterException;
using Orvane::CppUtils::StringUtils;

namespace {


class FormatStringLengthTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FormatStringLengthTest, ComesBackWholeAtEveryLength) {
    const std::size_t length = GetParam();
    // A distinct last character shows that nothing at the end is cut off.
    const std::string body(length - 1, 'x');
    // The output is length-1 copies of 'x' plus 'E', so a length of 1 gives an empty body and only
    // "E".
    const std::string text = StringUtils::FormatString("%s%c", body.c_str(), 'E');
    ASSERT_EQ(text.size(), length);
    EXPECT_EQ(text.substr(0, length - 1), body);
    EXPECT_EQ(text.back(), 'E');
}

// 1023 fits the stack pass exactly; 1024 is the first length that needs the heap pass.
INSTANTIATE_TEST_SUITE_P(StringUtils, FormatStringLengthTest, ::testing::Values(1, 1023, 1024, 1025, 5000));

TEST(StringUtilsTest, FormatsLikePrintf) {
    // -24 becomes "-24", 23.976 padded to width 5 with one decimal becomes "024.0", 255 in hex
    // becomes "ff", and "%%" becomes "%".
    EXPECT_EQ(StringUtils::FormatString("%s=%d (%05.1f) %x %%", "rate", -24, 23.976, 255u), "rate=-24 (024.0) ff %");
    EXPECT_EQ(StringUtils::FormatString("%lld", static_cast<long long>(9007199254740993LL)), "9007199254740993");
}

TEST(StringUtilsTest, EmptyFormatGivesEmptyString) {
    EXPECT_EQ(StringUtils::FormatString("%s", ""), "");
    const char* empty = "";
    // An empty format gives empty output even with an unused extra argument.
    EXPECT_EQ(StringUtils::FormatString(empty, 0), "");
}

TEST(StringUtilsTest, OutsideTextWithDirectivesStaysLiteralAsArgument) {
    const std::string hostile = "%s%n%p%x";
    // Directives that arrive inside a %s argument are copied as text and not interpreted.
    EXPECT_EQ(StringUtils::FormatString("Cannot open \"%s\"", hostile.c_str()), "Cannot open \"%s%n%p%x\"");
}

TEST(StringUtilsTest, FormatterErrorGivesUpWithExceptionInsteadOfGrowingForever) {
    // In the C locale a wide character outside ASCII cannot be converted: vsnprintf keeps failing.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C");
    const wchar_t unencodable[] = {static_cast<wchar_t>(0xE9), 0};
    try {
        StringUtils::FormatString("%ls", unencodable);
        ADD_FAILURE() << "expected InvalidParameterException";
    } catch (const InvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "Unable to format text: the arguments do not fit the format");
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}

TEST(StringUtilsTest, BoolToText) {
    EXPECT_STREQ(StringUtils::ToString(true), "true");
    EXPECT_STREQ(StringUtils::ToString(false), "false");
    EXPECT_EQ(StringUtils::ToString(true), StringUtils::BOOL_TRUE_STR);
    EXPECT_EQ(StringUtils::ToString(false), StringUtils::BOOL_FALSE_STR);
}

} // namespace
