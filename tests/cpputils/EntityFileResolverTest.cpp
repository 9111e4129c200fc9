/*
 * Tests a resolver that hands Xerces registered schema or DTD content, or registered files,
 * matched by the last path segment of a system id. ReadSource turns a resolved InputSource into
 * the text the parser would read. Parse runs a real XercesDOMParser over an in-memory document,
 * with or without the resolver attached. The tests cover direct lookups, refusal of duplicate
 * names and null ids, and absolute and relative file registrations. They also check that names
 * never registered (bare, file, http or empty ids) give a source that cannot be opened. The last
 * test shows each document reaches its file without the resolver, then fails to with it.
 */
#include <CppUtils/OrvaneException.h>
#include <CppUtils/Xerces/DomNodeUtils.h>
#include <CppUtils/Xerces/EntityFileResolver.h>
#include <CppUtils/Xerces/ParserErrorHandler.h>

#include "TestPaths.h"
#include "ThrownMessage.h"
#include "support/XercesTestSupport.h"

#include <gtest/gtest.h>
#include <xercesc/util/BinInputStream.hpp>

#include <cstring>
#include <fstream>

using namespace Orvane::CppUtils;
using namespace Orvane::CppUtils::Xerces;
using namespace Orvane::Test;

namespace {

// Smallest schema declaring a string element r; getting it back unchanged shows the resolver
// served exactly the registered bytes.
const char* const SCHEMA = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                           "<xs:element name=\"r\" type=\"xs:string\"/></xs:schema>";

// Reinterprets a C string as the byte pointer AddFileContent takes; the length is passed
// separately, so no terminator is registered.
const unsigned char* Bytes(const char* text)
{
    return reinterpret_cast<const unsigned char*>(text);
}

// What the parser would read from a source the resolver hands out; "<no stream>" when it cannot open.
std::string ReadSource(xercesc::InputSource* source)
{
    // The resolver's source is owned here and freed on every return path, the null case included.
    std::unique_ptr<xercesc::InputSource> owner(source);
    if (!source)
        return "<null>";
    // An unregistered name gives a source whose stream is null, reported as "<no stream>" instead
    // of content.
    std::unique_ptr<xercesc::BinInputStream> stream(source->makeStream());
    if (!stream)
        return "<no stream>";
    std::string content;
    XMLByte buffer[256];
    // Reads 256-byte chunks until readBytes returns 0; a 300-byte source takes one read of 256 and
    // one of 44.
    for (XMLSize_t read; (read = stream->readBytes(buffer, sizeof(buffer))) > 0;)
        content.append(reinterpret_cast<const char*>(buffer), read);
    return content;
}

std::string Resolve(EntityFileResolver& resolver, const char* systemId)
{
    // The public id is nullptr, so every lookup in these tests rests on the system id alone.
    return ReadSource(resolver.resolveEntity(nullptr, XmlStr(systemId).get()));
}

// Root element text and the collected error messages of one parse; both stay empty when nothing is
// read or reported.
struct ParseResult {
    std::string text;
    std::string errors;
};

// Parses with or without the resolver; DTDs, entities and schemas as Xerces does by default.
ParseResult Parse(const std::string& xml, EntityFileResolver* resolver, bool validate = false)
{
    ParserErrorHandler handler;
    xercesc::XercesDOMParser parser;
    parser.setDoNamespaces(true);
    if (validate) {
        // Schema processing and always-validation are switched on only when asked, which is what
        // makes the schema case report a missing declaration.
        parser.setDoSchema(true);
        parser.setValidationScheme(xercesc::XercesDOMParser::Val_Always);
    }
    // With reference nodes off, an expanded entity's text sits directly in the element, so &x;
    // shows up in GetElementTextUtf8 as the file's content.
    parser.setCreateEntityReferenceNodes(false);
    parser.setErrorHandler(&handler);
    if (resolver)
        parser.setEntityResolver(resolver);
    xercesc::MemBufInputSource source(reinterpret_cast<const XMLByte*>(xml.data()), xml.size(), "doc.xml");
    parser.parse(source);
    ParseResult result;
    // Non-fatal and fatal messages are joined so one find covers both kinds.
    result.errors = handler.GetErrors() + handler.GetFatalErrors();
    // A fatal error can leave no document or no root element; text then stays empty.
    if (const xercesc::DOMDocument* document = parser.getDocument()) {
        if (document->getDocumentElement())
            result.text = DomNodeUtils::GetElementTextUtf8(document->getDocumentElement());
    }
    return result;
}

} // namespace

TEST(EntityFileResolverTest, ServesRegisteredContentByLastPathSegment)
{
    EntityFileResolver resolver;
    EXPECT_TRUE(resolver.IsEmpty());
    resolver.AddFileContent("r.xsd", Bytes(SCHEMA), std::strlen(SCHEMA));
    EXPECT_FALSE(resolver.IsEmpty());

    // One file name reached as a bare name, an http URL, a relative path and a file URL; only the
    // last segment decides the match.
    for (const char* id : {"r.xsd", "http://www.smpte-ra.org/schemas/429-7/2006/r.xsd", "../../schemas/r.xsd",
                           "file:///opt/app/r.xsd"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(SCHEMA, Resolve(resolver, id));
    }
    // The source keeps the full system id it was asked for, not the registered short name.
    std::unique_ptr<xercesc::InputSource> source(resolver.resolveEntity(nullptr, u"http://x.invalid/a/r.xsd"));
    EXPECT_EQ("http://x.invalid/a/r.xsd", ToUtf8(source->getSystemId()));
}

TEST(EntityFileResolverTest, RefusesDuplicateNames)
{
    EntityFileResolver resolver;
    resolver.AddFileContent("a.xsd", Bytes("first"), 5);
    // The path need not exist when registered; nothing here opens it.
    resolver.AddFilePath("b.xsd", "/nonexistent/b.xsd");
    const std::string message = "content already exists for the given file";
    // Content and path registrations share one name table, so each kind collides with the other;
    // the first registration stays in force, as the last check shows.
    EXPECT_EQ(message, ThrownMessage<AlreadyExistsException>([&] { resolver.AddFileContent("a.xsd", Bytes("second"), 6); }));
    EXPECT_EQ(message, ThrownMessage<AlreadyExistsException>([&] { resolver.AddFilePath("a.xsd", "/tmp/a.xsd"); }));
    EXPECT_EQ(message, ThrownMessage<AlreadyExistsException>([&] { resolver.AddFileContent("b.xsd", Bytes("second"), 6); }));
    EXPECT_EQ(message, ThrownMessage<AlreadyExistsException>([&] { resolver.AddFilePath("b.xsd", "/tmp/b.xsd"); }));
    EXPECT_EQ("first", Resolve(resolver, "a.xsd"));
}

TEST(EntityFileResolverTest, NullSystemIdIsRefused)
{
    EntityFileResolver resolver;
    try {
        // A public id alone is not enough: a null system id throws instead of returning a source.
        resolver.resolveEntity(u"-//public", nullptr);
        FAIL() << "no exception";
    } catch (const InvalidParameterException& exception) {
        EXPECT_STREQ("systemId is nullptr", exception.what());
    }
}

TEST(EntityFileResolverTest, ServesRegisteredFiles)
{
    TempDir dir;
    std::ofstream(dir / "on-disk.xsd") << SCHEMA;
    // The folder given to the constructor is the base for relative registered paths, as
    // relative.xsd shows.
    EntityFileResolver resolver(dir.Path());
    resolver.AddFilePath("absolute.xsd", (dir / "on-disk.xsd").c_str());
    resolver.AddFilePath("relative.xsd", "on-disk.xsd");
    // The absolute path is used as given, looked up here through an http id whose last segment
    // matches.
    EXPECT_EQ(SCHEMA, Resolve(resolver, "http://example.invalid/absolute.xsd"));
    EXPECT_EQ(SCHEMA, Resolve(resolver, "relative.xsd"));
}

TEST(EntityFileResolverTest, EmptyContentIsContentNotAPath)
{
    EntityFileResolver resolver;
    // Zero-length content is kept as content and served as an empty stream, not taken for a
    // missing entry or a path.
    resolver.AddFileContent("empty.dtd", Bytes(""), 0);
    EXPECT_EQ("", Resolve(resolver, "empty.dtd"));
}

TEST(EntityFileResolverTest, UnregisteredNamesCannotBeOpened)
{
    TempDir dir;
    // secret.txt sits in the resolver's base folder but is never registered, so each id naming it
    // must fail to open.
    std::ofstream(dir / "secret.txt") << "LEAKED";
    EntityFileResolver resolver(dir.Path());
    resolver.AddFileContent("r.xsd", Bytes(SCHEMA), std::strlen(SCHEMA));
    for (const std::string& id : {std::string("secret.txt"), "file://" + (dir / "secret.txt"),
                                 std::string("http://127.0.0.1:9/secret.txt"), std::string("")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ("<no stream>", Resolve(resolver, id.c_str()));
    }
}

TEST(EntityFileResolverTest, DocumentsCannotPullInFiles)
{
    TempDir dir;
    std::ofstream(dir / "secret.txt") << "LEAKED";
    std::ofstream(dir / "secret.dtd") << "<!ENTITY secret \"LEAKED\">";
    std::ofstream(dir / "strict.xsd") << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                                         "<xs:element name=\"r\" type=\"xs:string\"/></xs:schema>";

    // The three documents reach the files by absolute file URL: an external entity, an external
    // DTD subset and a schema location.
    const std::string externalEntity = "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + (dir / "secret.txt") +
                                       "\">]><r>&x;</r>";
    const std::string externalDtd = "<!DOCTYPE r SYSTEM \"file://" + (dir / "secret.dtd") + "\"><r>&secret;</r>";
    const std::string externalSchema = "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                       "xsi:noNamespaceSchemaLocation=\"file://" + (dir / "strict.xsd") + "\">v</r>";

    // Without the resolver Xerces reads them: the documents really point at the files. (Xerces' own
    // loading of an external DTD leaks, so that case is only checked through the resolver's error.)
    EXPECT_EQ("LEAKED", Parse(externalEntity, nullptr).text);
    // No errors under validation means the schema at the file URL was loaded and declared r.
    EXPECT_EQ("", Parse(externalSchema, nullptr, true).errors);

    EntityFileResolver resolver(dir.Path());
    // Only other.xsd is registered, so none of the three file URLs ends in a registered name.
    resolver.AddFileContent("other.xsd", Bytes(SCHEMA), std::strlen(SCHEMA));
    const ParseResult entity = Parse(externalEntity, &resolver);
    EXPECT_EQ("", entity.text);
    // The parser's "unable to open" message shows the refusal came from an unopenable source, not
    // from a parse of other content.
    EXPECT_NE(std::string::npos, entity.errors.find("unable to open external entity 'file://")) << entity.errors;
    const ParseResult dtd = Parse(externalDtd, &resolver);
    EXPECT_EQ("", dtd.text);
    EXPECT_NE(std::string::npos, dtd.errors.find("unable to open DTD document 'file://")) << dtd.errors;
    // The schema is not loaded, so the root element has no declaration.
    const ParseResult schema = Parse(externalSchema, &resolver, true);
    EXPECT_NE(std::string::npos, schema.errors.find("no declaration found for element 'r'")) << schema.errors;
}
