/*
 * Runs the library's number readers directly on literal texts: ParseRational for integer pairs,
 * ParseUnsigned for counts, and ParseInteropAspectRatio for either a decimal or an integer pair.
 * Each case checks the parsed fields or the exact exception text, so any change to what a reader
 * accepts, or to how it words a refusal, shows up here.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include <CppUtils/OrvaneException.h>

// Internal to the library: the number readers behind EditRate, durations and aspect ratios.
#include "../../subprojects/libdcp/src/CplNumberParsing.h"

namespace {

using Orvane::CppUtils::OrvaneException;
namespace Parsing = Orvane::LibDcp::CplNumberParsing;

TEST(CplNumberParsingTest, Rationals)
{
    struct Case {
        const char* text;
        int numerator;
        int denominator;
        bool valid;
    };
    // Two integers split by one or more spaces are accepted, with leading space and signs allowed.
    // A tab, a slash, trailing text or space, a single number, a zero denominator or anything
    // outside int is refused. The minimum is written as -2147483647 - 1 because 2147483648 does
    // not fit int, so -2147483648 would have a wider type.
    const Case cases[] = {
        {"24 1", 24, 1, true},
        {"24000 1001", 24000, 1001, true},
        {"25  1", 25, 1, true},
        {" +48 -2", 48, -2, true},
        {"2147483647 1", 2147483647, 1, true},
        {"-2147483648 1", -2147483647 - 1, 1, true},
        {"48 0", 0, 0, false},
        {"2147483648 1", 0, 0, false},
        {"99999999999999999999 1", 0, 0, false},
        {"24/1", 0, 0, false},
        {"24", 0, 0, false},
        {"24 ", 0, 0, false},
        {"24 1 ", 0, 0, false},
        {"24 x", 0, 0, false},
        {"24\t1", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const auto& c : cases) {
        if (c.valid) {
            const auto value = Parsing::ParseRational(c.text);
            EXPECT_EQ(c.numerator, value.numerator) << c.text;
            EXPECT_EQ(c.denominator, value.denominator) << c.text;
        } else {
            // The overflowing cases are caught here too, so the OutOfRangeException checked below
            // must be an OrvaneException carrying this same message.
            try {
                Parsing::ParseRational(c.text);
                ADD_FAILURE() << "accepted: " << c.text;
            } catch (const OrvaneException& e) {
                EXPECT_EQ(std::string("Invalid rational number value ") + c.text + " in Cpl", e.what());
            }
        }
    }
}

TEST(CplNumberParsingTest, Counts)
{
    // Reading stops at the first non-digit, so a trailing word is ignored, while leading spaces
    // and a plus sign are taken.
    EXPECT_EQ(25u, Parsing::ParseUnsigned("25 frames"));
    EXPECT_EQ(7u, Parsing::ParseUnsigned("  +7"));
    EXPECT_EQ(18446744073709551615u, Parsing::ParseUnsigned("18446744073709551615"));
    EXPECT_THROW(Parsing::ParseUnsigned("18446744073709551616"), Orvane::CppUtils::OutOfRangeException);

    // " -0" is refused although its value is zero, so the check looks at the sign in the text
    // rather than at the number read.
    const struct {
        const char* text;
        const char* message;
    } failures[] = {
        {"abc", "Incorrect integer value found: stoull"},
        {"", "Incorrect integer value found: stoull"},
        {"-1", "Incorrect integer value found: negative value"},
        {" -0", "Incorrect integer value found: negative value"},
    };
    for (const auto& f : failures) {
        try {
            Parsing::ParseUnsigned(f.text);
            ADD_FAILURE() << "accepted: " << f.text;
        } catch (const OrvaneException& e) {
            EXPECT_STREQ(f.message, e.what()) << f.text;
        }
    }
}

TEST(CplNumberParsingTest, InteropAspectRatios)
{
    const auto plain = Parsing::ParseInteropAspectRatio("1.85");
    EXPECT_DOUBLE_EQ(1.85, plain.ratio);
    EXPECT_FALSE(plain.hasRational);

    const auto pair = Parsing::ParseInteropAspectRatio("1998 1080");
    EXPECT_DOUBLE_EQ(1998.0 / 1080.0, pair.ratio);
    ASSERT_TRUE(pair.hasRational);
    EXPECT_EQ(1998, pair.rational.numerator);
    EXPECT_EQ(1080, pair.rational.denominator);

    // With a decimal first number, ratio keeps 2.39 while the integer field holds only the whole
    // part, 2.
    const auto truncated = Parsing::ParseInteropAspectRatio("2.39 1");
    EXPECT_DOUBLE_EQ(2.39, truncated.ratio);
    EXPECT_EQ(2, truncated.rational.numerator);
    EXPECT_EQ(1, truncated.rational.denominator);

    // A decimal comma is not a separator: the number ends before it.
    EXPECT_DOUBLE_EQ(1.0, Parsing::ParseInteropAspectRatio("1,85").ratio);

    // Every refusal here, from zero and empty text to NaN and overflow, gives one and the same
    // message.
    for (const char* bad : {"0", "", "x", "0 5", "nan", "inf", "1e999", "1 0.5", "1e10 1"}) {
        try {
            Parsing::ParseInteropAspectRatio(bad);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const OrvaneException& e) {
            EXPECT_STREQ("Incorrect ScreenAspectRatio found", e.what()) << bad;
        }
    }
    // Numbers too large for the fields are told apart, so that the reader can name the element.
    for (const char* large : {"1e999", "1e10 1", "inf"}) {
        EXPECT_THROW(Parsing::ParseInteropAspectRatio(large), Orvane::CppUtils::OutOfRangeException) << large;
    }
    for (const char* large : {"2147483648 1", "1 -2147483649", "99999999999999999999 1"}) {
        EXPECT_THROW(Parsing::ParseRational(large), Orvane::CppUtils::OutOfRangeException) << large;
    }
}

} // namespace
