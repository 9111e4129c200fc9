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

const XmlDocumentParser::Texts TEXTS{"Doc", "Doc", "An error occurred during Doc parsing : %s",
                                     "A DOM error occurred during Doc parsing : %s"};

std::vector<std::uint8_t> _Bytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

void _Validate(const std::vector<std::uint8_t>& bytes)
{
    XmlDocumentParser parser(bytes, TEXTS);
    ASSERT_NE(parser.ParseValidating(), nullptr);
}

} // namespace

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

TEST(SchemaTest, UnknownRootNamespaceIsRejectedEvenWithASchemaLocationHint)
{
    const std::string text =
        "<Evil xmlns=\"urn:evil\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"urn:evil http://127.0.0.1:1/evil.xsd\"/>";
    EXPECT_THROW(_Validate(_Bytes(text)), SchemaValidationFailureException);
}

TEST(SchemaTest, NotXmlFailsAsSchemaValidationFailure)
{
    EXPECT_THROW(_Validate(_Bytes("this is not XML")), SchemaValidationFailureException);
    EXPECT_THROW(_Validate(_Bytes("")), SchemaValidationFailureException);
}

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

TEST(SchemaTest, ASecondParseUsesTheCompiledGrammars)
{
    const std::vector<std::uint8_t> bytes = FileSystemUtils::ReadAllBytes(SharedPath("fixtures/dcp/smpte-plain/ASSETMAP.xml"));
    _Validate(bytes);
    _Validate(bytes);
}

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
