/*
 * Tests ParserErrorHandler, which collects Xerces warnings, errors and fatal errors as text
 * entries of the form "in <system id> at line L column C: message" ending in a line feed. Parse
 * builds a validating DOM parser whose EntityFileResolver serves SCHEMA from memory, and then runs
 * it over a string. Lines splits collected text back into entries, and MakeException builds
 * entries directly to pin down the layout. With SetThrowOnFirstError the handler throws
 * ParsingFailedException on an error or fatal error, and HasAnyError ignores warnings.
 */
#include <CppUtils/Xerces/EntityFileResolver.h>
#include <CppUtils/Xerces/ParserErrorHandler.h>
#include <CppUtils/Xerces/ParsingFailedException.h>

#include "support/XercesTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/sax/SAXParseException.hpp>

#include <cstring>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::Xerces;
using namespace Orvane::Test;

namespace {

// The root r holds any number of n elements typed xs:int, so a non-numeric n is a validity error,
// not a fatal one.
const char* const SCHEMA =
    "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
    "<xs:element name=\"r\"><xs:complexType><xs:sequence>"
    "<xs:element name=\"n\" type=\"xs:int\" maxOccurs=\"unbounded\"/>"
    "</xs:sequence></xs:complexType></xs:element></xs:schema>";

std::string Document(const std::string& body)
{
    return "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
           " xsi:noNamespaceSchemaLocation=\"http://example.invalid/schemas/r.xsd\">" +
           body + "</r>";
}

// Parses with schema validation against SCHEMA, served from memory.
void Parse(const std::string& text, ParserErrorHandler& handler)
{
    // The resolver is a local that lives until parse returns, because the parser keeps only its
    // address.
    EntityFileResolver resolver;
    resolver.AddFileContent("r.xsd", reinterpret_cast<const unsigned char*>(SCHEMA), std::strlen(SCHEMA));
    xercesc::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    parser.setDoSchema(true);
    // Val_Always validates every document against the grammar, so type errors reach the handler.
    parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    parser.setEntityResolver(&resolver);
    parser.setErrorHandler(&handler);
    // doc.xml is the system id that appears after "in" in each entry.
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(text.data()), text.size(), "doc.xml");
    parser.parse(source);
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on each line feed and drops the last one. For example "a\nb\n" gives {"a","b"} and
    // ends with start 4, equal to the size, and empty text gives no lines.
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // Text that does not end in a line feed fails here, because every entry must end with one.
    EXPECT_EQ(start, text.size()) << "every entry ends with a line feed";
    return lines;
}

xercesc::SAXParseException MakeException(const char* message, const char* systemId, XMLFileLoc line, XMLFileLoc column)
{
    // A null argument stays null so entries without a message or system id can be built. Each
    // XmlStr temporary lives until the end of the full expression, which covers the constructor
    // call.
    return xercesc::SAXParseException(message ? XmlStr(message).get() : nullptr, nullptr,
                                      systemId ? XmlStr(systemId).get() : nullptr, line, column);
}

} // namespace

TEST(ParserErrorHandlerTest, CollectsEverySchemaError)
{
    ParserErrorHandler handler;
    // "one" and "three" fail xs:int and "2" passes, so exactly two entries are expected.
    Parse(Document("<n>one</n><n>2</n><n>three</n>"), handler);
    EXPECT_TRUE(handler.HasAnyError());
    EXPECT_EQ("", handler.GetFatalErrors());
    const std::vector<std::string> lines = Lines(handler.GetErrors());
    ASSERT_EQ(2u, lines.size()) << handler.GetErrors();
    // rfind with position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(0u, lines[0].rfind("in doc.xml at line 2 column ", 0)) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find(": ")) << lines[0];
    EXPECT_NE(std::string::npos, lines[0].find("'one'")) << lines[0];
    EXPECT_NE(std::string::npos, lines[1].find("'three'")) << lines[1];
}

TEST(ParserErrorHandlerTest, ValidDocumentLeavesNothing)
{
    ParserErrorHandler handler;
    Parse(Document("<n>1</n>"), handler);
    EXPECT_FALSE(handler.HasAnyError());
    EXPECT_EQ("", handler.GetErrors() + handler.GetFatalErrors() + handler.GetWarnings());
}

TEST(ParserErrorHandlerTest, FirstErrorThrowsWithThatEntry)
{
    ParserErrorHandler handler;
    handler.SetThrowOnFirstError(true);
    try {
        Parse(Document("<n>one</n><n>three</n>"), handler);
        FAIL() << "no exception";
    } catch (const ParsingFailedException& exception) {
        const std::vector<std::string> lines = Lines(handler.GetErrors());
        ASSERT_EQ(1u, lines.size());
        // The message is "Parsing failed: " followed by the entries collected so far, here only
        // the first, including its line feed.
        EXPECT_EQ("Parsing failed: " + lines[0] + "\n", exception.what());
    }
}

TEST(ParserErrorHandlerTest, MalformedXmlIsAFatalError)
{
    // Each input is malformed in a different way, and one of them is empty.
    for (const char* text : {"<r><a></r>", "", "<r>&undefined;</r>", "\xff\xfe<r/>", "<r attr=1/>"}) {
        SCOPED_TRACE(text);
        ParserErrorHandler handler;
        Parse(text, handler);
        EXPECT_TRUE(handler.HasAnyError());
        EXPECT_FALSE(Lines(handler.GetFatalErrors()).empty());

        ParserErrorHandler throwing;
        throwing.SetThrowOnFirstError(true);
        EXPECT_THROW(Parse(text, throwing), ParsingFailedException);
        // Stopped at the first entry, whether a validity error or a well-formedness error.
        EXPECT_EQ(1u, Lines(throwing.GetErrors() + throwing.GetFatalErrors()).size());
    }
}

TEST(ParserErrorHandlerTest, EntryLayout)
{
    ParserErrorHandler handler;
    // The full layout is "in", the system id, "at line L column C", then ": " and the message.
    handler.warning(MakeException("minor", "file:///a/b.xml", 3, 7));
    handler.warning(MakeException(nullptr, "b.xml", 4, 1));
    // Without a system id the "in ..." part is dropped, and without a message the ": ..." part is
    // dropped.
    handler.warning(MakeException("no place", nullptr, 0, 0));
    EXPECT_EQ("in file:///a/b.xml at line 3 column 7: minor\n"
              "in b.xml at line 4 column 1\n"
              "at line 0 column 0: no place\n",
              handler.GetWarnings());
    // Warnings alone are no error.
    EXPECT_FALSE(handler.HasAnyError());

    // A non-ASCII UTF-8 message must come back byte for byte.
    handler.error(MakeException("Gr\xC3\xBC\xC3\x9F" "e", nullptr, 1, 2));
    EXPECT_EQ("at line 1 column 2: Gr\xC3\xBC\xC3\x9F" "e\n", handler.GetErrors());
    EXPECT_TRUE(handler.HasAnyError());

    // resetErrors clears warnings as well as errors and fatal errors.
    handler.resetErrors();
    EXPECT_EQ("", handler.GetWarnings() + handler.GetErrors() + handler.GetFatalErrors());
    EXPECT_FALSE(handler.HasAnyError());
    handler.fatalError(MakeException("again", nullptr, 9, 9));
    EXPECT_EQ("at line 9 column 9: again\n", handler.GetFatalErrors());
}

// Throwing is switched on only after an error and a fatal error exist. Each exception then lists
// every entry of its own kind, the earlier ones included, and none of the other kind.
TEST(ParserErrorHandlerTest, ThrowingCollectsAllEntriesOfThatKind)
{
    ParserErrorHandler handler;
    handler.error(MakeException("first", nullptr, 1, 1));
    handler.fatalError(MakeException("fatal", nullptr, 1, 2));
    handler.SetThrowOnFirstError(true);
    try {
        handler.error(MakeException("second", nullptr, 2, 1));
        FAIL() << "no exception";
    } catch (const ParsingFailedException& exception) {
        EXPECT_STREQ("Parsing failed: at line 1 column 1: first\nat line 2 column 1: second\n", exception.what());
    }
    try {
        handler.fatalError(MakeException("fatal again", nullptr, 3, 1));
        FAIL() << "no exception";
    } catch (const ParsingFailedException& exception) {
        EXPECT_STREQ("Parsing failed: at line 1 column 2: fatal\nat line 3 column 1: fatal again\n", exception.what());
    }
    // Warnings do not throw even while throwing is on.
    EXPECT_NO_THROW(handler.warning(MakeException("only a warning", nullptr, 4, 1)));
}
