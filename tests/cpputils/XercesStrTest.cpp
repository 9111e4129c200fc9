/*
 * Checks XmlStr, which converts UTF-8 into Xerces text, and Utf8Str, which converts it back. It
 * covers round trips of empty, ASCII and multibyte input, UTF-16 length, reset and move, and
 * failures. Xerces is brought up by the global environment registered in XercesTestSupport.h.
 */
#include <CppUtils/Xerces/XercesStr.h>

#include "support/XercesTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/util/XMLException.hpp>

using namespace Orvane::CppUtils::Xerces;

TEST(XercesStrTest, RoundTripsUtf8)
{
    for (const char* text : {"", "plain", "Gr\xC3\xBC\xC3\x9F" "e", "\xE6\x98\xA0\xE7\x94\xBB", "\xF0\x9F\x8E\xAC clap"}) {
        SCOPED_TRACE(text);
        const XmlStr wide(text);
        ASSERT_NE(nullptr, wide.get());
        const Utf8Str back(wide.get());
        EXPECT_STREQ(text, back.get());
        EXPECT_EQ(std::string(text), back.str());
    }
    EXPECT_EQ(u"\u00fc\U0001F3AC", XmlStr("\xC3\xBC\xF0\x9F\x8E\xAC").str());
    // length counts UTF-16 units: \U0001F3AC needs a surrogate pair, so the two characters of the
    // expected string give 3.
    EXPECT_EQ(3u, XmlStr("\xC3\xBC\xF0\x9F\x8E\xAC").length());
}

TEST(XercesStrTest, ResetAndMove)
{
    XmlStr text("first");
    text.reset("second");
    EXPECT_EQ(u"second", text.str());
    XmlStr moved(std::move(text));
    // A moved-from XmlStr holds null, while a default-constructed one reads as empty through
    // str().
    EXPECT_EQ(nullptr, text.get());
    EXPECT_EQ(u"second", moved.str());
    XmlStr assigned;
    EXPECT_EQ(u"", assigned.str());
    assigned = std::move(moved);
    EXPECT_EQ(u"second", assigned.str());
}

TEST(XercesStrTest, InvalidUtf8IsAnException)
{
    // A lead byte without its continuation byte, or a byte never valid in UTF-8, makes the
    // conversion throw XMLException.
    EXPECT_THROW(XmlStr("bad \xC3 byte"), xercesc::XMLException);
    EXPECT_THROW(XmlStr("\xFF"), xercesc::XMLException);
}

TEST(XercesStrDeathTest, NullSourceStopsTheProcess)
{
    XmlStr text;
    // Resetting from null does not throw; the process dies with an assertion whose output contains
    // str != NULL.
    EXPECT_DEATH(text.reset(nullptr), "str != NULL");
}
