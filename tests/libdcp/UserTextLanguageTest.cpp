// The language of a user text travels in "language" (SMPTE) or "xml:lang" (Interop): a PKL or ASSETMAP
// saved with languages set validates against its own schema and reads back with them.
#include <LibDcp/AssetMap.h>
#include <LibDcp/Pkl.h>

#include "support/XmlOracle.h"

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Orvane::LibDcp;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace {

const char* const SMPTE_PKL = "fixtures/dcp/smpte-plain/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
const char* const INTEROP_PKL = "fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml";
const char* const SMPTE_ASSETMAP = "fixtures/dcp/smpte-plain/ASSETMAP.xml";
const char* const INTEROP_ASSETMAP = "fixtures/dcp/interop-signed/ASSETMAP";

struct Case {
    const char* fixture;
    DcpStandard standard;
    const char* schema;
    const char* attribute; // as written before the value
    const char* otherAttribute; // the other form's, which must not appear
};

const Case CASES[] = {
    {SMPTE_PKL, DcpStandard::Smpte, "PKL-429-8-2007.xsd", " language=\"", "xml:lang"},
    {INTEROP_PKL, DcpStandard::Interop, "PROTO-ASDCP-PKL-20040311.xsd", " xml:lang=\"", " language="},
    {SMPTE_ASSETMAP, DcpStandard::Smpte, "AM-429-9-2007.xsd", " language=\"", "xml:lang"},
    {INTEROP_ASSETMAP, DcpStandard::Interop, "PROTO-ASDCP-AM-20040311.xsd", " xml:lang=\"", " language="},
};

UserText _Text(const char* text, const char* language)
{
    UserText value;
    value.text = text;
    value.language = language;
    return value;
}

// The attribute names and the schema of a saved document.
void _Check(const Case& c, const std::string& path)
{
    std::string output;
    EXPECT_TRUE(Orvane::Test::XmllintValidates(path, c.schema, &output)) << output;
    const std::string text = Orvane::CppUtils::FileSystemUtils::ReadAllText(path);
    EXPECT_NE(text.find(std::string(c.attribute) + "fr\""), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.attribute) + "de\""), std::string::npos) << text;
    EXPECT_EQ(text.find(c.otherAttribute), std::string::npos) << text;
}

bool _IsPkl(const Case& c)
{
    return std::string(c.fixture).find("pkl_") != std::string::npos;
}

// Sets languages on the document's user texts, saves, checks and reads them back (PKL and ASSETMAP share
// these members).
template <typename Document>
void _RoundTrip(const Case& c)
{
    Document document;
    document.Load(SharedPath(c.fixture));
    ASSERT_EQ(document.standard, c.standard);
    document.annotationText = _Text("Titel", "de");
    document.issuer = _Text("Emetteur", "fr");
    document.creator = _Text("Creator", "en");
    document.assets[0].annotationText = _Text("Bild", "de");
    TempDir dir;
    const std::string path = dir / "document.xml";
    document.Save(path);
    _Check(c, path);

    Document again;
    again.Load(path);
    EXPECT_EQ(again.annotationText, document.annotationText);
    EXPECT_EQ(again.issuer, document.issuer);
    EXPECT_EQ(again.creator, document.creator);
    EXPECT_EQ(again.assets[0].annotationText, document.assets[0].annotationText);
}

} // namespace

TEST(UserTextLanguageTest, LanguagesSaveInTheStandardsAttributeAndReadBack)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.fixture);
        if (_IsPkl(c)) {
            _RoundTrip<Pkl>(c);
        } else {
            _RoundTrip<AssetMap>(c);
        }
    }
}

TEST(UserTextLanguageTest, InteropOriginalFileNameIsWrittenWithoutLanguage)
{
    // A plain string in the Interop schema; SMPTE keeps the language.
    for (const Case& c : {CASES[0], CASES[1]}) {
        SCOPED_TRACE(c.fixture);
        Pkl pkl;
        pkl.Load(SharedPath(c.fixture));
        pkl.assets[0].originalFileName = _Text("picture.mxf", "fr");
        TempDir dir;
        const std::string path = dir / "pkl.xml";
        pkl.Save(path);
        std::string output;
        EXPECT_TRUE(Orvane::Test::XmllintValidates(path, c.schema, &output)) << output;

        Pkl again;
        again.Load(path);
        ASSERT_TRUE(again.assets[0].originalFileName);
        EXPECT_EQ(again.assets[0].originalFileName->text, "picture.mxf");
        EXPECT_EQ(again.assets[0].originalFileName->language,
                  c.standard == DcpStandard::Smpte ? std::optional<std::string>("fr") : std::nullopt);
    }
}
