/*
 * Exercises loading, saving and lookup on the packing-list class, using the three shared fixtures
 * and small documents built in memory. _LoadText and _SaveText pass a Pkl through string streams
 * so that most checks need no files. _Doc builds a minimal document with one asset in a chosen
 * namespace, with an optional header fragment and the Size text given as a raw string. Load
 * failures are expected as typed exceptions whose message prefixes the tests compare exactly.
 * Round trips also run xmllint against the matching schema.
 */
#include <LibDcp/Exceptions.h>
#include <LibDcp/Pkl.h>

#include "support/XmlOracle.h"

#include <CppUtils/FileSystemUtils.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <sstream>

using namespace Orvane::LibDcp;
using Orvane::CppUtils::Uuid;
using Orvane::Test::SharedPath;
using Orvane::Test::TempDir;

namespace {

// Each fixture has its own standard and signing state: the plain SMPTE one has no signer
// certificates, while the signed interop one and the encrypted SMPTE one both carry certificates.
const char* const SMPTE_PKL = "fixtures/dcp/smpte-plain/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
const char* const INTEROP_PKL = "fixtures/dcp/interop-signed/pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml";
const char* const ENCRYPTED_PKL = "fixtures/dcp/smpte-encrypted/pkl_5203f3d4-9d62-4062-8bf1-7a114eff99df.xml";

// skipSignature maps straight to LoadOptions::skipSignatureVerification, so one text can be loaded
// with verification and without it; any exception from Load passes through this helper.
Pkl _LoadText(const std::string& text, bool skipSignature = false)
{
    std::istringstream in(text);
    Pkl pkl;
    Pkl::LoadOptions options;
    options.skipSignatureVerification = skipSignature;
    pkl.Load(in, options);
    return pkl;
}

std::string _SaveText(const Pkl& pkl)
{
    std::ostringstream out;
    pkl.Save(out);
    return out.str();
}

// The header text is spliced in after Creator and before AssetList, which is where GroupId goes.
// The size text is pasted into Size as written, so "abc" gives <Size>abc</Size> and tests the
// number conversion.
std::string _Doc(const std::string& ns, const std::string& header, const std::string& size = "12")
{
    return "<PackingList xmlns=\"" + ns + "\"><Id>urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280</Id>"
           "<IssueDate>2012-07-17T04:45:18+00:00</IssueDate><Issuer>i</Issuer><Creator>c</Creator>" + header +
           "<AssetList><Asset><Id>urn:uuid:5407b210-4441-4e97-8b16-8bdc7c12da54</Id><Hash>vsVjRV9vhTBPUWfE/TT1o2vdQsI=</Hash>"
           "<Size>" + size + "</Size><Type>application/mxf</Type></Asset></AssetList></PackingList>";
}

const std::string SMPTE_NS = "http://www.smpte-ra.org/schemas/429-8/2007/PKL";
const std::string INTEROP_NS = "http://www.digicine.com/PROTO-ASDCP-PKL-20040311#";

} // namespace

// GetAsset finds the video asset by id wherever it sits, while the interop assets are checked by
// index, so that part relies on Load keeping document order.
TEST(PklTest, LoadsTheFixturesWithTheirValues)
{
    Pkl smpte;
    smpte.Load(SharedPath(SMPTE_PKL));
    EXPECT_EQ(smpte.standard, DcpStandard::Smpte);
    EXPECT_EQ(smpte.id, Uuid("d199d58b-5ef8-4d49-b270-07e590ccb280"));
    EXPECT_EQ(smpte.issuer.text, "OpenDCP 0.0.25");
    ASSERT_EQ(smpte.assets.size(), 3u);
    const Pkl::Asset& video = smpte.GetAsset(Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54"));
    EXPECT_EQ(video.hash, "vsVjRV9vhTBPUWfE/TT1o2vdQsI=");
    EXPECT_EQ(video.size, 31648u);
    EXPECT_EQ(video.type, Pkl::Asset::MimeType::SMPTE_TRACK_FILE);
    ASSERT_TRUE(video.originalFileName);
    EXPECT_EQ(video.originalFileName->text, "video.mxf");
    EXPECT_TRUE(smpte.signerCertificates.empty());

    Pkl interop;
    interop.Load(SharedPath(INTEROP_PKL));
    EXPECT_EQ(interop.standard, DcpStandard::Interop);
    ASSERT_EQ(interop.assets.size(), 3u);
    EXPECT_EQ(interop.assets[0].type, Pkl::Asset::MimeType::INTEROP_CPL_FILE);
    EXPECT_EQ(interop.assets[1].type, Pkl::Asset::MimeType::INTEROP_PICTURE_TRACK_FILE);
    EXPECT_EQ(interop.assets[2].type, Pkl::Asset::MimeType::INTEROP_SOUND_TRACK_FILE);
    EXPECT_EQ(interop.signerCertificates.size(), 3u);

    Pkl encrypted;
    encrypted.Load(SharedPath(ENCRYPTED_PKL));
    EXPECT_FALSE(encrypted.signerCertificates.empty());
}

TEST(PklTest, SavedFormsValidateAndReloadEqual)
{
    struct Case {
        const char* fixture;
        DcpStandard standard;
        const char* schema;
    };
    const Case cases[] = {
        {SMPTE_PKL, DcpStandard::Smpte, "PKL-429-8-2007.xsd"},
        {INTEROP_PKL, DcpStandard::Interop, "PROTO-ASDCP-PKL-20040311.xsd"},
        {SMPTE_PKL, DcpStandard::Interop, "PROTO-ASDCP-PKL-20040311.xsd"},
        {INTEROP_PKL, DcpStandard::Smpte, "PKL-429-8-2007.xsd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " as " + c.schema);
        Pkl pkl;
        pkl.Load(SharedPath(c.fixture));
        // Changing the standard, the group id and asset 1 before saving shows that Save writes the
        // current fields, not the loaded text. The size 18446744073709551615 is 2^64 - 1, the
        // largest unsigned 64-bit value. Both fixtures have three assets, so index 1 exists.
        pkl.standard = c.standard;
        pkl.groupId = Uuid::Generate();
        pkl.assets[1].id = Uuid::Generate();
        pkl.assets[1].hash = "AAAAAAAAAAAAAAAAAAAAAAAAAAA=";
        pkl.assets[1].size = 18446744073709551615ull;
        TempDir dir;
        const std::string path = dir / "pkl.xml";
        pkl.Save(path);
        std::string output;
        EXPECT_TRUE(Orvane::Test::XmllintValidates(path, c.schema, &output)) << output;
        const std::string text = Orvane::CppUtils::FileSystemUtils::ReadAllText(path);
        // Save writes no signature even for the signed interop fixture, and it writes GroupId only
        // when saving as SMPTE.
        EXPECT_EQ(text.find("Signature"), std::string::npos);
        EXPECT_EQ(text.find("Signer"), std::string::npos);
        EXPECT_EQ(text.find("GroupId") != std::string::npos, c.standard == DcpStandard::Smpte);

        Pkl again;
        again.Load(path);
        EXPECT_EQ(again.standard, c.standard);
        EXPECT_EQ(again.id, pkl.id);
        ASSERT_EQ(again.assets.size(), pkl.assets.size());
        for (std::size_t i = 0; i < pkl.assets.size(); ++i) {
            EXPECT_EQ(again.assets[i].id, pkl.assets[i].id);
            EXPECT_EQ(again.assets[i].hash, pkl.assets[i].hash);
            EXPECT_EQ(again.assets[i].size, pkl.assets[i].size);
            EXPECT_EQ(again.assets[i].type, pkl.assets[i].type);
        }
    }
}

TEST(PklTest, GroupIdIsReadForSmpteOnly)
{
    const std::string group = "<GroupId>urn:uuid:97f0f352-5b77-48ee-a558-9df37717f4fa</GroupId>";
    EXPECT_TRUE(_LoadText(_Doc(SMPTE_NS, group)).groupId);
    EXPECT_FALSE(_LoadText(_Doc(INTEROP_NS, "")).groupId);
}

// Size is read as unsigned 64-bit: 2^64 - 1 is accepted, 2^64 is out of range and named in the
// message, and non-digit text is refused. Each refusal is a SchemaValidationFailureException
// rather than a bare conversion error.
TEST(PklTest, SizeTextFailures)
{
    try {
        _LoadText(_Doc(SMPTE_NS, "", "18446744073709551616"));
        FAIL();
    } catch (const SchemaValidationFailureException& e) {
        EXPECT_STREQ(e.what(), "Parsing PKL failed. Errors: Size 18446744073709551616 is out of range");
    }
    EXPECT_EQ(_LoadText(_Doc(SMPTE_NS, "", "18446744073709551615")).assets[0].size, 18446744073709551615ull);
    EXPECT_THROW(_LoadText(_Doc(SMPTE_NS, "", "abc")), SchemaValidationFailureException);
}

// Starting at offset 20 would cut into the Id element, so getting the single asset back shows Load
// reads from the start of the stream whatever its current position.
TEST(PklTest, StreamLoadReadsFromTheStart)
{
    std::istringstream in(_Doc(SMPTE_NS, ""));
    in.seekg(20);
    Pkl pkl;
    pkl.Load(in);
    EXPECT_EQ(pkl.assets.size(), 1u);
}

// A default Pkl has no assets, and the text Save writes for it fails to reload, so an empty asset
// list does not survive a round trip.
TEST(PklTest, EmptyPklWritesAnAssetListTheSchemasReject)
{
    Pkl pkl;
    EXPECT_THROW(_LoadText(_SaveText(pkl)), SchemaValidationFailureException);
    try {
        pkl.Validate(*std::make_unique<std::vector<ValidationError>>());
        FAIL();
    } catch (const Orvane::CppUtils::NotImplementedException& e) {
        EXPECT_STREQ(e.what(), "Validation yet to be implemented.\n");
    }
}

// Duplicate ids are allowed in assets. GetAsset returns the first match (size 12 from _Doc, not
// the copy's 99), and RemoveAsset removes only that first match. An unknown id throws
// NotFoundException.
TEST(PklTest, LookupsTakeTheFirstMatch)
{
    Pkl pkl = _LoadText(_Doc(SMPTE_NS, ""));
    pkl.assets.push_back(pkl.assets[0]);
    pkl.assets[1].size = 99;
    EXPECT_EQ(pkl.GetAsset(pkl.assets[0].id).size, 12u);
    pkl.RemoveAsset(pkl.assets[0].id);
    ASSERT_EQ(pkl.assets.size(), 1u);
    EXPECT_EQ(pkl.assets[0].size, 99u);
    EXPECT_THROW(pkl.GetAsset(Uuid::Generate()), Orvane::CppUtils::NotFoundException);
}

// Open and save failures throw IoErrorException with prefixes specific to the packing list, and
// the open failure also records the path. Saving into a subdirectory that does not exist fails, so
// Save creates no directories.
TEST(PklTest, OpenAndSaveFailuresUseThePklTexts)
{
    TempDir dir;
    try {
        Pkl().Load(dir / "missing.xml");
        FAIL();
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to open Packinglist XML file: ", 0), 0u);
        EXPECT_EQ(e.GetInfo(ExceptionInfoKey::FilePath), dir / "missing.xml");
    }
    try {
        Pkl().Save(dir / "missing/pkl.xml");
        FAIL();
    } catch (const Orvane::CppUtils::IoErrorException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to save PackingList XML : ", 0), 0u);
    }
}

TEST(PklTest, TextThatIsNotXmlFailsInEitherPass)
{
    for (bool skipSignature : {false, true}) {
        try {
            _LoadText("this is not a packing list", skipSignature);
            ADD_FAILURE();
        } catch (const SchemaValidationFailureException& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Parsing PKL failed. FatalErrors: in Pkl at line 1", 0), 0u) << e.what();
        }
    }
}
