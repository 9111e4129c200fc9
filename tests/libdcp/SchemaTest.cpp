// The shared parse routine: compiled schemas validate the fixtures, and nothing outside the program is read.
#include <LibDcp/EmbeddedSchemas.h>
#include <LibDcp/Exceptions.h>
#include <LibDcp/XmlDocumentParser.h>

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fstream>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::FileSystemUtils;
using Orvane::Test::SharedPath;

namespace {

// Supplies the labels and printf-style formats the parser puts into its messages; the tests match
// the resulting "Parsing Doc failed." and "An error occurred during Doc parsing : ..." texts.
const XmlDocumentParser::Texts TEXTS{"Doc", "Doc", "An error occurred during Doc parsing : %s",
                                     "A DOM error occurred during Doc parsing : %s"};

std::vector<std::uint8_t> _Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// An ASSERT in a void helper returns only from the helper but still records the failure; schema
// errors arrive as exceptions that the callers catch.
void _Validate(const std::vector<std::uint8_t>& bytes)
{
    XmlDocumentParser parser(bytes, TEXTS);
    ASSERT_NE(parser.ParseValidating(), nullptr);
}

} // namespace

// The example.com prefix shows that lookup ignores whatever comes before the schema's file name.
// Each embedded schema must match the shared copy byte for byte. The alternate ETM file name maps
// to the same entry as ETM-430-3-2008.xsd, and an unrelated name gives null.
TEST(SchemaTest, EveryPublishedSchemaIsCompiledInWithItsExactBytes)
{
    const char* names[] = {"xml.xsd", "xmldsig-core-schema.xsd", "xenc-schema.xsd", "AM-429-9-2007.xsd",
                           "PROTO-ASDCP-AM-20040311.xsd", "PKL-429-8-2007.xsd", "PROTO-ASDCP-PKL-20040311.xsd",
                           "CPL-429-7-2006.xsd", "PROTO-ASDCP-CPL-20040511.xsd",
                           "Main-Stereo-Picture-CPL-429-10-2008.xsd", "Main-Stereo-Picture-CPL.xsd",
                           "PROTO-ASDCP-CC-CPL-20070926.xsd", "TT-429-12-2008.xsd", "Dolby-AD-2012.xsd",
                           "ETM-430-3-2008.xsd", "KDM-430-1-2006.xsd", "KDM.xsd"};
    EXPECT_EQ(EmbeddedSchemas::All().size(), 17u);
    for (const char* name : names) {
        const EmbeddedSchemas::Schema* schema = EmbeddedSchemas::Find(std::string("http://example.com/a/") + name);
        ASSERT_NE(schema, nullptr) << name;
        const std::vector<std::uint8_t> expected = FileSystemUtils::ReadAllBytes(SharedPath(std::string("schemas/") + name));
        EXPECT_EQ(std::vector<std::uint8_t>(schema->data, schema->data + schema->length), expected) << name;
    }
    EXPECT_EQ(EmbeddedSchemas::Find("./SMPTE-430-3-2008-ETM.xsd"), EmbeddedSchemas::Find("ETM-430-3-2008.xsd"));
    EXPECT_EQ(EmbeddedSchemas::Find("/etc/passwd"), nullptr);
}

// Covers the asset map, PKL, CPL and KDM documents in both standards; _Validate fails on a null
// document, and any schema error throws.
TEST(SchemaTest, FixtureDocumentsValidate)
{
    const char* files[] = {
        "fixtures/dcp/smpte-plain/ASSETMAP.xml",
        "fixtures/dcp/smpte-plain/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml",
        "fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml",
        "fixtures/dcp/interop-signed/ASSETMAP",
        "fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml",
        "fixtures/dcp/interop-signed/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml",
        "fixtures/dcp/smpte-encrypted/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml",
        "fixtures/kdm/smpte-kdm-2.xml",
    };
    for (const char* file : files) {
        SCOPED_TRACE(file);
        _Validate(FileSystemUtils::ReadAllBytes(SharedPath(file)));
    }
}

// An Id that is not a urn:uuid breaks the asset map schema. The message starts with the document
// label and gives the line of the error.
TEST(SchemaTest, SchemaViolationNamesTheErrors)
{
    const std::string text =
        "<AssetMap xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\"><Id>not-an-id</Id></AssetMap>";
    try {
        _Validate(_Bytes(text));
        FAIL() << "no exception";
    } catch (const SchemaValidationFailureException& e) {
        const std::string message = e.what();
        EXPECT_EQ(message.rfind("Parsing Doc failed. ", 0), 0u) << message;
        EXPECT_NE(message.find("in Doc at line 1"), std::string::npos) << message;
    }
}

// The schemaLocation hint is not used as a source of grammar, so a root in an unknown namespace is
// a validation failure even with a schema address supplied.
TEST(SchemaTest, UnknownRootNamespaceIsRejectedEvenWithASchemaLocationHint)
{
    const std::string text =
        "<Evil xmlns=\"urn:evil\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"urn:evil http://127.0.0.1:1/evil.xsd\"/>";
    EXPECT_THROW(_Validate(_Bytes(text)), SchemaValidationFailureException);
}

// On the validating path, both garbage text and zero bytes are reported as schema-validation
// failures.
TEST(SchemaTest, NotXmlFailsAsSchemaValidationFailure)
{
    EXPECT_THROW(_Validate(_Bytes("this is not XML")), SchemaValidationFailureException);
    EXPECT_THROW(_Validate(_Bytes("")), SchemaValidationFailureException);
}

// The DOCTYPE declares an external entity that points at a real file. Both failure kinds refuse
// the declaration itself with the same message, so the entity is never expanded. FailureKind
// changes only the thrown type: XmlParsingFailureException for XmlParsing and some other
// OrvaneException for Orvane.
TEST(SchemaTest, DoctypeAndExternalEntitiesAreRefused)
{
    Orvane::Test::TempDir dir;
    std::ofstream(dir / "secret.txt") << "SECRET";
    const std::string text = "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt") +
                             "\">]><a>&x;</a>";
    for (auto kind : {XmlDocumentParser::FailureKind::Orvane, XmlDocumentParser::FailureKind::XmlParsing}) {
        const std::vector<std::uint8_t> bytes = _Bytes(text);
        XmlDocumentParser parser(bytes, TEXTS);
        try {
            parser.ParseWellFormed(kind);
            FAIL() << "no exception";
        } catch (const Orvane::CppUtils::OrvaneException& e) {
            EXPECT_STREQ(e.what(), "An error occurred during Doc parsing : document type declarations are not allowed");
            EXPECT_EQ(kind == XmlDocumentParser::FailureKind::XmlParsing,
                      dynamic_cast<const XmlParsingFailureException*>(&e) != nullptr);
        }
    }
}

// Parsing the same bytes twice checks that the grammars kept from the first validation also serve
// the second.
TEST(SchemaTest, ASecondParseUsesTheCompiledGrammars)
{
    const std::vector<std::uint8_t> bytes = FileSystemUtils::ReadAllBytes(SharedPath("fixtures/dcp/smpte-plain/ASSETMAP.xml"));
    _Validate(bytes);
    _Validate(bytes);
}

// The refusal depends on real markup, not on the substring: "<!DOCTYPE" inside comments and inside
// a CDATA section is accepted.
TEST(SchemaTest, DoctypeTextInsideTheDocumentIsNoDeclaration)
{
    const std::string text = "<?xml version=\"1.0\"?><!-- <!DOCTYPE --><VolumeIndex><Index><![CDATA[<!DOCTYPE x>]]></Index><!-- <!DOCTYPE y> --></VolumeIndex>";
    const std::vector<std::uint8_t> bytes = _Bytes(text);
    XmlDocumentParser parser(bytes, TEXTS);
    EXPECT_NE(parser.ParseWellFormed(XmlDocumentParser::FailureKind::XmlParsing), nullptr);

    // After a comment in the prolog it is still a declaration.
    const std::vector<std::uint8_t> declared = _Bytes("<!-- c --><!DOCTYPE a><a/>");
    XmlDocumentParser refusing(declared, TEXTS);
    EXPECT_THROW(refusing.ParseWellFormed(XmlDocumentParser::FailureKind::XmlParsing), XmlParsingFailureException);
}

namespace {

// The plain SMPTE CPL with `levels` nested elements of another namespace in its reel's AssetList, where the
// schema lets anything of another namespace stand: the deepest element is at depth 4 + levels.
std::vector<std::uint8_t> _CplWithNesting(int levels)
{
    // Opens `levels` elements, declaring the namespace only on the outermost, then closes them all
    // so the fragment is balanced. For example, levels 2 gives <x:a
    // xmlns:x="urn:x"><x:a></x:a></x:a>.
    std::string nesting = "<x:a xmlns:x=\"urn:x\">";
    for (int i = 1; i < levels; ++i) {
        nesting += "<x:a>";
    }
    for (int i = 0; i < levels; ++i) {
        nesting += "</x:a>";
    }
    std::string text = FileSystemUtils::ReadAllText(SharedPath("fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"));
    // If the marker were missing, EXPECT_NE would let the test go on, and insert at npos would
    // then throw std::out_of_range.
    const std::size_t at = text.find("</AssetList>");
    EXPECT_NE(at, std::string::npos);
    text.insert(at, nesting);
    return _Bytes(text);
}

// The ASCII text in a wider encoding: each character as `width` bytes, big- or little-endian, after an
// optional byte order mark.
std::vector<std::uint8_t> _Widened(const std::string& text, int width, bool bigEndian, bool byteOrderMark)
{
    std::vector<std::uint8_t> bytes;
    auto put = [&](std::uint32_t c) {
        for (int i = 0; i < width; ++i) {
            // Big-endian puts the high byte first. With width 2, '<' (0x3C) becomes 00 3C
            // big-endian and 3C 00 little-endian, and the mark 0xFEFF becomes FE FF or FF FE.
            const int shift = bigEndian ? 8 * (width - 1 - i) : 8 * i;
            bytes.push_back(static_cast<std::uint8_t>((c >> shift) & 0xFF));
        }
    };
    if (byteOrderMark) {
        put(0xFEFF);
    }
    for (char c : text) {
        // Converting through uint8_t keeps bytes above 0x7F from sign-extending where char is
        // signed; the callers pass only ASCII.
        put(static_cast<std::uint8_t>(c));
    }
    return bytes;
}

} // namespace

// Uses the parser's own limit. Adding limit - 4 levels puts the deepest element exactly at the
// limit, which must parse; limit - 3 is one level too deep. 200000 checks that a depth far past
// the limit is refused with the same message.
TEST(SchemaTest, ElementsNestedBeyondTheLimitAreRefusedInEveryPass)
{
    const int limit = XmlDocumentParser::MAX_ELEMENT_DEPTH;
    ASSERT_GE(limit, 256); // far above any real document
    const std::vector<std::uint8_t> deepest = _CplWithNesting(limit - 4);
    for (const int levels : {limit - 3, 200000}) {
        SCOPED_TRACE(levels);
        const std::vector<std::uint8_t> tooDeep = _CplWithNesting(levels);
        // Passes 0 and 1 are the well-formedness parse with each failure kind, and pass 2 is the
        // validating parse. All three must accept the deepest allowed document and refuse the
        // deeper one as a schema-validation failure with a fatal error.
        for (const int pass : {0, 1, 2}) {
            SCOPED_TRACE(pass);
            auto parse = [pass](XmlDocumentParser& parser) {
                if (pass == 2) {
                    return parser.ParseValidating();
                }
                return parser.ParseWellFormed(pass == 0 ? XmlDocumentParser::FailureKind::Orvane
                                                        : XmlDocumentParser::FailureKind::XmlParsing);
            };
            {
                XmlDocumentParser parser(deepest, TEXTS);
                EXPECT_NE(parse(parser), nullptr);
            }
            XmlDocumentParser parser(tooDeep, TEXTS);
            try {
                parse(parser);
                ADD_FAILURE() << "accepted";
            } catch (const SchemaValidationFailureException& e) {
                const std::string message = e.what();
                EXPECT_EQ(message.rfind("Parsing Doc failed. FatalErrors: in Doc at line ", 0), 0u) << message;
                EXPECT_NE(message.find("elements nested deeper than " + std::to_string(limit) + " levels"), std::string::npos)
                    << message;
            }
        }
    }
}

// The same declaration appears in several encodings, with and without a byte order mark, and once
// after a comment. The check must therefore find the DOCTYPE in decoded characters, not only in
// UTF-8 bytes.
TEST(SchemaTest, DoctypeIsRefusedInEveryEncodingBeforeItsEntitiesAreRead)
{
    // What follows the declaration is not even well-formed: a parser that read on would report that instead.
    const std::string body = "<!DOCTYPE a [<!ENTITY x \"xxxxxxxx\">]><a>&x;&x;&x;</b>";
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"UTF-8", _Bytes("<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body)},
        {"UTF-8 with byte order mark", _Bytes("\xEF\xBB\xBF<?xml version=\"1.0\"?>" + body)},
        {"UTF-16LE with byte order mark", _Widened("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, 2, false, true)},
        {"UTF-16BE with byte order mark", _Widened("<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body, 2, true, true)},
        {"UTF-16LE", _Widened("<?xml version=\"1.0\" encoding=\"UTF-16LE\"?>" + body, 2, false, false)},
        {"UTF-16BE after a comment", _Widened("<?xml version=\"1.0\" encoding=\"UTF-16BE\"?><!-- c -->" + body, 2, true, false)},
        {"UCS-4BE", _Widened("<?xml version=\"1.0\" encoding=\"UCS-4\"?>" + body, 4, true, false)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (auto kind : {XmlDocumentParser::FailureKind::Orvane, XmlDocumentParser::FailureKind::XmlParsing}) {
            XmlDocumentParser parser(c.bytes, TEXTS);
            try {
                parser.ParseWellFormed(kind);
                ADD_FAILURE() << "accepted";
            } catch (const Orvane::CppUtils::OrvaneException& e) {
                EXPECT_STREQ(e.what(), "An error occurred during Doc parsing : document type declarations are not allowed");
            }
        }
        // The validating parse refuses the same input, but always as XmlParsingFailureException.
        XmlDocumentParser parser(c.bytes, TEXTS);
        EXPECT_THROW(parser.ParseValidating(), XmlParsingFailureException);
    }
}
