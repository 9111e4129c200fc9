// What the CPL model has no member for (SMPTE ST 429-16 composition metadata, extensions of other namespaces)
// survives encryption: the signed CPL holds the same elements in the same places, judged by Python's own XML
// parser, xmllint, xmlsec1 and the DCP checker. A package whose CPL cannot be signed again so is refused
// before anything is re-wrapped.

#include "support/EncrypterFixture.h"

#include "engine/DcpVerifier.h"

#include <CplTexts.h>
#include <CplXmlOracle.h>

#include <LibDcp/Cpl.h>
#include <LibDcp/DocumentSize.h>
#include <LibLocker/MxfWrapper.h>

#include <CppUtils/OrvaneException.h>
#include <CppUtils/Uuid.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::DcpVerifier;
using Orvane::LibLocker::MxfWrapper;
using namespace Orvane::Test;

namespace {

struct Track {
    const char* file;
    const char* id;
    const char* pklType;
};

struct Case {
    const char* name;
    const char* fixture;
    bool smpte;
    std::size_t reel; // the reel that holds the carried elements
    const char* cplFile;
    const char* pklFile;
    const char* assetMapFile;
    const char* reelId;
    std::vector<const char*> otherIds; // of the first reel's assets that are not track files
    std::vector<Track> tracks;
};

// The fixture package whose CPL has a second reel, playing copies of the track files under ids of their own,
// and the two carried elements at the end of the chosen reel's AssetList. The packing list and the ASSETMAP
// list what the folder holds.
std::string MakePackage(const TempDir& temp, const Case& c)
{
    const std::string dir = CopyFixtureDcp(temp, c.fixture, "source");
    const std::string cplPath = dir + "/" + c.cplFile;
    const std::string listedHash = OpensslSha1Base64(cplPath);
    std::string text = ReadFileText(cplPath);
    const std::string metadata = c.smpte ? CplTexts::Cut(text, "<meta:CompositionMetadataAsset",
                                                         "</meta:CompositionMetadataAsset>")
                                         : CplTexts::FixtureCompositionMetadata();
    text = CplTexts::WithRootDeclarations(text, CplTexts::NOTES_DECLARATIONS);

    std::map<std::string, std::string> copies{{c.reelId, Uuid::Generate().ToString()}};
    for (const char* id : c.otherIds) {
        copies[id] = Uuid::Generate().ToString();
    }
    for (const Track& track : c.tracks) {
        const Uuid id = Uuid::Generate();
        const std::string file = std::string("copy_") + track.file;
        MxfWrapper(dir + "/" + track.file, MxfWrapper::AesKey::NIL).Wrap(dir + "/" + file, id, MxfWrapper::AesKey::NIL);
        const std::string size = std::to_string(fs::file_size(dir + "/" + file));
        copies[track.id] = id.ToString();
        copies[OpensslSha1Base64(dir + "/" + track.file)] = OpensslSha1Base64(dir + "/" + file);
        EditFile(dir + "/" + c.assetMapFile, "</AssetList>",
                 "<Asset><Id>urn:uuid:" + id.ToString() + "</Id><ChunkList><Chunk><Path>" + file +
                     "</Path><VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>" + size +
                     "</Length></Chunk></ChunkList></Asset></AssetList>");
        EditFile(dir + "/" + c.pklFile, "</AssetList>",
                 "<Asset><Id>urn:uuid:" + id.ToString() + "</Id><Hash>" + OpensslSha1Base64(dir + "/" + file) +
                     "</Hash><Size>" + size + "</Size><Type>" + track.pklType + "</Type></Asset></AssetList>");
    }
    text = CplTexts::WithCopyOfFirstReel(text, copies);
    text = CplTexts::WithAtEndOfAssetList(text, c.reel, CplTexts::CarriedElements(c.smpte, metadata));
    WriteFileText(cplPath, text);
    ListFileAsItIs(cplPath, listedHash);
    return dir;
}

// The MCA sub-descriptors of a sound track file, as the KLV oracle reads its header: "<InstanceUID> <MCALinkID>".
std::set<std::string> McaSubDescriptors(const std::string& mxfPath)
{
    const std::string linkTag = "ul:060e2b340101010e0103070105000000 = ";
    std::string output;
    EXPECT_EQ(0, RunCommand(ShellQuote(SharedPath("tools/mxf-klv")) + " header " + ShellQuote(mxfPath), &output));
    std::set<std::string> found;
    std::istringstream lines(output);
    std::string instance;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("@", 0) == 0) {
            instance.clear();
        } else if (line.find("InstanceUID = ") != std::string::npos) {
            instance = line.substr(line.find("= ") + 2);
        } else if (line.find(linkTag) != std::string::npos) {
            std::string hex;
            for (const char c : line.substr(line.find(linkTag) + linkTag.size())) {
                if (c != '.') {
                    hex += c;
                }
            }
            found.insert(instance + " " + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
                         hex.substr(16, 4) + "-" + hex.substr(20, 12));
        }
    }
    return found;
}

// The MCA sub-descriptors the composition metadata of a CPL names, the same way.
std::set<std::string> NamedMcaSubDescriptors(const std::string& cplText)
{
    const std::string instanceTag = "InstanceID>urn:uuid:";
    const std::string linkTag = "MCALinkID>urn:uuid:";
    std::set<std::string> named;
    for (std::size_t at = cplText.find(instanceTag); at != std::string::npos; at = cplText.find(instanceTag, at + 1)) {
        const std::size_t link = cplText.find(linkTag, at);
        if (link != std::string::npos) {
            named.insert(cplText.substr(at + instanceTag.size(), 36) + " " + cplText.substr(link + linkTag.size(), 36));
        }
    }
    return named;
}

struct Form {
    const char* fixture;
    bool smpte;
    const char* cplFile;
};
const Form SMPTE = {"smpte-plain", true, "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml"};
const Form INTEROP = {"interop-signed", false, "cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml"};

// The fixture package of the form whose CPL has the declarations added to its root and the elements at the end
// of its first reel's AssetList; its packing list and ASSETMAP list the CPL as it is now.
std::string MakeCarryingPackage(const TempDir& temp, const Form& form, const std::string& declarations,
                                const std::string& elements)
{
    const std::string dir = CopyFixtureDcp(temp, form.fixture, "source");
    const std::string cplPath = dir + "/" + form.cplFile;
    const std::string listedHash = OpensslSha1Base64(cplPath);
    const std::string text = CplTexts::WithRootDeclarations(ReadFileText(cplPath), declarations);
    WriteFileText(cplPath, CplTexts::WithAtEndOfAssetList(text, 0, elements));
    ListFileAsItIs(cplPath, listedHash);
    return dir;
}

// The verification's failure message for the package; empty when it passes.
std::string VerificationFailure(const std::string& package, unsigned flags)
{
    StageReports reports;
    DcpVerifier verifier;
    verifier.SetStatusFunction(reports.Function());
    try {
        verifier.Verify(package, flags);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::string();
}

class DcpEncrypterCarriedElementsTest : public EncrypterFixture {
protected:
    // Encrypts the package (no verification first), which must be refused as the encryption starts with a
    // text that begins with `refusal` and names the CPL (and has the details given): nothing re-wrapped, sent
    // for signing or written. Returns the text.
    std::string EncryptRefused(const TempDir& folder, const std::string& source, const Form& form,
                               const std::string& refusal, const std::map<std::string, std::string>& details = {})
    {
        const std::string destination = folder / "out";
        fs::create_directories(destination);
        const std::size_t signingRequests = standIn->ReceivedSigningRequests().size();
        const auto before = FolderSnapshot(folder.Path());
        StageReports reports;
        std::string message;
        try {
            Encrypt(source, destination, &reports);
            ADD_FAILURE() << "the encryption succeeded";
        } catch (const OrvaneException& e) {
            message = e.what();
            EXPECT_EQ(0u, message.rfind(refusal, 0)) << message;
            EXPECT_EQ(form.cplFile, e.GetInfo("CplFileName"));
            EXPECT_EQ(source, e.GetInfo("SourceFolderName"));
            for (const auto& [key, value] : details) {
                EXPECT_EQ(value, e.GetInfo(key)) << key;
            }
        }
        EXPECT_TRUE(reports.reports.empty());
        EXPECT_EQ(signingRequests, standIn->ReceivedSigningRequests().size());
        EXPECT_TRUE(before == FolderSnapshot(folder.Path())) << "something was written";
        return message;
    }

    // Encrypts the package into the folder's "out" and returns that destination; empty, with the failure
    // recorded, when the encryption failed.
    std::string EncryptedInto(const TempDir& folder, const std::string& source)
    {
        const std::string destination = folder / "out";
        fs::create_directories(destination);
        try {
            Encrypt(source, destination);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the encryption failed: " << e.what();
            return std::string();
        }
        return destination;
    }
};

// The table of carried elements in parts of every CARRIED_PARTS-th row, so that each stays short on a busy
// machine.
constexpr int CARRIED_PARTS = 2;
class DcpEncrypterCarriedElementsTableTest : public DcpEncrypterCarriedElementsTest,
                                             public ::testing::WithParamInterface<int> {};

TEST_F(DcpEncrypterCarriedElementsTest, SignedCplHoldsThemUnchangedInTheirPlace)
{
    const Case smpte = {"SMPTE",
                        "smpte-plain",
                        true,
                        0,
                        "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml",
                        "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml",
                        "ASSETMAP.xml",
                        "d1102bfd-65c2-465c-ab33-200ace46fcf5",
                        {"3b198cbc-c1d2-4410-805c-397b6fea0297"},
                        {{"video.mxf", "5407b210-4441-4e97-8b16-8bdc7c12da54", "application/mxf"},
                         {"audio.mxf", "97f0f352-5b77-48ee-a558-9df37717f4fa", "application/mxf"}}};
    const Case interop = {"Interop",
                          "interop-signed",
                          false,
                          0,
                          "cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml",
                          "pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml",
                          "ASSETMAP",
                          "439ff814-0e1b-44ab-9165-2b265b355f20",
                          {},
                          {{"j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", "c6035f97-b07d-4e1c-944d-603fc2ddc242",
                            "application/x-smpte-mxf;asdcpKind=Picture"},
                           {"pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf", "69cf9eaf-9a99-4776-b022-6902208626c3",
                            "application/x-smpte-mxf;asdcpKind=Sound"}}};
    const CplSchemas schemas;
    for (const Case& form : {smpte, interop}) {
        for (const std::size_t reel : {0u, 1u}) {
            Case c = form;
            c.reel = reel;
            SCOPED_TRACE(std::string(c.name) + ", reel " + std::to_string(reel + 1));
            TempDir folder;
            const std::string source = MakePackage(folder, c);
            const std::string destination = folder / "out";
            fs::create_directories(destination);
            ASSERT_EQ("", schemas.Validate(source + "/" + c.cplFile, c.smpte));

            ASSERT_NO_THROW(Encrypt(source, destination));

            // The CPL as signed: valid for the compiled-in schemas and the published ones, its signature
            // (which covers the carried elements) verified by our loader and by xmlsec1.
            const std::string signedCpl = destination + "/" + c.cplFile;
            Orvane::LibDcp::Cpl cpl;
            EXPECT_NO_THROW(cpl.Load(signedCpl, Orvane::LibDcp::Cpl::LoadOptions(false)));
            EXPECT_EQ("", XmlsecFailure(signedCpl));
            EXPECT_EQ("", schemas.Validate(signedCpl, c.smpte));

            const std::vector<std::size_t> holding = reel == 0 ? std::vector<std::size_t>{2, 0} : std::vector<std::size_t>{0, 2};
            EXPECT_EQ(holding, ExpectSameAssetLists(source + "/" + c.cplFile, signedCpl, CplTexts::CarriedNames(c.smpte)));
            if (c.smpte) {
                // The metadata still tells the truth: the encrypted sound track file of its reel keeps the MCA
                // sub-descriptors (and their link ids) that it names.
                const std::string sound = (reel == 0 ? "" : "copy_") + std::string(c.tracks[1].file);
                const std::set<std::string> named = NamedMcaSubDescriptors(ReadFileText(signedCpl));
                EXPECT_EQ(7u, named.size());
                EXPECT_EQ(named, McaSubDescriptors(destination + "/" + sound));
            }
            EXPECT_EQ(std::vector<std::string>(), DcpCheckErrors(destination));
        }
    }
}

// What a CPL carries of its source stays true once signed again: prefixes that only attribute values use keep
// their namespaces, text and attribute values that the schemas would normalise keep their bytes. A CPL
// carrying a signature in its asset list cannot be signed so that players verify it: it is refused before the
// first track file is touched, from the verification on when the job verifies first.
TEST_P(DcpEncrypterCarriedElementsTableTest, SignedCplKeepsWhatTheyRelyOnOrACarriedSignatureIsRefusedBeforeTheRewrap)
{
    const std::string xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";
    const std::string types = " xmlns:r=\"urn:example:types\"";
    const std::string smpteTypes = xsi + types + " xmlns:c=\"http://www.smpte-ra.org/schemas/429-7/2006/CPL\"";
    const std::string interopTypes = xsi + types + " xmlns:c=\"http://www.digicine.com/PROTO-ASDCP-CPL-20040511#\"";
    const std::string notes = CplTexts::NOTES_DECLARATIONS;
    const std::string dsig = CplTexts::DSIG_DECLARATIONS;
    // A type of the CPL's own schema named by a prefix that only the root declares.
    const std::string typed = "<ext:Label xsi:type=\"c:UserText\">Bobine 1</ext:Label>";
    const std::string typeReference = "<ext:Reference ext:typeref=\"r:SomeType\"/>";
    const std::string signature = CplTexts::FixtureSignature();
    // Its key information: certificates in base64 lines, which the XML-DSig schema collapses into one, and
    // an identifier whose spaces it drops.
    std::string signatureCopy = signature;
    const std::string keyInfo = "<dsig:KeyInfo Id=\" lab-key \">" +
                                CplTexts::Cut(signatureCopy, "<dsig:KeyInfo>", "</dsig:KeyInfo>").substr(14);
    std::string keyInfoCopy = keyInfo;
    const std::string certificate = CplTexts::Cut(keyInfoCopy, "<dsig:X509Certificate>", "</dsig:X509Certificate>");
    ASSERT_NE(std::string::npos, certificate.find('\n'));

    struct Row {
        const char* name;
        Form form;
        std::string declarations;
        std::string elements;
        std::set<std::string> names; // the expanded names of the carried elements
        std::size_t prefixedValues;  // attribute values that are prefixed names
        std::string verbatim;        // text that must stand in the signed CPL byte for byte
        bool carriesSignature;       // refused; else signed
    };
    const std::string ext = "{http://example.com/schemas/projection-notes}";
    const std::string ds = "{http://www.w3.org/2000/09/xmldsig#}";
    const std::vector<Row> rows = {
        {"SMPTE, a type named in xsi:type", SMPTE, smpteTypes + notes, typed, {ext + "Label"}, 1, "", false},
        {"SMPTE, a prefixed name in a plain attribute", SMPTE, types + notes, typeReference, {ext + "Reference"}, 1, "",
         false},
        {"Interop, both inside an XML-DSig object", INTEROP, interopTypes + notes,
         "<dsig:Object>" + typed + typeReference + "</dsig:Object>", {ds + "Object"}, 2, "", false},
        {"SMPTE, XML-DSig key information", SMPTE, dsig, keyInfo, {ds + "KeyInfo"}, 0, certificate, false},
        {"Interop, XML-DSig key information", INTEROP, "", keyInfo, {ds + "KeyInfo"}, 0, certificate, false},
        {"SMPTE, a signature in the AssetList", SMPTE, dsig, signature, {}, 0, "", true},
        {"SMPTE, a signature inside an extension", SMPTE, dsig + notes, "<ext:Sealed>" + signature + "</ext:Sealed>", {},
         0, "", true},
        {"Interop, a signature inside an XML-DSig object", INTEROP, "", "<dsig:Object>" + signature + "</dsig:Object>",
         {}, 0, "", true},
    };
    const CplSchemas schemas;
    int index = 0;
    for (const Row& row : rows) {
        if (index++ % CARRIED_PARTS != GetParam())
            continue;
        SCOPED_TRACE(row.name);
        TempDir folder;
        const std::string source = MakeCarryingPackage(folder, row.form, row.declarations, row.elements);
        const std::string sourceCpl = source + "/" + row.form.cplFile;
        ASSERT_EQ("", schemas.Validate(sourceCpl, row.form.smpte));
        const std::string refusal = "CPL " + std::string(row.form.cplFile) +
                                    " carries a signature inside its asset list: it cannot be signed again so that "
                                    "players verify it";

        // A package that is only verified (or uploaded) is not signed again: it passes.
        EXPECT_EQ("", VerificationFailure(source, 0));
        EXPECT_EQ(row.carriesSignature ? refusal : "", VerificationFailure(source, DcpVerifier::FOR_ENCRYPTION));
        if (row.carriesSignature) {
            EncryptRefused(folder, source, row.form, refusal);
            continue;
        }

        const std::string destination = EncryptedInto(folder, source);
        if (destination.empty()) {
            continue;
        }
        const std::string signedCpl = destination + "/" + row.form.cplFile;
        Orvane::LibDcp::Cpl cpl;
        EXPECT_NO_THROW(cpl.Load(signedCpl, Orvane::LibDcp::Cpl::LoadOptions(false)));
        EXPECT_EQ("", XmlsecFailure(signedCpl));
        EXPECT_EQ("", schemas.Validate(signedCpl, row.form.smpte));
        EXPECT_EQ(std::vector<std::string>(), DcpCheckErrors(destination));
        EXPECT_EQ(std::vector<std::size_t>{1}, ExpectSameAssetLists(sourceCpl, signedCpl, row.names));
        // Every prefix in a carried attribute value still names the namespace it named in the source.
        const std::vector<std::string> prefixed = PrefixedAttributeValues(sourceCpl);
        EXPECT_EQ(row.prefixedValues, prefixed.size());
        EXPECT_EQ(prefixed, PrefixedAttributeValues(signedCpl));
        if (!row.verbatim.empty()) {
            const std::string text = ReadFileText(signedCpl);
            EXPECT_NE(std::string::npos, text.substr(0, text.find("</ReelList>")).find(row.verbatim));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DcpEncrypterCarriedElementsTableTest, ::testing::Range(0, CARRIED_PARTS),
                         [](const ::testing::TestParamInfo<int>& info) { return "Part" + std::to_string(info.param); });

// An element of another namespace that bears an asset's name is an extension like any other: the reel's real
// assets keep their values, no asset appears that the source never had, and the element is signed as written.
// One that names a track file of the package is refused before the re-wrap: the program does not read it, so
// it could not make it name the encrypted file.
TEST_F(DcpEncrypterCarriedElementsTest, LookAlikesOfAnotherNamespaceAreCarriedNotRead)
{
    const std::string sound = "urn:uuid:97f0f352-5b77-48ee-a558-9df37717f4fa";
    const std::string counts = "<EditRate>24 1</EditRate><IntrinsicDuration>24</IntrinsicDuration>";
    struct Row {
        const char* name;
        bool withoutMarkers; // the real marker list taken out of the source first
        std::string element;
        const char* expandedName;
        // The DCP checker reads assets by their names alone and stops at a reel with two of one name.
        bool checkerReadsIt;
        // The element as written when it names the sound's track file: the encryption is refused.
        const char* namingSound = nullptr;
    };
    const std::vector<Row> rows = {
        {"a sound of its own after the real one", false,
         "<y:MainSound xmlns:y=\"urn:example:y\"><Id>" + sound + "</Id>" + counts +
             "<EntryPoint>5</EntryPoint><Duration>10</Duration><y:Mix>stem</y:Mix></y:MainSound>",
         "{urn:example:y}MainSound", false, "y:MainSound"},
        {"a marker list in a reel without markers", true,
         "<x:MainMarkers xmlns:x=\"urn:example:x\"><Id>urn:uuid:6d0f3c51-8a9e-4d0b-9d7e-2f43a5c0e111</Id>" + counts +
             "<MarkerList><Marker><Label>FFOC</Label><Offset>1</Offset></Marker></MarkerList></x:MainMarkers>",
         "{urn:example:x}MainMarkers", true},
        {"a picture holding only a child of its own", false,
         "<x:MainPicture xmlns:x=\"urn:example:x\"><x:Frame>2</x:Frame></x:MainPicture>", "{urn:example:x}MainPicture", false},
        {"a sound holding an Id and a child of its own", false,
         "<x:MainSound xmlns:x=\"urn:example:x\"><Id>" + sound + "</Id><x:Channel>L</x:Channel></x:MainSound>",
         "{urn:example:x}MainSound", false, "x:MainSound"},
    };
    const CplSchemas schemas;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const std::string source = CopyFixtureDcp(folder, SMPTE.fixture, "source");
        const std::string sourceCpl = source + "/" + SMPTE.cplFile;
        const std::string listedHash = OpensslSha1Base64(sourceCpl);
        std::string text = ReadFileText(sourceCpl);
        if (row.withoutMarkers) {
            CplTexts::Cut(text, "<MainMarkers>", "</MainMarkers>");
        }
        // What the reel's assets are without the look-alike.
        WriteFileText(folder / "without.xml", text);
        Orvane::LibDcp::Cpl expected;
        expected.Load(folder / "without.xml", Orvane::LibDcp::Cpl::LoadOptions(true));
        WriteFileText(sourceCpl, CplTexts::WithAtEndOfAssetList(text, 0, row.element));
        ListFileAsItIs(sourceCpl, listedHash);
        ASSERT_EQ("", schemas.Validate(sourceCpl, true));
        if (row.namingSound != nullptr) {
            const std::string refusal = "CPL " + std::string(SMPTE.cplFile) +
                                        " cannot be encrypted whole: reel 1 (urn:uuid:d1102bfd-65c2-465c-ab33-"
                                        "200ace46fcf5): " +
                                        row.namingSound +
                                        " names track file audio.mxf, but this program does not read that element, "
                                        "so it cannot encrypt the file for it";
            EXPECT_EQ("", VerificationFailure(source, 0));
            EXPECT_EQ(refusal, VerificationFailure(source, DcpVerifier::FOR_ENCRYPTION));
            EXPECT_EQ(refusal, EncryptRefused(folder, source, SMPTE, refusal,
                                              {{"ElementName", row.namingSound}, {"AssetFileName", "audio.mxf"}}));
            continue;
        }

        const std::string destination = EncryptedInto(folder, source);
        if (destination.empty()) {
            continue;
        }
        const std::string signedCpl = destination + "/" + SMPTE.cplFile;
        Orvane::LibDcp::Cpl cpl;
        ASSERT_NO_THROW(cpl.Load(signedCpl, Orvane::LibDcp::Cpl::LoadOptions(false)));
        EXPECT_EQ("", XmlsecFailure(signedCpl));
        EXPECT_EQ("", schemas.Validate(signedCpl, true));
        if (row.checkerReadsIt) {
            EXPECT_EQ(std::vector<std::string>(), DcpCheckErrors(destination));
        }
        EXPECT_EQ(std::vector<std::size_t>{1}, ExpectSameAssetLists(sourceCpl, signedCpl, {row.expandedName}));

        const Orvane::LibDcp::Reel& before = expected.reels.at(0);
        const Orvane::LibDcp::Reel& after = cpl.reels.at(0);
        EXPECT_EQ(before.mainMarkers.has_value(), after.mainMarkers.has_value());
        ASSERT_TRUE(after.mainSound && after.mainPicture);
        EXPECT_EQ(before.mainSound->entryPoint, after.mainSound->entryPoint);
        EXPECT_EQ(before.mainSound->duration, after.mainSound->duration);
        EXPECT_EQ(before.mainSound->language, after.mainSound->language);
        EXPECT_EQ(before.mainPicture->duration, after.mainPicture->duration);
        EXPECT_TRUE(after.mainSound->keyId && after.mainPicture->keyId);
    }
}

// A CPL our writer cannot make loadable is our fault, found before the first track file is touched: here
// extensions that rely on a long namespace declared once on the source's root, which each declares again
// once written, until the CPL is larger than any reader takes. (The verification, which writes nothing, has
// nothing to refuse.)
TEST_F(DcpEncrypterCarriedElementsTest, CplOurWriterCannotMakeLoadableIsRefusedBeforeTheRewrap)
{
    const std::string declaration = " xmlns:big=\"urn:example:" + std::string(32 * 1024, 'x') + "\"";
    std::string extensions;
    for (std::uint64_t written = 0; written <= Orvane::LibDcp::MAX_DOCUMENT_BYTES; written += declaration.size()) {
        extensions += "<big:E/>";
    }
    TempDir folder;
    const std::string source = MakeCarryingPackage(folder, SMPTE, declaration, extensions);
    ASSERT_EQ("", CplSchemas().Validate(source + "/" + SMPTE.cplFile, true));

    const std::string message = EncryptRefused(
        folder, source, SMPTE,
        "CPL " + std::string(SMPTE.cplFile) + " cannot be written for signing so that it loads again: ");
    EXPECT_NE(std::string::npos, message.find("too large")) << message;
}

} // namespace
