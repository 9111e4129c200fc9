// Element readers and writers every document shares, and the collected-errors exception.
#include <LibDcp/ExceptionUtils.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/Utils.h>
#include <LibDcp/XmlDocumentParser.h>
#include <LibDcp/XmlDocumentWriter.h>

#include <CppUtils/DateTime.h>
#include <CppUtils/Uuid.h>
#include <CppUtils/Xerces/ParserErrorHandler.h>

#include <gtest/gtest.h>

#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <cstdint>
#include <sstream>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::Uuid;

namespace {

// One set of texts is shared by every parse in this file; the tests below look only at the parsed
// elements, not at these texts.
const XmlDocumentParser::Texts TEXTS{"Doc", "Doc", "%s", "%s"};

// Parses the text and hands the root element to the check.
template <typename Check>
void _WithRoot(const std::string& text, Check check)
{
    // The parser takes bytes, so the text is copied character by character into a byte vector.
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    XmlDocumentParser parser(bytes, TEXTS);
    // The check runs while the parser is still in scope, so the root element it receives is used
    // only inside this call.
    check(parser.ParseWellFormed(XmlDocumentParser::FailureKind::XmlParsing)->getDocumentElement());
}

} // namespace

TEST(ElementUtilsTest, TextIsEveryTextAndCdataChildTogether)
{
    // The p:Hash child is found by its local name Hash. Its text joins the text and CDATA pieces
    // and drops the comment and processing instruction, giving abcd<ef. A prefixed name matches
    // nothing, both Hash children are counted, an empty element has no text, and a comment is not
    // returned as an element.
    _WithRoot("<r xmlns:p=\"urn:p\"><!-- c --><p:Hash>ab<!-- x -->c<![CDATA[d<e]]><?pi?>f</p:Hash><Hash>second</Hash><Empty/></r>",
              [](const xercesc::DOMElement* root) {
                  const auto* hash = Utils::GetFirstChildElement(root, "Hash");
                  ASSERT_NE(hash, nullptr);
                  EXPECT_EQ(Utils::GetElementText(hash), std::optional<std::string>("abcd<ef"));
                  EXPECT_EQ(Utils::GetChildElements(root, "Hash").size(), 2u);
                  EXPECT_EQ(Utils::GetFirstChildElement(root, "p:Hash"), nullptr);
                  EXPECT_FALSE(Utils::GetElementText(Utils::GetFirstChildElement(root, "Empty")));
                  EXPECT_EQ(Utils::GetFirstChildElement(root, "#comment"), nullptr);
              });
}

TEST(ElementUtilsTest, ReadersOnEmptyElements)
{
    // On an element with no text, the user-text reader leaves a given value untouched and ignores
    // the element's language attribute, but it sets an empty optional to a default UserText. The
    // other readers throw, and the optional UUID stays empty.
    _WithRoot("<r><e language=\"fr\"/></r>", [](const xercesc::DOMElement* root) {
        const auto* empty = Utils::GetFirstChildElement(root, "e");
        UserText text{std::string("de"), "kept"};
        Utils::ParseUserTextElement(empty, text);
        EXPECT_EQ(text, (UserText{std::string("de"), "kept"}));
        std::optional<UserText> optional;
        Utils::ParseUserTextElement(empty, optional);
        EXPECT_EQ(optional, UserText());

        // Each call must throw InvalidOperationException with this exact message; returning
        // normally fails the test.
        const auto expectMissing = [](auto call) {
            try {
                call();
                ADD_FAILURE();
            } catch (const Orvane::CppUtils::InvalidOperationException& e) {
                EXPECT_STREQ(e.what(), "Element text doesn't exist");
            }
        };
        UriText uri;
        DateTime date;
        Uuid id;
        std::optional<Uuid> optionalId;
        expectMissing([&] { Utils::ParseUriTextElement(empty, uri); });
        expectMissing([&] { Utils::ParseDateTimeElement(empty, date); });
        expectMissing([&] { Utils::ParseUuidElement(empty, id); });
        expectMissing([&] { Utils::ParseUuidElement(empty, optionalId); });
        EXPECT_FALSE(optionalId);
    });
}

TEST(ElementUtilsTest, ReadersOnValues)
{
    // The URN form and the bare upper-case form give the same Uuid. The language and scope
    // attributes fill the first member of UserText and UriText, and the date keeps its own offset
    // when written back.
    _WithRoot("<r><a>urn:uuid:5407b210-4441-4e97-8b16-8bdc7c12da54</a><b>5407B210-4441-4E97-8B16-8BDC7C12DA54</b>"
              "<t language=\"en\">Title</t><k scope=\"s\">feature</k><d>2012-07-17T04:45:18+02:00</d></r>",
              [](const xercesc::DOMElement* root) {
                  Uuid a;
                  Uuid b;
                  Utils::ParseUuidElement(Utils::GetFirstChildElement(root, "a"), a);
                  Utils::ParseUuidElement(Utils::GetFirstChildElement(root, "b"), b);
                  EXPECT_EQ(a, b);
                  UserText title;
                  Utils::ParseUserTextElement(Utils::GetFirstChildElement(root, "t"), title);
                  EXPECT_EQ(title, (UserText{std::string("en"), "Title"}));
                  UriText kind;
                  Utils::ParseUriTextElement(Utils::GetFirstChildElement(root, "k"), kind);
                  EXPECT_EQ(kind, (UriText{std::string("s"), "feature"}));
                  DateTime date;
                  Utils::ParseDateTimeElement(Utils::GetFirstChildElement(root, "d"), date);
                  EXPECT_EQ(date.GetIso8601String(false), "2012-07-17T04:45:18+02:00");
              });
}

TEST(ElementUtilsTest, WritersSetTheAttributeOnlyWhenGiven)
{
    // A UserText with no language writes no attribute, while an empty language string still writes
    // language with an empty value. The root carries the given namespace as its default, and
    // children are indented by two spaces on new lines.
    XmlDocumentWriter writer("Root", "urn:test");
    Utils::AppendUserTextElement(writer.Root(), "None", UserText{std::nullopt, "a"});
    Utils::AppendUserTextElement(writer.Root(), "Empty", UserText{std::string(), "b"});
    Utils::AppendUriTextElement(writer.Root(), "Scoped", UriText{std::string("s"), "c"});
    std::ostringstream out;
    writer.Write(out);
    const std::string text = out.str();
    EXPECT_NE(text.find("<None>a</None>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Empty language=\"\">b</Empty>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Scoped scope=\"s\">c</Scoped>"), std::string::npos) << text;
    EXPECT_NE(text.find("<Root xmlns=\"urn:test\""), std::string::npos) << text;
    EXPECT_NE(text.find("\n  <None>"), std::string::npos) << text;
}

TEST(ElementUtilsTest, NumbersFromText)
{
    // ParseInt trims surrounding spaces and accepts a sign, but rejects empty text, letters, inner
    // spaces, decimals and a lone minus sign.
    EXPECT_EQ(Utils::ParseInt(" 42 "), 42);
    EXPECT_EQ(Utils::ParseInt("-7"), -7);
    for (const char* bad : {"", "x", "4 2", "1.5", "-"}) {
        EXPECT_THROW(Utils::ParseInt(bad), Orvane::CppUtils::InvalidOperationException) << bad;
    }
    // A number too large for the field is the library's own range error, never the standard library's.
    EXPECT_EQ(Utils::ParseInt("-2147483648"), INT32_MIN);
    for (const char* large : {"2147483648", "-2147483649", "99999999999999999999999"}) {
        EXPECT_THROW(Utils::ParseInt(large), Orvane::CppUtils::OutOfRangeException) << large;
    }
    // ParseUnsigned64 behaves differently: leading spaces are skipped and reading stops at the
    // first non-digit, so 12 is read from 12abc. One past the 64-bit maximum is the library's
    // range error, while a negative number throws std::invalid_argument.
    EXPECT_EQ(Utils::ParseUnsigned64("  12abc"), 12u);
    EXPECT_EQ(Utils::ParseUnsigned64("18446744073709551615"), 18446744073709551615ull);
    EXPECT_THROW(Utils::ParseUnsigned64("18446744073709551616"), Orvane::CppUtils::OutOfRangeException);
    EXPECT_THROW(Utils::ParseUnsigned64("-1"), std::invalid_argument);
    // ParseUnsigned32 accepts up to 4294967295 and treats 4294967296 as out of range.
    EXPECT_EQ(Utils::ParseUnsigned32("4294967295"), UINT32_MAX);
    EXPECT_THROW(Utils::ParseUnsigned32("4294967296"), Orvane::CppUtils::OutOfRangeException);
}

TEST(ElementUtilsTest, ThrowIfParserErrorNamesWhatWasCollected)
{
    // The parser's exception objects need the XML library, which no parse has started in this test.
    xercesc::XMLPlatformUtils::Initialize();
    const auto entry = [](const char16_t* message) {
        return xercesc::SAXParseException(message, u"", u"Doc", 3, 4);
    };
    Orvane::CppUtils::Xerces::ParserErrorHandler warningsOnly;
    warningsOnly.warning(entry(u"w"));
    // A handler holding only a warning does not make ThrowIfParserError throw.
    EXPECT_NO_THROW(ExceptionUtils::ThrowIfParserError(warningsOnly, "X"));

    Orvane::CppUtils::Xerces::ParserErrorHandler errors;
    errors.error(entry(u"e"));
    try {
        ExceptionUtils::ThrowIfParserError(errors, "X");
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        // Errors are listed after Errors:, each as source, line, column and message, with the name
        // X placed in the opening words.
        EXPECT_EQ(std::string(e.what()), "Parsing X failed. Errors: in Doc at line 3 column 4: e\n");
    }

    Orvane::CppUtils::Xerces::ParserErrorHandler fatal;
    fatal.fatalError(entry(u"f"));
    try {
        ExceptionUtils::ThrowIfParserError(fatal, "X");
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        // Fatal errors are labelled FatalErrors: instead.
        EXPECT_EQ(std::string(e.what()), "Parsing X failed. FatalErrors: in Doc at line 3 column 4: f\n");
    }
}
