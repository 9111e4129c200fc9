// What the CPL model has no member for (SMPTE ST 429-16 composition metadata, extensions of other namespaces)
// survives encryption: the signed CPL holds the same elements in the same places, judged by Python's own XML
// parser, xmllint, xmlsec1 and the DCP checker.

#include "support/EncrypterFixture.h"

#include <CplTexts.h>
#include <CplXmlOracle.h>

#include <LibDcp/Cpl.h>
#include <LibLocker/MxfWrapper.h>

#include <CppUtils/Uuid.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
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

class DcpEncrypterCarriedElementsTest : public EncrypterFixture {};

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

} // namespace
