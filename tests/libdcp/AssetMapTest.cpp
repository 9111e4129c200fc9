/*
 * Tests AssetMap loading, saving, lookup and error reporting for the SMPTE and Interop forms.
 * _SmpteDoc builds small documents as text, and _LoadText and _SaveText pass them through string
 * streams; fixture files and temporary files exercise the path overloads. Saved output is
 * validated against the published schemas with xmllint and loaded again to compare the model
 * fields. The remaining tests pin how the PackingList flag is read and written and which entry
 * duplicate ids resolve to. They also pin which exception and message each failure raises and that
 * saving to a path leaves no extra files behind.
 */
#include <LibDcp/AssetMap.h>
#include <LibDcp/Exceptions.h>

#include "support/XmlOracle.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::Uuid;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace {

AssetMap _LoadText(const std::string& text)
{
    std::istringstream in(text);
    AssetMap map;
    map.Load(in);
    return map;
}

std::string _SaveText(const AssetMap& map)
{
    std::ostringstream out;
    map.Save(out);
    return out.str();
}

// Builds a minimal SMPTE AssetMap with one asset. assetBody goes between the asset Id and its
// ChunkList, and volumeCount is inserted as raw text so that white space can be tested.
std::string _SmpteDoc(const std::string& assetBody, const std::string& volumeCount = "1")
{
    return "<AssetMap xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\">"
           "<Id>urn:uuid:017b3de4-6dda-408d-b19b-6711354b0bc3</Id><Creator>c</Creator>"
           "<VolumeCount>" + volumeCount + "</VolumeCount><IssueDate>2012-07-17T04:45:18+00:00</IssueDate><Issuer>i</Issuer>"
           "<AssetList><Asset><Id>urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280</Id>" + assetBody +
           "<ChunkList><Chunk><Path>a.mxf</Path></Chunk></ChunkList></Asset></AssetList></AssetMap>";
}

} // namespace

TEST(AssetMapTest, LoadsTheSmpteFixture)
{
    AssetMap map;
    map.Load(SharedPath("fixtures/dcp/smpte-plain/ASSETMAP.xml"));
    EXPECT_EQ(map.standard, DcpStandard::Smpte);
    EXPECT_EQ(map.id, Uuid("017b3de4-6dda-408d-b19b-6711354b0bc3"));
    ASSERT_TRUE(map.annotationText);
    EXPECT_EQ(map.annotationText->text, "A Test DCP");
    EXPECT_EQ(map.creator.text, "OpenDCP 0.0.25");
    EXPECT_EQ(map.issuer.text, "OpenDCP 0.0.25");
    EXPECT_EQ(map.volumeCount, 1);
    EXPECT_EQ(map.issueDate.GetIso8601String(false), "2012-07-17T04:45:18+00:00");
    ASSERT_EQ(map.assets.size(), 4u);
    // Only the first asset in the fixture carries a PackingList flag; the second loads with no
    // value.
    EXPECT_EQ(map.assets[0].packingList, std::optional<bool>(true));
    EXPECT_FALSE(map.assets[1].packingList);
    const AssetMap::Chunk& chunk = map.GetAsset(Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54")).chunks.at(0);
    EXPECT_EQ(chunk.path, "video.mxf");
    // The chunk's optional VolumeIndex, Offset and Length are all present in this fixture.
    EXPECT_EQ(chunk.volumeIndex, std::optional<std::uint32_t>(1));
    EXPECT_EQ(chunk.offset, std::optional<std::uint64_t>(0));
    EXPECT_EQ(chunk.length, std::optional<std::uint64_t>(31648));
}

TEST(AssetMapTest, LoadsTheInteropFixture)
{
    AssetMap map;
    map.Load(SharedPath("fixtures/dcp/interop-signed/ASSETMAP"));
    EXPECT_EQ(map.standard, DcpStandard::Interop);
    ASSERT_EQ(map.assets.size(), 4u);
    EXPECT_EQ(map.assets[0].packingList, std::optional<bool>(true));
    EXPECT_EQ(map.assets[3].chunks.at(0).path, "pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf");
    EXPECT_EQ(map.creator.text, "DCP-o-matic 2.8.4devel 4ba821a8b0");
}

TEST(AssetMapTest, SavedFormsValidateAndReloadEqual)
{
    struct Case {
        const char* fixture;
        const char* schema;
        const char* creatorBefore; // the element that precedes Creator in the written form
    };
    // Each case pairs a fixture with the schema of its form. The standard is taken from the file,
    // so the same Save call must write both forms.
    const Case cases[] = {
        {"fixtures/dcp/smpte-plain/ASSETMAP.xml", "AM-429-9-2007.xsd", "</AnnotationText>"},
        {"fixtures/dcp/interop-signed/ASSETMAP", "PROTO-ASDCP-AM-20040311.xsd", "</Issuer>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        AssetMap map;
        map.Load(SharedPath(c.fixture));
        // Three changes to the second asset must survive save and reload: a new id, a path with a
        // space, and a length set to the largest uint64 value (2^64 - 1).
        map.assets[1].id = Uuid::Generate();
        map.assets[1].chunks[0].path = "new name.mxf";
        map.assets[1].chunks[0].length = 18446744073709551615ull;
        TempDir dir;
        const std::string path = dir / "ASSETMAP.out";
        map.Save(path);
        std::string output;
        // XmllintValidates fills output with xmllint's messages, which are shown when the check
        // fails.
        EXPECT_TRUE(Orvane::Test::XmllintValidates(path, c.schema, &output)) << output;

        AssetMap again;
        again.Load(path);
        EXPECT_EQ(again.standard, map.standard);
        EXPECT_EQ(again.id, map.id);
        EXPECT_EQ(again.creator, map.creator);
        EXPECT_EQ(again.issueDate.GetIso8601String(false), map.issueDate.GetIso8601String(false));
        ASSERT_EQ(again.assets.size(), map.assets.size());
        for (std::size_t i = 0; i < map.assets.size(); ++i) {
            EXPECT_EQ(again.assets[i].id, map.assets[i].id);
            EXPECT_EQ(again.assets[i].packingList, map.assets[i].packingList);
            EXPECT_EQ(again.assets[i].chunks[0].path, map.assets[i].chunks[0].path);
            EXPECT_EQ(again.assets[i].chunks[0].length, map.assets[i].chunks[0].length);
        }
        const std::string text = _SaveText(map);
        const std::size_t creator = text.find("<Creator>");
        ASSERT_NE(creator, std::string::npos);
        const std::string before = text.substr(0, creator);
        // Strips trailing spaces and newlines before Creator and compares what ends there with the
        // expected closing tag. For SMPTE the text before Creator ends with </AnnotationText> plus
        // indentation. find_last_not_of lands on '>', and stepping back the 17 characters of the
        // tag yields exactly </AnnotationText>.
        EXPECT_EQ(before.substr(before.find_last_not_of(" \n") + 1 - std::string(c.creatorBefore).size(),
                                std::string(c.creatorBefore).size()),
                  c.creatorBefore);
    }
}

TEST(AssetMapTest, PackingListFlagFollowsTheForm)
{
    // Only the text true sets the flag; false and 1 both load as an empty optional.
    EXPECT_EQ(_LoadText(_SmpteDoc("<PackingList>true</PackingList>")).assets[0].packingList, std::optional<bool>(true));
    EXPECT_FALSE(_LoadText(_SmpteDoc("<PackingList>false</PackingList>")).assets[0].packingList);
    EXPECT_FALSE(_LoadText(_SmpteDoc("<PackingList>1</PackingList>")).assets[0].packingList);

    AssetMap map = _LoadText(_SmpteDoc("<PackingList>true</PackingList>"));
    map.standard = DcpStandard::Interop;
    // Interop writes the flag as an empty PackingList element, and reading that element back gives
    // true.
    const std::string interop = _SaveText(map);
    EXPECT_NE(interop.find("<PackingList/>"), std::string::npos) << interop;
    EXPECT_EQ(_LoadText(interop).assets[0].packingList, std::optional<bool>(true));

    // A flag holding false, not just an empty one, is written as no element at all.
    map.assets[0].packingList = false;
    EXPECT_EQ(_SaveText(map).find("PackingList"), std::string::npos);
}

TEST(AssetMapTest, VolumeCountWithWhiteSpaceAndStandardOtherThanSmpte)
{
    // White space around VolumeCount is ignored.
    EXPECT_EQ(_LoadText(_SmpteDoc("", " 3 ")).volumeCount, 3);
    AssetMap map = _LoadText(_SmpteDoc(""));
    // A standard value other than Smpte is saved with the Interop namespace.
    map.standard = static_cast<DcpStandard>(7);
    EXPECT_NE(_SaveText(map).find("xmlns=\"http://www.digicine.com/PROTO-ASDCP-AM-20040311#\""), std::string::npos);
}

TEST(AssetMapTest, LookupsTakeTheFirstMatch)
{
    AssetMap map = _LoadText(_SmpteDoc(""));
    AssetMap::Asset second = map.assets[0];
    second.chunks[0].path = "second.mxf";
    // The pushed copy shares the first asset's id, so the map now holds a duplicate id.
    map.assets.push_back(second);
    // GetAsset returns the first match, and RemoveAsset removes only the first, leaving the copy.
    EXPECT_EQ(map.GetAsset(second.id).chunks[0].path, "a.mxf");
    map.RemoveAsset(second.id);
    ASSERT_EQ(map.assets.size(), 1u);
    EXPECT_EQ(map.assets[0].chunks[0].path, "second.mxf");

    // GetChunk compares paths as text, so a file URL does not match the bare name.
    map.assets[0].chunks[0].path = "file:///a.mxf";
    try {
        map.assets[0].GetChunk("a.mxf");
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "The given chunk file path not exist in the Chunks list");
    }
    try {
        map.GetAsset(Uuid::Generate());
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& e) {
        EXPECT_STREQ(e.what(), "The given asset Id not found in the asset list");
    }
}

TEST(AssetMapTest, FailuresCarryThePathOnlyThroughThePathOverload)
{
    TempDir dir;
    const std::string path = dir / "ASSETMAP.xml";
    // An Id that is not a urn, together with the missing required elements, makes the document
    // fail schema validation.
    std::ofstream(path) << "<AssetMap xmlns=\"http://www.smpte-ra.org/schemas/429-9/2007/AM\"><Id>x</Id></AssetMap>";
    try {
        AssetMap().Load(path);
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        // Loading by path records the path in the exception and prefixes the message; loading from
        // a stream leaves the path empty.
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), path);
        EXPECT_EQ(std::string(e.what()).rfind("Parsing AssetMap failed. ", 0), 0u) << e.what();
    }
    std::ifstream in(path);
    try {
        AssetMap().Load(in);
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), "");
    }
    try {
        // A file that cannot be opened raises IoErrorException carrying the path.
        AssetMap().Load(dir / "missing");
        FAIL();
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open AssetMap XML file : ", 0), 0u) << e.what();
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), dir / "missing");
    }
}

TEST(AssetMapTest, SaveReplacesTheFileOnlyWhenComplete)
{
    TempDir dir;
    AssetMap map = _LoadText(_SmpteDoc(""));
    try {
        // A path in a missing folder cannot be opened for writing, which raises IoErrorException.
        map.Save(dir / "missing-folder/ASSETMAP.xml");
        FAIL();
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open AssetMap XML file for writing due to : ", 0), 0u) << e.what();
    }
    map.Save(dir / "ASSETMAP.xml");
    int files = 0;
    // The directory is counted after both saves, so the failed save must not have left a file
    // either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, 1); // no temporary file left behind
    // Validate throws NotImplementedException.
    EXPECT_THROW(map.Validate(*std::make_unique<std::vector<ValidationError>>()), Orvane::CppUtils::NotImplementedException);
}

TEST(AssetMapTest, TextTheXmlLibraryCannotTakeIsOurOwnFailure)
{
    AssetMap map = _LoadText(_SmpteDoc(""));
    map.creator.text = "bad \xff utf-8";
    // Text that is not valid UTF-8 is refused on save with InvalidParameterException.
    EXPECT_THROW(_SaveText(map), Orvane::CppUtils::InvalidParameterException);
    map.creator.text = std::string("control \x01 character");
    // A control character may be refused on save with InvalidOperationException; if it is written,
    // the result must fail schema validation on load. Either outcome passes.
    try {
        const std::string text = _SaveText(map);
        EXPECT_THROW(_LoadText(text), SchemaValidationFailureException);
    } catch (const Orvane::CppUtils::InvalidOperationException&) {
    }
}
