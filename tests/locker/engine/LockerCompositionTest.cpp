// What an encryption job makes of the compositions of a package: the signed CPL holds every asset element of
// the source's and every track file that a reel names is encrypted under a key of the KDM, or the job is
// refused before anything is re-wrapped, in a text that names the CPL, the reel and the element. A job that
// only verifies delivers the package as it is. Judged by xmllint, xmlsec1, the reference AS-DCP tools and the
// DCP checker.
#include "support/LockerFixture.h"
#include "support/EncrypterFixture.h"
#include "support/LogCapture.h"
#include "support/TestPackages.h"

#include "../libdcp/KdmTestSupport.h"

#include <AsdcpOracle.h>
#include <CplTexts.h>
#include <CplXmlOracle.h>

#include <LibDcp/Dcp.h>
#include <LibLocker/FailureCause.h>
#include <LibLocker/Locker.h>

#include <CppUtils/Uuid.h>

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using namespace Orvane::Test;

namespace {

// A package of the fixtures, its documents and its one reel.
struct Form {
    bool smpte;
    const char* cplFile;
    const char* pklFile;
    const char* reelId;
};
// The SMPTE fixture package.
const Form SMPTE = {true, "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml", "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml",
                    "d1102bfd-65c2-465c-ab33-200ace46fcf5"};
// The unsigned Interop package with a subtitle of MakeInteropSubtitlePackage.
const Form INTEROP = {false, "cpl_cbfd2bc0-21cf-4a8f-95d8-9cddcbe51296.xml",
                      "pkl_d87a950c-bd6f-41f6-90cc-56ccd673e131.xml", "439ff814-0e1b-44ab-9165-2b265b355f20"};

const char* const TT = " xmlns:tt=\"http://www.smpte-ra.org/schemas/429-12/2008/TT\"";
const char* const MSP = " xmlns:msp=\"http://www.smpte-ra.org/schemas/429-10/2008/Main-Stereo-Picture-CPL\"";
const char* const CC = " xmlns:cc=\"http://www.digicine.com/PROTO-ASDCP-CC-CPL-20070926#\"";

// How a refusal of the package's CPL starts.
std::string Refused(const Form& form)
{
    return "CPL " + std::string(form.cplFile) + " cannot be encrypted whole: reel 1 (urn:uuid:" + form.reelId + ")";
}

// The package's CPL edited as text, its packing list and ASSETMAP following.
void EditCpl(const std::string& package, const std::function<std::string(std::string)>& edit,
             const Form& form = SMPTE)
{
    const std::string path = package + "/" + form.cplFile;
    const std::string listedHash = OpensslSha1Base64(path);
    WriteFileText(path, edit(ReadFileText(path)));
    ListFileAsItIs(path, listedHash);
}

std::string Inserted(std::string text, const std::string& before, const std::string& element)
{
    return text.insert(text.find(before), element);
}

// A copy of the file as the package's track file `name` under a new id, and the reel's asset element that plays
// 24 edit units of it (`more` after its common children).
std::string AddTrackAsset(const std::string& package, const std::string& element, const std::string& declarations,
                          const std::string& name, const std::string& file, unsigned intrinsicDuration,
                          const std::string& more = "", const Form& form = SMPTE)
{
    const std::string id = Uuid::Generate().ToString();
    AddTrackFile(package, form.pklFile, name, file, id);
    return "<" + element + declarations + "><Id>urn:uuid:" + id + "</Id><EditRate>24 1</EditRate><IntrinsicDuration>" +
           std::to_string(intrinsicDuration) + "</IntrinsicDuration><EntryPoint>0</EntryPoint><Duration>24</Duration>" +
           "<Hash>" + OpensslSha1Base64(package + "/" + name) + "</Hash>" + more + "</" + element + ">";
}

// The packing list types the package's file of the id as `type`; the ASSETMAP's length of the packing list
// follows.
void Retype(const std::string& package, const std::string& id, const std::string& type, const Form& form = SMPTE)
{
    const std::string pkl = package + "/" + form.pklFile;
    const std::string listedSize = std::to_string(fs::file_size(pkl));
    std::string text = ReadFileText(pkl);
    const std::size_t start = text.find("<Type>", text.find("urn:uuid:" + id)) + 6;
    WriteFileText(pkl, text.replace(start, text.find("</Type>", start) - start, type));
    EditFile(package + (form.smpte ? "/ASSETMAP.xml" : "/ASSETMAP"), "<Length>" + listedSize + "</Length>",
             "<Length>" + std::to_string(fs::file_size(pkl)) + "</Length>");
}

struct Row {
    const char* name;
    const char* folder;
    // Edits the copy of the form's package.
    std::function<void(const std::string& package)> make;
    // The job's text after the stage's words; empty: the job completes.
    std::string refusal;
    // The CPL fails its schema only once the jobs are queued; the refusal is the start of the text.
    bool failsSchema = false;
    Form form = SMPTE;
    // Completing: the track files of the encrypted package, every one of which must be encrypted and keyed.
    std::vector<std::string> tracks = {"video.mxf", "audio.mxf", "caption.mxf"};
};

struct JobRun {
    std::uint32_t flags;
    bool toDestination;
    bool fails;
};

// The words a failed job's text starts with, by the stage that failed.
std::string StageFailure(std::uint32_t flags, const std::string& folder)
{
    const char* stage = (flags & Locker::VerifyRequested)    ? "DCP Verification failed"
                        : (flags & Locker::EncryptRequested) ? "DCP encryption failed"
                                                             : "DCP upload failed";
    return std::string(stage) + " for DCP \"" + folder + "\": ";
}

// The text of the first element of the document that the XPath names, read by xmllint.
std::string XPathText(const std::string& document, const std::string& expression)
{
    return KdmSupport::XPath(document, "string(" + expression + ")");
}

// The source's id of the package's track file, as the reference reader shows it, in lower case.
std::string TrackId(const std::string& file)
{
    std::string id = AsdcpIdentity(file, "AssetUUID");
    std::transform(id.begin(), id.end(), id.begin(), [](unsigned char c) { return std::tolower(c); });
    return id;
}

class LockerCompositionTest : public LockerFixture {
protected:
    // The encrypted package is whole: each of its track files is encrypted under a key of the KDM, and the
    // signed CPL names it by its new id with that key's id, the ASSETMAP locates it and the packing list lists
    // its hash by that id; no source track file's id is left in any of them.
    // Signed as the published schemas and xmlsec1 want it, loaded by the program with its signatures, and whole
    // for the checker with its KDM.
    void ExpectWhole(const std::string& source, const std::string& written, const std::vector<std::string>& tracks,
                     const Form& form)
    {
        const std::string signedCpl = written + "/" + form.cplFile;
        const std::string assetMap = written + (form.smpte ? "/ASSETMAP.xml" : "/ASSETMAP");
        const std::string pkl = written + "/" + form.pklFile;
        std::string cplText = ReadFileText(signedCpl);
        std::transform(cplText.begin(), cplText.end(), cplText.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        const std::string kdm = SignedKdmFile(standIn, written, temp.Path());
        ASSERT_FALSE(kdm.empty());
        const auto keys = KdmContentKeys(ReadFileText(kdm));
        EXPECT_EQ(tracks.size(), keys.size());
        for (const std::string& track : tracks) {
            SCOPED_TRACE(track);
            const std::string file = written + "/" + track;
            EXPECT_EQ("Yes", AsdcpIdentity(file, "EncryptedEssence"));
            const std::string keyId = AsdcpIdentity(file, "CryptographicKeyID");
            EXPECT_EQ(1u, keys.count(keyId)) << "no key " << keyId << " in the KDM";
            const std::string id = TrackId(file);
            EXPECT_EQ("urn:uuid:" + keyId,
                      XPathText(signedCpl, "//*[*[local-name()='Id']='urn:uuid:" + id + "']/*[local-name()='KeyId']"));
            EXPECT_EQ(track,
                      XPathText(assetMap, "//*[*[local-name()='Id']='urn:uuid:" + id + "']//*[local-name()='Path']"));
            EXPECT_EQ(OpensslSha1Base64(file),
                      XPathText(pkl, "//*[*[local-name()='Id']='urn:uuid:" + id + "']/*[local-name()='Hash']"));
            if (fs::exists(source + "/" + track)) {
                const std::string sourceId = TrackId(source + "/" + track);
                EXPECT_NE(sourceId, id) << track << " kept the source's id";
                // The Interop fixture's annotations name the files, whose names hold the ids.
                if (form.smpte) {
                    EXPECT_EQ(std::string::npos, cplText.find(sourceId))
                        << "the signed CPL names the source's " << track;
                }
                const std::string sourceIdElements =
                    "count(//*[local-name()='Id'][contains(translate(., 'ABCDEF', 'abcdef'), '" + sourceId + "')])";
                EXPECT_EQ("0", XPathText(signedCpl, sourceIdElements)) << "the signed CPL names the source's " << track;
                EXPECT_EQ("0", XPathText(assetMap, sourceIdElements)) << "the ASSETMAP names the source's " << track;
                EXPECT_EQ("0", XPathText(pkl, sourceIdElements)) << "the packing list names the source's " << track;
            }
        }
        EXPECT_EQ("", CplSchemas().Validate(signedCpl, form.smpte));
        EXPECT_EQ("", XmlsecFailure(signedCpl));
        Orvane::LibDcp::Dcp dcp;
        Orvane::LibDcp::Dcp::LoadOptions options;
        options.skipSignatureVerification = false;
        EXPECT_NO_THROW(dcp.Load(written, options));
        EXPECT_EQ(DcpCheckErrors(written, "-kdm " + ShellQuote(kdm) + " -key " +
                                              ShellQuote(SharedPath("fixtures/certs/leaf.key"))),
                  std::vector<std::string>());
    }

    // The closed caption of the encrypted package is encrypted with the key that its CPL entry names and the KDM
    // holds: the reference reader decrypts it to what it reads of the source's.
    void ExpectClosedCaptionKeyed(const std::string& source, const std::string& written)
    {
        const std::string signedCpl = written + "/" + SMPTE.cplFile;
        const std::string caption = "//*[local-name()='ClosedCaption']/*[local-name()='";
        const std::string id = XPathText(signedCpl, caption + "Id']");
        const std::string keyId = XPathText(signedCpl, caption + "KeyId']");
        ASSERT_EQ(0u, keyId.rfind("urn:uuid:", 0)) << "the closed caption has no KeyId";
        const std::string kdm = SignedKdmFile(standIn, written, temp.Path());
        ASSERT_FALSE(kdm.empty());
        const auto keys = KdmContentKeys(ReadFileText(kdm));
        EXPECT_EQ(3u, keys.size());
        ASSERT_EQ(1u, keys.count(keyId.substr(9))) << "no key " << keyId << " in the KDM";

        const std::string track = written + "/caption.mxf";
        EXPECT_EQ("Yes", AsdcpIdentity(track, "EncryptedEssence"));
        EXPECT_EQ(keyId.substr(9), AsdcpIdentity(track, "CryptographicKeyID"));
        EXPECT_EQ(id.substr(9), AsdcpIdentity(track, "AssetUUID"));
        const AsdcpExtraction expected = AsdcpExtract(source + "/caption.mxf");
        const AsdcpExtraction decrypted = AsdcpExtract(track, AsdcpEssence::Ordinary, keys.at(keyId.substr(9)));
        EXPECT_EQ(0, decrypted.exitCode) << decrypted.output;
        EXPECT_EQ(2u, expected.digests.size());
        EXPECT_EQ(expected.digests, decrypted.digests);
    }
};

// The table of compositions in parts of every COMPOSITION_PARTS-th row, so that each stays short on a busy
// machine.
constexpr int COMPOSITION_PARTS = 3;
class LockerCompositionTableTest : public LockerCompositionTest, public ::testing::WithParamInterface<int> {};

} // namespace

// A reel holds one main picture, sound, subtitle or caption in the program's model, and the program encrypts
// only the tracks that it reads: a CPL that needs more is refused, whether the job verifies first or not, and
// only verifying the package still delivers it.
TEST_P(LockerCompositionTableTest, EncryptionKeepsEveryTrackOfTheCompositionOrIsRefusedBeforeTheRewrap)
{
    // A timed-text file of the reel's length, as the reference tools write it.
    const TempDir work;
    const std::string timedText = AsdcpMakeTimedText(work.Path(), "en", 24);
    const auto addTimedText = [&timedText](const std::string& package, const std::string& element,
                                           const std::string& declarations, const std::string& name) {
        return AddTrackAsset(package, element, declarations, name, timedText, 24);
    };
    // The fixture's picture and sound track files, and a track that another package holds.
    const std::string picture = "5407b210-4441-4e97-8b16-8bdc7c12da54";
    const std::string sound = "97f0f352-5b77-48ee-a558-9df37717f4fa";
    const std::string elsewhere = Uuid::Generate().ToString();
    const auto noted = [](const std::string& note) {
        return [note](const std::string& package) {
            EditCpl(package, [&note](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, note); });
        };
    };
    // An ST 429-12 main closed caption at the end of the reel's AssetList, `more` after its common children.
    const auto mainClosedCaption = [&timedText](const std::string& declarations, const std::string& more) {
        return [&timedText, declarations, more](const std::string& package) {
            const std::string caption =
                AddTrackAsset(package, "tt:MainClosedCaption", declarations, "caption.mxf", timedText, 24, more);
            EditCpl(package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, caption); });
        };
    };
    const std::string notReadVideo = Refused(SMPTE) + ": x:Note names track file video.mxf, but this program does not "
                                                      "read that element, so it cannot encrypt the file for it";
    const std::string notReadAudio = Refused(SMPTE) + ": x:Note names track file audio.mxf, but this program does not "
                                                      "read that element, so it cannot encrypt the file for it";
    const std::vector<Row> rows = {
        {"a subtitle and a caption in one reel", "subtitled",
         [&](const std::string& package) {
             const std::string subtitle = addTimedText(package, "MainSubtitle", "", "sub.mxf");
             const std::string caption = addTimedText(package, "tt:MainCaption", TT, "caption.mxf");
             EditCpl(package, [&](std::string text) {
                 return CplTexts::WithAtEndOfAssetList(Inserted(text, "<meta:CompositionMetadataAsset", subtitle), 0,
                                                      caption);
             });
         },
         Refused(SMPTE) + " holds MainSubtitle (track file sub.mxf) and tt:MainCaption, of which a reel can keep only one"},
        {"a stereoscopic picture beside the picture", "stereoscopic",
         [](const std::string& package) {
             const TempDir work;
             const std::string picture =
                 AddTrackAsset(package, "msp:MainStereoscopicPicture", MSP, "stereo.mxf",
                               AsdcpMakeStereoscopic(work.Path(), 24), 24,
                               "<FrameRate>48 1</FrameRate><ScreenAspectRatio>1998 1080</ScreenAspectRatio>");
             EditCpl(package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, picture); });
         },
         Refused(SMPTE) + " holds MainPicture (track file video.mxf) and msp:MainStereoscopicPicture, of which a reel can "
                   "keep only one"},
        {"two captions in one reel", "captioned",
         [&](const std::string& package) {
             const std::string first = addTimedText(package, "tt:MainCaption", TT, "caption1.mxf");
             const std::string second = addTimedText(package, "tt:MainCaption", TT, "caption2.mxf");
             EditCpl(package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, first + second); });
         },
         Refused(SMPTE) + " holds tt:MainCaption (track file caption1.mxf) and tt:MainCaption, of which a reel can keep only "
                   "one"},
        {"an element of another namespace naming the sound's track file", "noted",
         [](const std::string& package) {
             EditCpl(package, [](std::string text) {
                 return CplTexts::WithAtEndOfAssetList(
                     text, 0,
                     "<x:Note xmlns:x=\"urn:example:x\"><x:Track>urn:uuid:97F0F352-5B77-48EE-A558-9DF37717F4FA"
                     "</x:Track></x:Note>");
             });
         },
         Refused(SMPTE) + ": x:Note names track file audio.mxf, but this program does not read that element, so it cannot "
                   "encrypt the file for it"},
        {"an element of another namespace, all that names a track file", "extra",
         [&](const std::string& package) {
             const std::string id = Uuid::Generate().ToString();
             AddTrackFile(package, SMPTE.pklFile, "extra.mxf", timedText, id);
             EditCpl(package, [&](std::string text) {
                 return CplTexts::WithAtEndOfAssetList(
                     text, 0, "<x:Note xmlns:x=\"urn:example:x\" x:track=\"" + id + "\"/>");
             });
         },
         Refused(SMPTE) + ": x:Note names track file extra.mxf, but this program does not read that element, so it cannot "
                   "encrypt the file for it"},
        {"a closed caption of SMPTE ST 429-12", "closed", mainClosedCaption(TT, ""), ""},
        {"a list of ids in the text of an element of another namespace", "listed",
         [&](const std::string& package) {
             const std::string caption = Uuid::Generate().ToString();
             AddTrackFile(package, SMPTE.pklFile, "caption.mxf", timedText, caption);
             noted("<x:Note xmlns:x=\"urn:example:x\"><x:Tracks>urn:uuid:" + Uuid::Generate().ToString() +
                   " urn:uuid:" + caption + "</x:Tracks></x:Note>")(package);
         },
         Refused(SMPTE) + ": x:Note names track file caption.mxf, but this program does not read that element, so it "
                          "cannot encrypt the file for it"},
        {"a list of ids in an attribute", "attributed",
         noted("<x:Note xmlns:x=\"urn:example:x\" x:tracks=\"urn:uuid:" + picture + " urn:uuid:" + sound + "\"/>"),
         notReadVideo},
        {"an id split by a CDATA section", "split",
         noted("<x:Note xmlns:x=\"urn:example:x\"><x:Track>{97F0F352-5B77<![CDATA[-48EE-A558]]>-9DF37717F4FA}"
               "</x:Track></x:Note>"),
         notReadAudio},
        {"a version file whose subtitle another package holds", "version",
         [&](const std::string& package) {
             EditCpl(package, [&](std::string text) {
                 return Inserted(text, "<meta:CompositionMetadataAsset",
                                 "<MainSubtitle><Id>urn:uuid:" + elsewhere +
                                     "</Id><EditRate>24 1</EditRate><IntrinsicDuration>24</IntrinsicDuration>"
                                     "</MainSubtitle>");
             });
         },
         Refused(SMPTE) + ": MainSubtitle plays track urn:uuid:" + elsewhere +
             ", which is not in this package, so this program cannot encrypt it"},
        {"a subtitle that names a file of the package other than a track file", "document",
         [](const std::string& package) {
             EditCpl(package, [](std::string text) {
                 return Inserted(text, "<meta:CompositionMetadataAsset",
                                 "<MainSubtitle><Id>urn:uuid:d199d58b-5ef8-4d49-b270-07e590ccb280</Id><EditRate>24 1"
                                 "</EditRate><IntrinsicDuration>24</IntrinsicDuration></MainSubtitle>");
             });
         },
         Refused(SMPTE) + ": MainSubtitle plays pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml, which is not a track "
                          "file, so this program cannot encrypt it"},
        {"a sound track file without the .mxf ending", "renamed",
         [](const std::string& package) {
             fs::rename(package + "/audio.mxf", package + "/audio.wav.bin");
             const std::string assetMap = package + "/ASSETMAP.xml";
             std::string text = ReadFileText(assetMap);
             const std::string path = "<Path>audio.mxf</Path>";
             WriteFileText(assetMap, text.replace(text.find(path), path.size(), "<Path>audio.wav.bin</Path>"));
         },
         "", false, SMPTE, {"video.mxf", "audio.wav.bin"}},
        // A re-wrapped file is a new asset, whatever its packing list calls it.
        {"a sound track file typed as an image, beside a closed caption", "typed",
         [&](const std::string& package) {
             const std::string caption = addTimedText(package, "tt:ClosedCaption", TT, "caption.mxf");
             EditCpl(package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, caption); });
             Retype(package, sound, "image/png");
         },
         ""},
        {"a sound track file typed and named as a font", "font",
         [&](const std::string& package) {
             fs::rename(package + "/audio.mxf", package + "/audio.ttf");
             EditFile(package + "/ASSETMAP.xml", "<Path>audio.mxf</Path>", "<Path>audio.ttf</Path>");
             Retype(package, sound, "application/ttf");
         },
         "", false, SMPTE, {"video.mxf", "audio.ttf"}},
        // An Interop package's fonts and images are no items of a job of their own.
        {"an Interop sound track file typed as an image", "interoptyped",
         [](const std::string& package) {
             Retype(package, "69cf9eaf-9a99-4776-b022-6902208626c3", "image/png", INTEROP);
         },
         "", false, INTEROP,
         {"j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf", "pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf"}},
        {"one caption track under a closed caption and a main closed caption", "twice",
         [&](const std::string& package) {
             std::string closed = addTimedText(package, "tt:ClosedCaption", TT, "caption.mxf");
             std::string main = closed;
             for (std::size_t at = main.find("tt:ClosedCaption"); at != std::string::npos;
                  at = main.find("tt:ClosedCaption", at)) {
                 main.replace(at, 3, "tt:Main");
             }
             EditCpl(package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, closed + main); });
         },
         Refused(SMPTE) + " holds tt:ClosedCaption (track file caption.mxf) and tt:MainClosedCaption, of which a reel "
                          "can keep only one"},
        {"a child of another namespace in a main closed caption", "foreign",
         mainClosedCaption(TT, "<x:Cue xmlns:x=\"urn:example:x\">1</x:Cue>"),
         Refused(SMPTE) + ": tt:MainClosedCaption (track file caption.mxf) holds x:Cue, which this program does not "
                          "read, so the CPL it signs would lose it"},
        // The program writes it as a tt:ClosedCaption from what it reads of it.
        {"an attribute of another namespace on a main closed caption", "marked",
         mainClosedCaption(std::string(TT) + " xmlns:x=\"urn:example:x\" x:cue=\"1\"", ""),
         Refused(SMPTE) + ": tt:MainClosedCaption (track file caption.mxf) holds the attribute x:cue, which this "
                          "program does not read, so the CPL it signs would lose it"},
        {"an element of another namespace inside the language of a main closed caption", "nested",
         mainClosedCaption(TT, "<tt:Language>en<x:Region xmlns:x=\"urn:example:x\">GB</x:Region></tt:Language>"),
         Refused(SMPTE) + ": tt:MainClosedCaption (track file caption.mxf) holds x:Region inside tt:Language, which "
                          "this program does not read, so the CPL it signs would lose it"},
        {"two languages in a main closed caption", "languages",
         mainClosedCaption(TT, "<tt:Language>en</tt:Language><tt:Language>fr</tt:Language>"),
         Refused(SMPTE) + ": tt:MainClosedCaption (track file caption.mxf) holds more than one tt:Language, of which "
                          "this program reads only the first, so the CPL it signs would lose the others"},
        {"one track file played as the picture and as the sound", "doubled",
         [&](const std::string& package) {
             EditCpl(package, [&](std::string text) {
                 const std::size_t id = text.find("<Id>", text.find("<MainSound>")) + 4;
                 return text.replace(id, text.find("</Id>", id) - id, "urn:uuid:" + picture);
             });
         },
         Refused(SMPTE) + ": MainSound plays track file video.mxf, which MainPicture of reel 1 of CPL " +
             SMPTE.cplFile + " plays as well: one track file cannot be keyed as two kinds of track"},
        {"a CPL that fails its schema", "invalid",
         [](const std::string& package) {
             EditCpl(package, [](std::string text) {
                 return Inserted(text, "</MainSound>", "<x:Mix xmlns:x=\"urn:example:x\">stem</x:Mix>");
             });
         },
         "\"" + std::string(SMPTE.cplFile) + "\" could not be read: Parsing CPL failed. Errors: ", true},
        // Interop timed text is not encrypted: a closed caption in a track file would play in the clear.
        {"an Interop closed caption in a track file", "interop",
         [&](const std::string& package) {
             const std::string caption =
                 AddTrackAsset(package, "cc:MainClosedCaption", CC, "cc.mxf", timedText, 24, "", INTEROP);
             EditCpl(
                 package, [&](std::string text) { return CplTexts::WithAtEndOfAssetList(text, 0, caption); }, INTEROP);
         },
         Refused(INTEROP) + ": MainClosedCaption names track file cc.mxf, but this program does not encrypt the tracks "
                            "of that element, so it would play unencrypted",
         false, INTEROP},
    };
    const CplSchemas schemas;
    auto locker = MakeLocker();
    int index = 0;
    for (const Row& row : rows) {
        if (index++ % COMPOSITION_PARTS != GetParam())
            continue;
        SCOPED_TRACE(row.name);
        const std::string package = row.form.smpte ? Package(row.folder) : temp / row.folder;
        if (!row.form.smpte) {
            MakeInteropSubtitlePackage(package);
        }
        const std::string cpl = package + "/" + row.form.cplFile;
        if (!row.failsSchema) {
            row.make(package);
            ASSERT_EQ("", schemas.Validate(cpl, row.form.smpte));
        }
        // Refused: only verified, encrypted into a folder, verified and encrypted in place. Failing its schema:
        // each stage that loads the package first.
        const std::vector<JobRun> runs = row.failsSchema     ? std::vector<JobRun>{{0x05, true, true},
                                                                                   {0x04, true, true},
                                                                                   {0x10, false, true}}
                                         : row.refusal.empty() ? std::vector<JobRun>{{0x05, true, false}}
                                                               : std::vector<JobRun>{{0x01, false, false},
                                                                                     {0x04, true, true},
                                                                                     {0x05, false, true}};
        std::vector<Locker::Job> jobs;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const std::string destination =
                runs[i].toDestination ? temp / ("encrypted/" + std::string(row.folder) + std::to_string(i)) : "";
            jobs.push_back(MakeJob(package, runs[i].flags, destination));
            locker->AddJob(jobs.back());
        }
        if (row.failsSchema) {
            row.make(package);
            ASSERT_NE("", schemas.Validate(cpl, true));
        }
        const auto before = FolderSnapshot(package);
        const std::size_t signingRequests = standIn.ReceivedSigningRequests().size();
        const std::size_t kdms = standIn.ReceivedKdms().size();
        LogCapture log("DcpEncrypter");
        RunQueue(*locker);

        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE("job " + std::to_string(runs[i].flags));
            const auto reports = ReportsOf(jobs[i].id);
            ASSERT_FALSE(reports.empty());
            if (!runs[i].fails) {
                EXPECT_EQ(reports.back().status, Locker::Completed) << reports.back().text;
                continue;
            }
            const std::string text = FailureText(jobs[i].id);
            const std::string expected = StageFailure(runs[i].flags, row.folder) + row.refusal;
            if (row.failsSchema) {
                EXPECT_EQ(0u, text.rfind(expected, 0)) << text;
                EXPECT_GT(text.size(), expected.size()) << text;
            } else {
                EXPECT_EQ(expected, text);
            }
            // Refused before any file was looked at, let alone re-wrapped.
            EXPECT_TRUE(std::none_of(reports.begin(), reports.end(), [](const Report& report) {
                return !IsStageReport(report) && report.taskId != Uuid::NIL;
            }));
            if (!jobs[i].destinationPath.empty()) {
                EXPECT_FALSE(fs::exists(jobs[i].destinationPath));
            }
        }
        if (!row.refusal.empty()) {
            const auto debug = log.Messages(log4cplus::DEBUG_LOG_LEVEL);
            EXPECT_TRUE(std::none_of(debug.begin(), debug.end(), [](const std::string& message) {
                return message.rfind("Starting wrap of MXF", 0) == 0;
            })) << "a track file was re-wrapped";
            EXPECT_EQ(signingRequests, standIn.ReceivedSigningRequests().size());
            EXPECT_EQ(kdms, standIn.ReceivedKdms().size());
            EXPECT_TRUE(before == FolderSnapshot(package)) << "the package changed";
        } else {
            EXPECT_TRUE(before == FolderSnapshot(package)) << "the package changed";
            ExpectWhole(package, jobs.front().destinationPath, row.tracks, row.form);
            if (std::count(row.tracks.begin(), row.tracks.end(), "caption.mxf") != 0) {
                ExpectClosedCaptionKeyed(package, jobs.front().destinationPath);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Compositions, LockerCompositionTableTest, ::testing::Range(0, COMPOSITION_PARTS),
                         [](const ::testing::TestParamInfo<int>& info) { return "Part" + std::to_string(info.param); });

// A package whose CPL fails its schema is named with that file when it cannot be added as a job, and when a
// saved job of it cannot be restored.
TEST_F(LockerCompositionTest, PackageWhoseCplFailsItsSchemaIsNamedByTheFileAsItIsAddedOrRestored)
{
    const std::string package = Package("invalid");
    std::string saved;
    {
        auto locker = MakeLocker();
        locker->AddJob(MakeJob(package, 0x05));
        saved = locker->SaveState();
    }
    EditCpl(package, [](std::string text) {
        return Inserted(text, "</MainSound>", "<x:Mix xmlns:x=\"urn:example:x\">stem</x:Mix>");
    });
    const std::string named = "\"" + std::string(SMPTE.cplFile) + "\" could not be read: Parsing CPL failed. Errors: ";

    auto locker = MakeLocker();
    try {
        locker->AddJob(MakeJob(package, 0x05));
        ADD_FAILURE() << "the package was added";
    } catch (const std::exception& error) {
        const std::string text = Orvane::LibLocker::FailureCause::Describe(error);
        EXPECT_EQ(0u, text.rfind(named, 0)) << text;
    }
    progress.Clear();
    locker->LoadState(saved);
    EXPECT_TRUE(locker->GetJobs().empty());
    const auto reports = progress.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Locker::Failed);
    EXPECT_EQ(0u, reports[0].text.rfind("Unable to restore the job of DCP \"invalid\": " + named, 0)) << reports[0].text;
}
