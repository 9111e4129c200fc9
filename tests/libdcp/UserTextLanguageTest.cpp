// The language of a user text travels in "language" (SMPTE) or "xml:lang" (Interop): a PKL or ASSETMAP
// saved with languages set validates against its own schema and reads back with them.
#include <LibDcp/AssetMap.h>
#include <LibDcp/Pkl.h>

#include "support/XmlOracle.h"

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <functional>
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

// Saves, checks the attribute name and the schema, and returns the saved file's path.
void _SaveAndCheck(const Case& c, const std::string& path, const std::function<void()>& save)
{
    save();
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

} // namespace

TEST(UserTextLanguageTest, LanguagesSaveInTheStandardsAttributeAndReadBack)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        const std::string path = dir / "document.xml";
        if (_IsPkl(c)) {
            Pkl pkl;
            pkl.Load(SharedPath(c.fixture));
            ASSERT_EQ(pkl.standard, c.standard);
            pkl.annotationText = _Text("Titel", "de");
            pkl.issuer = _Text("Emetteur", "fr");
            pkl.creator = _Text("Creator", "en");
            pkl.assets[0].annotationText = _Text("Bild", "de");
            _SaveAndCheck(c, path, [&] { pkl.Save(path); });

            Pkl again;
            again.Load(path);
            EXPECT_EQ(again.annotationText, pkl.annotationText);
            EXPECT_EQ(again.issuer, pkl.issuer);
            EXPECT_EQ(again.creator, pkl.creator);
            EXPECT_EQ(again.assets[0].annotationText, pkl.assets[0].annotationText);
        } else {
            AssetMap map;
            map.Load(SharedPath(c.fixture));
            ASSERT_EQ(map.standard, c.standard);
            map.annotationText = _Text("Titel", "de");
            map.issuer = _Text("Emetteur", "fr");
            map.creator = _Text("Creator", "en");
            map.assets[0].annotationText = _Text("Bild", "de");
            _SaveAndCheck(c, path, [&] { map.Save(path); });

            AssetMap again;
            again.Load(path);
            EXPECT_EQ(again.annotationText, map.annotationText);
            EXPECT_EQ(again.issuer, map.issuer);
            EXPECT_EQ(again.creator, map.creator);
            EXPECT_EQ(again.assets[0].annotationText, map.assets[0].annotationText);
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
