// Elements of a reel's AssetList that the CPL model has no member for (SMPTE ST 429-16 composition metadata,
// extensions of other namespaces) go from the CPL read to the CPL written unchanged and in their place, as
// xmllint and Python's own XML parser see them.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <LibDcp/Cpl.h>

#include "CplTexts.h"
#include "CplXmlOracle.h"
#include "TestPaths.h"

namespace {

using Orvane::LibDcp::Cpl;
using Orvane::Test::CplSchemas;
using Orvane::Test::ExpectSameAssetLists;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;
namespace CplTexts = Orvane::Test::CplTexts;

// Atmos data, the modelled extension of the SMPTE form.
const char* const AUX_DATA =
    "<axd:AuxData xmlns:axd=\"http://www.dolby.com/schemas/2012/AD\">"
    "<Id>urn:uuid:6e0a1d52-3c4b-4f7e-8d9a-0b1c2d3e4f51</Id><EditRate>24 1</EditRate>"
    "<IntrinsicDuration>24</IntrinsicDuration>"
    "<axd:DataType>urn:smpte:ul:060E2B34.04010105.0E090604.00000000</axd:DataType></axd:AuxData>";
// A closed caption, the modelled extension of the Interop form.
const char* const CLOSED_CAPTION =
    "<cc:MainClosedCaption xmlns:cc=\"http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#\">"
    "<Id>urn:uuid:6e0a1d52-3c4b-4f7e-8d9a-0b1c2d3e4f52</Id><EditRate>24 1</EditRate>"
    "<IntrinsicDuration>24</IntrinsicDuration><Language>en</Language></cc:MainClosedCaption>";

struct Case {
    const char* name;
    bool smpte;
    std::size_t reel; // the reel that holds the carried elements
};

// The fixture CPL of the form with a second reel (a copy of the first under other ids); the chosen reel ends
// with the two carried elements around a modelled extension.
std::string SourceText(const Case& c)
{
    if (c.smpte) {
        std::string text = ReadFileBytes(SharedPath("fixtures/dcp/smpte-plain/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"));
        const std::string metadata = CplTexts::Cut(text, "<meta:CompositionMetadataAsset", "</meta:CompositionMetadataAsset>");
        text = CplTexts::WithRootDeclarations(text, CplTexts::NOTES_DECLARATIONS);
        text = CplTexts::WithCopyOfFirstReel(text, {{"d1102bfd-65c2-465c-ab33-200ace46fcf5", "d1102bfd-65c2-465c-ab33-200ace46fcf6"},
                                                    {"3b198cbc-c1d2-4410-805c-397b6fea0297", "3b198cbc-c1d2-4410-805c-397b6fea0298"},
                                                    {"5407b210-4441-4e97-8b16-8bdc7c12da54", "5407b210-4441-4e97-8b16-8bdc7c12da55"},
                                                    {"97f0f352-5b77-48ee-a558-9df37717f4fa", "97f0f352-5b77-48ee-a558-9df37717f4fb"}});
        return CplTexts::WithAtEndOfAssetList(text, c.reel, CplTexts::CarriedElements(true, metadata, AUX_DATA));
    }
    std::string text = ReadFileBytes(SharedPath("fixtures/dcp/interop-signed/cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml"));
    text = CplTexts::WithRootDeclarations(text, CplTexts::NOTES_DECLARATIONS);
    text = CplTexts::WithCopyOfFirstReel(text, {{"439ff814-0e1b-44ab-9165-2b265b355f20", "439ff814-0e1b-44ab-9165-2b265b355f21"},
                                                {"c6035f97-b07d-4e1c-944d-603fc2ddc242", "c6035f97-b07d-4e1c-944d-603fc2ddc243"},
                                                {"69cf9eaf-9a99-4776-b022-6902208626c3", "69cf9eaf-9a99-4776-b022-6902208626c4"}});
    return CplTexts::WithAtEndOfAssetList(
        text, c.reel, CplTexts::CarriedElements(false, CplTexts::FixtureCompositionMetadata(), CLOSED_CAPTION));
}

TEST(CplCarriedElementsTest, UnmodelledElementsAreWrittenUnchangedInTheirPlace)
{
    const Case cases[] = {
        {"SMPTE, first reel", true, 0},
        {"SMPTE, second reel", true, 1},
        {"Interop, first reel", false, 0},
        {"Interop, second reel", false, 1},
    };
    const CplSchemas schemas;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const std::string sourcePath = folder / "source.xml";
        const std::string savedPath = folder / "saved.xml";
        std::ofstream(sourcePath, std::ios::binary) << SourceText(c);
        ASSERT_EQ("", schemas.Validate(sourcePath, c.smpte));

        Cpl cpl;
        cpl.Load(sourcePath, Cpl::LoadOptions(true));
        cpl.Save(savedPath);

        // Valid for the published schemas and for the ones compiled into the program.
        EXPECT_EQ("", schemas.Validate(savedPath, c.smpte));
        Cpl reloaded;
        EXPECT_NO_THROW(reloaded.Load(savedPath, Cpl::LoadOptions(false)));

        const std::vector<std::size_t> holding = c.reel == 0 ? std::vector<std::size_t>{2, 0} : std::vector<std::size_t>{0, 2};
        EXPECT_EQ(holding, ExpectSameAssetLists(sourcePath, savedPath, CplTexts::CarriedNames(c.smpte)));
    }
}

} // namespace
