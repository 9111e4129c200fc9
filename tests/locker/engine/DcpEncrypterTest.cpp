// The encryption stage against the stand-in services: what it writes is judged by tools we did not write
// (openssl, the KLV essence oracle, the reference AS-DCP reader, xmlsec1, xmllint and the DCP checker).

#include "support/EncrypterFixture.h"

#include "../libdcp/KdmTestSupport.h"

#include <LibLocker/DcpEncrypter.h>

#include <CppUtils/DateTime.h>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace fs = std::filesystem;

using Orvane::CppUtils::DateTime;
using Orvane::CppUtils::Uuid;
using namespace Orvane::Test;

namespace {

const char* const SMPTE_PLAIN_ASSETMAP = "017b3de4-6dda-408d-b19b-6711354b0bc3";
const char* const SMPTE_PLAIN_CPL = "6affb8ee-0020-4dff-a53c-17652f6358ab";
const char* const SMPTE_PLAIN_CPL_FILE = "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
const char* const SMPTE_PLAIN_PKL_FILE = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
// notAfter of the fixture company certificate.
const char* const FIXTURE_LEAF_NOT_AFTER = "2032-12-17T20:02:54+00:00";

std::string _Text(const pugi::xml_node& node, const char* localName)
{
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        const std::string name = child.name();
        const std::size_t colon = name.find(':');
        if ((colon == std::string::npos ? name : name.substr(colon + 1)) == localName) {
            return child.child_value();
        }
    }
    return std::string();
}

std::string _Id(const std::string& urn)
{
    return urn.rfind("urn:uuid:", 0) == 0 ? urn.substr(9) : urn;
}

pugi::xpath_node_set _Elements(const pugi::xml_document& document, const std::string& localName)
{
    return document.select_nodes(("//*[local-name()='" + localName + "']").c_str());
}

// An encrypted package as its documents describe it, read with an XML parser of its own.
struct WrittenPackage {
    struct Listed {
        std::string hash;
        std::uint64_t size = 0;
        std::string type;
    };
    std::string assetMapId;
    std::map<std::string, std::string> paths;   // asset id -> path (ASSETMAP)
    std::map<std::string, Listed> listed;        // asset id -> PKL entry
    std::vector<std::string> pklIds;
    std::vector<std::string> cplIds;
    std::map<std::string, std::string> keyIds;   // track asset id -> KeyId (CPLs)
    std::vector<std::string> reelIds;

    explicit WrittenPackage(const std::string& dir)
    {
        pugi::xml_document assetMap;
        const std::string assetMapPath =
            fs::exists(dir + "/ASSETMAP.xml") ? dir + "/ASSETMAP.xml" : dir + "/ASSETMAP";
        EXPECT_TRUE(assetMap.load_file(assetMapPath.c_str()));
        assetMapId = _Id(_Text(assetMap.document_element(), "Id"));
        for (const auto& asset : _Elements(assetMap, "Asset")) {
            const std::string id = _Id(_Text(asset.node(), "Id"));
            const pugi::xml_node chunk = asset.node().select_node(".//*[local-name()='Chunk']").node();
            paths[id] = _Text(chunk, "Path");
            if (asset.node().select_node("*[local-name()='PackingList']")) {
                pklIds.push_back(id);
            }
        }
        for (const std::string& pklId : pklIds) {
            pugi::xml_document pkl;
            EXPECT_TRUE(pkl.load_file((dir + "/" + paths[pklId]).c_str()));
            for (const auto& asset : _Elements(pkl, "Asset")) {
                Listed entry{_Text(asset.node(), "Hash"), std::stoull(_Text(asset.node(), "Size")),
                             _Text(asset.node(), "Type")};
                const std::string id = _Id(_Text(asset.node(), "Id"));
                listed[id] = entry;
                if (entry.type == "text/xml" || entry.type == "text/xml;asdcpKind=CPL") {
                    cplIds.push_back(id);
                }
            }
        }
        for (const std::string& cplId : cplIds) {
            pugi::xml_document cpl;
            EXPECT_TRUE(cpl.load_file((dir + "/" + paths[cplId]).c_str()));
            for (const auto& reel : _Elements(cpl, "Reel")) {
                reelIds.push_back(_Id(_Text(reel.node(), "Id")));
                for (const auto& track : reel.node().select_nodes(".//*[local-name()='AssetList']/*")) {
                    keyIds[_Id(_Text(track.node(), "Id"))] = _Id(_Text(track.node(), "KeyId"));
                }
            }
        }
    }
};

std::string _New(const std::map<Uuid, Uuid>& ids, const std::string& oldId)
{
    return ids.at(Uuid(oldId)).ToString();
}

// A second CPL in the package, a copy of the first under another id (edited by `edit`), listed by the ASSETMAP
// and the PKL: it plays the same track files.
void _AddCopyOfTheCpl(const std::string& source, const std::string& cplId, const std::string& cplFile,
                      const std::function<void(std::string&)>& edit = {})
{
    std::string text = ReadFileText(source + "/" + SMPTE_PLAIN_CPL_FILE);
    text.replace(text.find(SMPTE_PLAIN_CPL), 36, cplId);
    if (edit) {
        edit(text);
    }
    WriteFileText(source + "/" + cplFile, text);
    EditFile(source + "/ASSETMAP.xml", "</AssetList>",
             "<Asset><Id>urn:uuid:" + cplId + "</Id><ChunkList><Chunk><Path>" + cplFile +
                 "</Path></Chunk></ChunkList></Asset></AssetList>");
    EditFile(source + "/" + SMPTE_PLAIN_PKL_FILE, "</AssetList>",
             "<Asset><Id>urn:uuid:" + cplId + "</Id><Hash>" + OpensslSha1Base64(source + "/" + cplFile) +
                 "</Hash><Size>" + std::to_string(fs::file_size(source + "/" + cplFile)) +
                 "</Size><Type>text/xml</Type></Asset></AssetList>");
}

// The machine's zone while it lives (a POSIX TZ text, so no zone database is needed).
class LocalZone {
public:
    explicit LocalZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ")) {
            _previous = previous;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone()
    {
        if (_previous) {
            setenv("TZ", _previous->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    LocalZone(const LocalZone&) = delete;
    LocalZone& operator=(const LocalZone&) = delete;

private:
    std::optional<std::string> _previous;
};

class DcpEncrypterTest : public EncrypterFixture {
protected:
    // Every PKL entry names a file of the folder with that size and SHA-1; CPLs and PKLs are texts the
    // service signed, with signatures xmlsec1 accepts; the folder holds nothing the ASSETMAP does not name
    // beyond `otherFiles`.
    void ExpectConsistentSignedPackage(const std::string& dir, const WrittenPackage& package,
                                       const std::set<std::string>& otherFiles = {})
    {
        std::set<std::string> named(otherFiles.begin(), otherFiles.end());
        named.insert(fs::exists(dir + "/ASSETMAP.xml") ? "ASSETMAP.xml" : "ASSETMAP");
        named.insert(fs::exists(dir + "/VOLINDEX.xml") ? "VOLINDEX.xml" : "VOLINDEX");
        for (const auto& [id, path] : package.paths) {
            named.insert(path);
        }
        const std::vector<std::string> files = FilesBelow(dir);
        EXPECT_EQ(std::vector<std::string>(named.begin(), named.end()), files);

        for (const auto& [id, entry] : package.listed) {
            SCOPED_TRACE(id);
            ASSERT_EQ(1u, package.paths.count(id));
            const std::string path = dir + "/" + package.paths.at(id);
            EXPECT_EQ(entry.size, fs::file_size(path));
            EXPECT_EQ(entry.hash, OpensslSha1Base64(path));
        }
        const std::vector<std::string> signedTexts = standIn->ReceivedSignedDocuments();
        std::vector<std::string> documents = package.cplIds;
        documents.insert(documents.end(), package.pklIds.begin(), package.pklIds.end());
        for (const std::string& id : documents) {
            SCOPED_TRACE(id);
            const std::string path = dir + "/" + package.paths.at(id);
            EXPECT_NE(signedTexts.end(), std::find(signedTexts.begin(), signedTexts.end(), ReadFileText(path)));
            EXPECT_EQ("", XmlsecFailure(path));
        }
    }

    // Each track file's reports, in the order given, come in one run: the re-wrap's (up to 50) then the
    // hashing's (up to 100), all with the count of the files done before it.
    void ExpectOneRunOfReportsPerTrack(const StageReports& reports, const std::vector<std::string>& trackIds,
                                       std::uint32_t total)
    {
        std::vector<std::string> runs;
        for (const auto& report : reports.reports) {
            if (runs.empty() || runs.back() != report.assetId) {
                runs.push_back(report.assetId);
            }
        }
        std::size_t lastRun = 0;
        for (std::uint32_t done = 0; done < trackIds.size(); ++done) {
            SCOPED_TRACE(trackIds[done]);
            EXPECT_EQ(1, std::count(runs.begin(), runs.end(), trackIds[done]));
            const std::size_t run = std::find(runs.begin(), runs.end(), trackIds[done]) - runs.begin();
            EXPECT_LE(lastRun, run);
            lastRun = run;
            const auto track = reports.Of(trackIds[done]);
            ASSERT_FALSE(track.empty());
            bool hashing = false;
            float last = 0;
            for (const auto& report : track) {
                EXPECT_GE(report.progress, last);
                hashing = hashing || report.progress > 50;
                EXPECT_EQ(done, report.done);
                EXPECT_EQ(total, report.total);
                last = report.progress;
            }
            EXPECT_TRUE(hashing);
            EXPECT_EQ(100, track.back().progress);
        }
    }

    // The KDM the service received for the CPL, as it signed and kept it, written to a file; fails when
    // there is not exactly one.
    std::string KdmFileFor(const std::string& cplId, const std::string& name)
    {
        std::vector<std::string> found;
        for (const std::string& kdm : standIn->SignedKdms()) {
            if (kdm.find("<CompositionPlaylistId>urn:uuid:" + cplId + "</CompositionPlaylistId>") != std::string::npos) {
                found.push_back(kdm);
            }
        }
        EXPECT_EQ(1u, found.size()) << cplId;
        const std::string path = temp / name;
        WriteFileText(path, found.empty() ? std::string() : found.front());
        return path;
    }

    // Each encrypted track file decrypts, with its key from the KDM, to the essence of its source file, every
    // MIC checked by the KLV oracle and every HMAC by the reference AS-DCP reader.
    void ExpectTracksDecryptToSource(const std::string& dir, const WrittenPackage& package,
                                     const std::map<std::string, std::string>& keys,
                                     const std::map<std::string, std::string>& sourceByNewId)
    {
        for (const auto& [trackId, sourcePath] : sourceByNewId) {
            SCOPED_TRACE(trackId);
            ASSERT_EQ(1u, package.keyIds.count(trackId));
            const std::string keyId = package.keyIds.at(trackId);
            ASSERT_EQ(1u, keys.count(keyId)) << "no key " << keyId << " in the KDM";
            const std::string path = dir + "/" + package.paths.at(trackId);
            const std::string expected = EssenceDigest(sourcePath);
            EXPECT_NE(std::string::npos, expected.find("frames 24")) << expected;
            EXPECT_EQ(expected, EssenceDigest(path, keys.at(keyId)));
            TempDir frames;
            std::string output;
            EXPECT_EQ(0, AsdcpExtract(path, keys.at(keyId), frames.Path(), &output)) << output;
        }
    }
};

TEST_F(DcpEncrypterTest, SmptePackageIsEncryptedIntoTheDestination)
{
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    const std::string destination = temp / "out";
    fs::create_directories(destination);
    WriteFileText(destination + "/notes.txt", "the user's own file");
    const auto sourceBefore = FolderSnapshot(source);

    ASSERT_NO_THROW(Encrypt(source, destination));

    EXPECT_EQ(sourceBefore, FolderSnapshot(source));
    EXPECT_EQ("the user's own file", ReadFileText(destination + "/notes.txt"));
    const WrittenPackage package(destination);
    EXPECT_EQ(_New(lastIds, SMPTE_PLAIN_ASSETMAP), package.assetMapId);
    ASSERT_EQ(1u, package.cplIds.size());
    EXPECT_EQ(_New(lastIds, SMPTE_PLAIN_CPL), package.cplIds[0]);
    EXPECT_EQ(SMPTE_PLAIN_CPL_FILE, package.paths.at(package.cplIds[0]));
    ExpectConsistentSignedPackage(destination, package, {"notes.txt"});

    const std::string kdmPath = KdmFileFor(package.cplIds[0], "kdm.xml");
    std::string output;
    EXPECT_EQ(0, KdmSupport::XmllintValidateKdm(temp, kdmPath, &output)) << output;
    EXPECT_EQ("A Test DCP", KdmSupport::XPath(kdmPath, "string(//*[local-name()='ContentTitleText'])"));
    EXPECT_EQ("KDM Generated from Orvane Vantel 3.2.1.0",
              KdmSupport::XPath(kdmPath, "string(//*[local-name()='AuthenticatedPublic']/*[local-name()='AnnotationText'])"));
    EXPECT_EQ(FIXTURE_LEAF_NOT_AFTER, KdmSupport::XPath(kdmPath, "string(//*[local-name()='ContentKeysNotValidAfter'])"));
    const std::map<std::string, std::string> keys = KdmContentKeys(ReadFileText(kdmPath));
    EXPECT_EQ(2u, keys.size());

    ExpectTracksDecryptToSource(destination, package, keys,
                                {{_New(lastIds, "5407b210-4441-4e97-8b16-8bdc7c12da54"), source + "/video.mxf"},
                                 {_New(lastIds, "97f0f352-5b77-48ee-a558-9df37717f4fa"), source + "/audio.mxf"}});

    // The whole package the way a cinema's ingest reads it, the essence decrypted with the signed DKDM.
    fs::remove(destination + "/notes.txt");
    EXPECT_EQ(1u, standIn->ReceivedKdms().size());
    EXPECT_EQ(std::vector<std::string>(),
              DcpCheckErrors(destination, "-kdm " + ShellQuote(kdmPath) + " -key " +
                                              ShellQuote(SharedPath("fixtures/certs/leaf.key"))));
}

TEST_F(DcpEncrypterTest, InteropPackageKeepsItsFormAndCopiesItsSubtitle)
{
    const std::string source = CopyFixtureDcp(temp, "interop-signed", "source");
    // The subtitle in a folder of its own, named after it as Interop packages do.
    const std::string folder = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";
    const InteropSubtitleIds subtitle = AddInteropSubtitle(source, folder, SystemFontPath());
    const std::string destination = temp / "out";
    fs::create_directories(destination);
    const auto sourceBefore = FolderSnapshot(source);

    ASSERT_NO_THROW(Encrypt(source, destination));

    EXPECT_EQ(sourceBefore, FolderSnapshot(source));
    EXPECT_TRUE(fs::exists(destination + "/ASSETMAP"));
    EXPECT_TRUE(fs::exists(destination + "/VOLINDEX"));
    const WrittenPackage package(destination);
    ExpectConsistentSignedPackage(destination, package);

    // The subtitle, its font and its image keep their ids, paths and bytes, and stay unencrypted.
    for (const std::string& id : {subtitle.subtitle, subtitle.font, subtitle.image}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(1u, package.paths.count(id));
        const std::string path = package.paths.at(id);
        EXPECT_EQ(0u, path.rfind(folder + "/", 0));
        EXPECT_EQ(ReadFileText(source + "/" + path), ReadFileText(destination + "/" + path));
    }
    EXPECT_EQ("", package.keyIds.at(subtitle.subtitle));
    EXPECT_EQ("text/xml;asdcpKind=CPL", package.listed.at(package.cplIds[0]).type);

    const std::string kdmPath = KdmFileFor(package.cplIds[0], "kdm.xml");
    std::string output;
    EXPECT_EQ(0, KdmSupport::XmllintValidateKdm(temp, kdmPath, &output)) << output;
    const std::map<std::string, std::string> keys = KdmContentKeys(ReadFileText(kdmPath));
    EXPECT_EQ(2u, keys.size());
    ExpectTracksDecryptToSource(
        destination, package, keys,
        {{_New(lastIds, "c6035f97-b07d-4e1c-944d-603fc2ddc242"), source + "/j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf"},
         {_New(lastIds, "69cf9eaf-9a99-4776-b022-6902208626c3"), source + "/pcm_69cf9eaf-9a99-4776-b022-6902208626c3.mxf"}});
    EXPECT_EQ(std::vector<std::string>(), DcpCheckErrors(destination));
}

TEST_F(DcpEncrypterTest, ReportsFollowEachFileAndTheAssetMapComesLast)
{
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    const std::string destination = temp / "out";
    fs::create_directories(destination);
    StageReports reports;
    ASSERT_NO_THROW(Encrypt(source, destination, &reports));

    const std::uint32_t total = 5; // PKL, CPL, two track files, ASSETMAP
    const std::vector<std::string> tracks{_New(lastIds, "5407b210-4441-4e97-8b16-8bdc7c12da54"),
                                          _New(lastIds, "97f0f352-5b77-48ee-a558-9df37717f4fa")};
    for (const std::string& track : tracks) {
        EXPECT_GT(reports.Of(track).size(), 24u) << track; // a report per frame, then while hashing
    }
    ExpectOneRunOfReportsPerTrack(reports, tracks, total);

    const auto cpl = reports.Of(_New(lastIds, SMPTE_PLAIN_CPL));
    ASSERT_GE(cpl.size(), 3u); // busy at the start and while waiting, done at the end
    EXPECT_EQ(-1, cpl.front().progress);
    EXPECT_EQ(100, cpl.back().progress);
    for (std::size_t i = 0; i + 1 < cpl.size(); ++i) {
        EXPECT_EQ(-1, cpl[i].progress);
    }

    // The waits for the signed KDM report under its MessageId, which names no package file.
    ASSERT_EQ(1u, standIn->ReceivedKdms().size());
    const std::string kdm = standIn->ReceivedKdms().front();
    const std::string messageIdTag = "<MessageId>urn:uuid:";
    const std::string messageId = kdm.substr(kdm.find(messageIdTag) + messageIdTag.size(), 36);
    EXPECT_FALSE(reports.Of(messageId).empty());
    for (const auto& report : reports.Of(messageId)) {
        EXPECT_EQ(-1, report.progress);
    }

    const auto& last = reports.reports.back();
    EXPECT_EQ(_New(lastIds, SMPTE_PLAIN_ASSETMAP), last.assetId);
    EXPECT_EQ(100, last.progress);
    EXPECT_EQ(total - 1, last.done);
    EXPECT_EQ(total, last.total);
}

// Each pause of the signing wait sleeps to its end: no busy report comes faster than the slices allow, not
// even in the last fraction of a millisecond of a pause.
TEST_F(DcpEncrypterTest, EachPauseOfTheSigningWaitGivesOneBusyReportPerSlice)
{
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    const std::string destination = temp / "out";
    fs::create_directories(destination);
    // Every CPL, PKL and KDM is answered "not yet" twice; each pause is one slice.
    standIn->SetSigningPendingPolls(2);
    Orvane::LibLocker::DcpEncrypter::Timing timing = FastSigning();
    timing.signingPoll = std::chrono::milliseconds(200);
    timing.stopCheckInterval = std::chrono::milliseconds(1000);
    StageReports reports;
    ASSERT_NO_THROW(Encrypt(source, destination, &reports, timing));

    std::map<std::string, int> busy;
    for (const auto& report : reports.reports) {
        if (report.progress == -1) {
            ++busy[report.assetId];
        }
    }
    // CPL, PKL and the KDM's MessageId.
    ASSERT_EQ(3u, busy.size());
    for (const auto& [id, count] : busy) {
        // One report as a CPL or PKL is sent, then one per pause: at most 1 + 2.
        EXPECT_GE(count, 2) << id;
        EXPECT_LE(count, 3) << id;
    }
}

// A fault of the web service that passes (a 5xx, a 429, a page of something in between) costs the stage a
// pause and a second question, never the finished re-wrap.
TEST_F(DcpEncrypterTest, PassingServiceFaultsAreAskedAgainAndThePackageIsComplete)
{
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    struct Case {
        const char* name;
        const char* fault;
        int count;
        int status;
        const char* method;
        const char* pathPrefix;
    };
    int index = 0;
    for (const Case& c : {
             Case{"503 on sending a document for signing", "server_error", 1, 503, "POST", "/v1/signer/jobs"},
             Case{"a page instead of accepting a document", "bad_reply", 1, 0, "POST", "/v1/signer/jobs"},
             Case{"500 twice on asking for the signed document", "server_error", 2, 500, "GET", "/v1/signer/jobs/"},
             Case{"a page instead of the signed document", "bad_reply", 1, 0, "GET", "/v1/signer/jobs/"},
             Case{"429 three times on the KDM upload", "server_error", 3, 429, "POST", "/v1/dkdms"},
         }) {
        SCOPED_TRACE(c.name);
        standIn->ClearFaults();
        const std::size_t before = standIn->ReceivedRequests().size();
        StandIn::FaultOptions options;
        options.service = "api";
        options.pathPrefix = c.pathPrefix;
        options.status = c.status;
        options.message = "Passing trouble";
        standIn->Fault(c.fault, c.count, options);
        const std::string destination = temp / ("out-" + std::to_string(index++));
        fs::create_directories(destination);
        ASSERT_NO_THROW(Encrypt(source, destination));

        ExpectConsistentSignedPackage(destination, WrittenPackage(destination));
        const auto requests = standIn->ReceivedRequests();
        int failed = 0;
        bool answeredAfter = false;
        for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].method != c.method || requests[i].path.rfind(c.pathPrefix, 0) != 0) {
                continue;
            }
            if (c.status != 0 && requests[i].status == c.status) {
                ++failed;
            } else if (requests[i].status == 200 || requests[i].status == 202) {
                answeredAfter = true;
            }
        }
        if (c.status != 0) {
            EXPECT_EQ(c.count, failed);
        }
        EXPECT_TRUE(answeredAfter);
    }
}

// A long track file is hashed while the next one is re-wrapped; what the stage writes and reports is what it
// would be one file after the other.
TEST_F(DcpEncrypterTest, LongTrackFileIsHashedWhileTheNextIsRewrapped)
{
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    LengthenPictureTrack(source + "/video.mxf", 240);
    const std::string destination = temp / "out";
    fs::create_directories(destination);
    StageReports reports;
    ASSERT_NO_THROW(Encrypt(source, destination, &reports));

    // Every PKL hash is the SHA-1 of the file as it was finally written.
    const WrittenPackage package(destination);
    ExpectConsistentSignedPackage(destination, package);
    EXPECT_GT(fs::file_size(destination + "/video.mxf"), std::uintmax_t{8} << 20);
    ExpectOneRunOfReportsPerTrack(reports,
                                  {_New(lastIds, "5407b210-4441-4e97-8b16-8bdc7c12da54"),
                                   _New(lastIds, "97f0f352-5b77-48ee-a558-9df37717f4fa")},
                                  5);
    EXPECT_EQ(_New(lastIds, SMPTE_PLAIN_ASSETMAP), reports.reports.back().assetId);
}

TEST_F(DcpEncrypterTest, TwoCplsSharingTrackFilesGetOneKeyPerFileInBothKdms)
{
    // A second CPL (another id) plays the same track files; one track file's name is in capitals.
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    _AddCopyOfTheCpl(source, "6affb8ee-0020-4dff-a53c-17652f6358ac", "cpl_second.xml");
    fs::rename(source + "/video.mxf", source + "/VIDEO.MXF");
    EditFile(source + "/ASSETMAP.xml", "<Path>video.mxf</Path>", "<Path>VIDEO.MXF</Path>");
    const std::string destination = temp / "out";
    fs::create_directories(destination);

    ASSERT_NO_THROW(Encrypt(source, destination));

    const WrittenPackage package(destination);
    ASSERT_EQ(2u, package.cplIds.size());
    ExpectConsistentSignedPackage(destination, package);
    const std::string video = _New(lastIds, "5407b210-4441-4e97-8b16-8bdc7c12da54");
    EXPECT_EQ("VIDEO.MXF", package.paths.at(video));
    std::set<std::string> reels(package.reelIds.begin(), package.reelIds.end());
    EXPECT_EQ(2u, reels.size());
    EXPECT_EQ(0u, reels.count("4f5c0e6d-5b70-4ae4-a6e6-4ac5ec1b5a5d"));

    std::map<std::string, std::string> firstKeys = KdmContentKeys(ReadFileText(KdmFileFor(package.cplIds[0], "a.xml")));
    std::map<std::string, std::string> secondKeys = KdmContentKeys(ReadFileText(KdmFileFor(package.cplIds[1], "b.xml")));
    EXPECT_EQ(2u, firstKeys.size());
    EXPECT_EQ(firstKeys, secondKeys);
    EXPECT_EQ(EssenceDigest(source + "/VIDEO.MXF"),
              EssenceDigest(destination + "/VIDEO.MXF", firstKeys.at(package.keyIds.at(video))));
}

TEST_F(DcpEncrypterTest, TrackFilesPlayedInTwoReelsAreOneKeyEachInTheKdm)
{
    // A second reel plays the picture and sound track files of the first again.
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    const std::string cplFile = source + "/" + SMPTE_PLAIN_CPL_FILE;
    const std::string listedHash = OpensslSha1Base64(cplFile);
    const std::string text = ReadFileText(cplFile);
    const std::size_t tracksBegin = text.find("<MainPicture>");
    const std::size_t tracksEnd = text.find("</MainSound>") + std::string("</MainSound>").size();
    EditFile(cplFile, "</Reel>",
             "</Reel>\n    <Reel>\n      <Id>urn:uuid:0c3a5e6f-7b8d-4e9f-a0b1-c2d3e4f5a6b7</Id>\n"
             "      <AssetList>\n        " +
                 text.substr(tracksBegin, tracksEnd - tracksBegin) + "\n      </AssetList>\n    </Reel>");
    ListFileAsItIs(cplFile, listedHash);
    const std::string destination = temp / "out";
    fs::create_directories(destination);

    ASSERT_NO_THROW(Encrypt(source, destination));

    const WrittenPackage package(destination);
    ASSERT_EQ(1u, package.cplIds.size());
    ASSERT_EQ(2u, package.reelIds.size());
    ExpectConsistentSignedPackage(destination, package);
    const std::string video = _New(lastIds, "5407b210-4441-4e97-8b16-8bdc7c12da54");
    const std::string audio = _New(lastIds, "97f0f352-5b77-48ee-a558-9df37717f4fa");
    // Each key once, where the reels first play its track file: the picture's, then the sound's; the key
    // list and the key blocks agree.
    const std::string kdmPath = KdmFileFor(package.cplIds[0], "kdm.xml");
    const std::vector<std::string> expected{package.keyIds.at(video), package.keyIds.at(audio)};
    pugi::xml_document kdm;
    ASSERT_TRUE(kdm.load_file(kdmPath.c_str()));
    std::vector<std::string> listed;
    for (const auto& keyId : kdm.select_nodes("//*[local-name()='KeyIdList']//*[local-name()='KeyId']")) {
        listed.push_back(_Id(keyId.node().child_value()));
    }
    EXPECT_EQ(expected, listed);
    const auto blocks = KdmContentKeyBlocks(ReadFileText(kdmPath));
    std::vector<std::string> blockIds;
    for (const auto& block : blocks) {
        blockIds.push_back(block.first);
    }
    EXPECT_EQ(expected, blockIds);

    const std::map<std::string, std::string> keys(blocks.begin(), blocks.end());
    ExpectTracksDecryptToSource(destination, package, keys,
                                {{video, source + "/video.mxf"}, {audio, source + "/audio.mxf"}});
    std::string output;
    EXPECT_EQ(0, KdmSupport::XmllintValidateKdm(temp, kdmPath, &output)) << output;
    EXPECT_EQ(std::vector<std::string>(),
              DcpCheckErrors(destination, "-kdm " + ShellQuote(kdmPath) + " -key " +
                                              ShellQuote(SharedPath("fixtures/certs/leaf.key"))));
}

TEST_F(DcpEncrypterTest, DocumentsAreReDatedUnderTheProgramsNameAndEachKdmFollowsItsCpl)
{
    // Two CPLs without a title: the first has an AnnotationText (with a language) and a Creator with a
    // language, the second neither.
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    const std::string cplFile = source + "/" + SMPTE_PLAIN_CPL_FILE;
    const std::string listedHash = OpensslSha1Base64(cplFile);
    EditFile(cplFile, "<ContentTitleText>A Test DCP</ContentTitleText>", "<ContentTitleText> \t </ContentTitleText>");
    EditFile(cplFile, "<AnnotationText>A Test DCP</AnnotationText>",
             "<AnnotationText language=\"fr\">Annotation du film</AnnotationText>");
    EditFile(cplFile, "<Creator>OpenDCP 0.0.25</Creator>", "<Creator language=\"de\">OpenDCP 0.0.25</Creator>");
    ListFileAsItIs(cplFile, listedHash);
    const std::string secondCpl = "6affb8ee-0020-4dff-a53c-17652f6358ad";
    _AddCopyOfTheCpl(source, secondCpl, "cpl_untitled.xml", [](std::string& text) {
        const std::size_t begin = text.find("<AnnotationText");
        text.erase(begin, text.find("</AnnotationText>") + 17 - begin);
    });
    const std::string destination = temp / "out";
    fs::create_directories(destination);

    const LocalZone zone("XYZ-05:30");
    const DateTime before(static_cast<std::int64_t>(time(nullptr)), 0);
    ASSERT_NO_THROW(Encrypt(source, destination));
    const DateTime after(static_cast<std::int64_t>(time(nullptr)), 0);

    // The CPLs, the PKL and the ASSETMAP carry the program's Creator and Issuer (without a language) and one
    // issue date, in the machine's zone.
    const WrittenPackage package(destination);
    ASSERT_EQ(2u, package.cplIds.size());
    std::vector<std::string> documents{fs::exists(destination + "/ASSETMAP.xml") ? "ASSETMAP.xml" : "ASSETMAP"};
    for (const std::string& id : package.cplIds) {
        documents.push_back(package.paths.at(id));
    }
    documents.push_back(package.paths.at(package.pklIds.at(0)));
    const std::string issueDate = KdmSupport::XPath(destination + "/" + documents[0], "string(/*/*[local-name()='IssueDate'])");
    EXPECT_EQ("+05:30", issueDate.substr(issueDate.size() < 6 ? 0 : issueDate.size() - 6)) << issueDate;
    EXPECT_FALSE(DateTime(issueDate) < before) << issueDate;
    EXPECT_FALSE(after < DateTime(issueDate)) << issueDate;
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string path = destination + "/" + document;
        EXPECT_EQ(issueDate, KdmSupport::XPath(path, "string(/*/*[local-name()='IssueDate'])"));
        EXPECT_EQ("Orvane Vantel 3.2.1.0", KdmSupport::XPath(path, "string(/*/*[local-name()='Creator'])"));
        EXPECT_EQ("Orvane", KdmSupport::XPath(path, "string(/*/*[local-name()='Issuer'])"));
        EXPECT_EQ("0", KdmSupport::XPath(path, "count(/*/*[local-name()='Creator' or local-name()='Issuer']/@language)"));
    }

    // Each CPL's KDM: its title falls back to the annotation, then to the CPL's id; it is issued with the
    // documents and its keys are valid from that moment (in UTC) until the company certificate expires.
    const struct {
        std::string cplId;
        std::string title;
        std::string language;
    } kdms[] = {{_New(lastIds, SMPTE_PLAIN_CPL), "Annotation du film", "fr"},
                {_New(lastIds, secondCpl), _New(lastIds, secondCpl), ""}};
    for (const auto& kdm : kdms) {
        SCOPED_TRACE(kdm.cplId);
        const std::string path = KdmFileFor(kdm.cplId, "kdm-" + kdm.cplId + ".xml");
        EXPECT_EQ(kdm.title, KdmSupport::XPath(path, "string(//*[local-name()='ContentTitleText'])"));
        EXPECT_EQ(kdm.language, KdmSupport::XPath(path, "string(//*[local-name()='ContentTitleText']/@language)"));
        EXPECT_EQ(issueDate, KdmSupport::XPath(path, "string(//*[local-name()='AuthenticatedPublic']/*[local-name()='IssueDate'])"));
        const std::string notBefore = KdmSupport::XPath(path, "string(//*[local-name()='ContentKeysNotValidBefore'])");
        EXPECT_EQ(DateTime(issueDate), DateTime(notBefore)) << notBefore;
        EXPECT_EQ("+00:00", notBefore.substr(notBefore.size() < 6 ? 0 : notBefore.size() - 6)) << notBefore;
        EXPECT_EQ(FIXTURE_LEAF_NOT_AFTER, KdmSupport::XPath(path, "string(//*[local-name()='ContentKeysNotValidAfter'])"));
        EXPECT_EQ(2u, KdmContentKeys(ReadFileText(path)).size());
    }
}

TEST_F(DcpEncrypterTest, FilesThatAreNeitherTracksNorSubtitlesAreCopiedUnchanged)
{
    // A file the PKL lists with a type the stage does not re-wrap, and one that no PKL lists.
    const std::string source = CopyFixtureDcp(temp, "smpte-plain", "source");
    fs::create_directories(source + "/extra");
    WriteFileText(source + "/extra/projector.bin", std::string(5000, '\x42'));
    WriteFileText(source + "/unlisted.txt", "listed by no packing list");
    const std::string listedId = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
    const std::string unlistedId = "bbbbbbbb-cccc-4ddd-8eee-ffffffffffff";
    EditFile(source + "/ASSETMAP.xml", "</AssetList>",
             "<Asset><Id>urn:uuid:" + listedId + "</Id><ChunkList><Chunk><Path>extra/projector.bin</Path>"
             "<VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>5000</Length></Chunk></ChunkList></Asset>"
             "<Asset><Id>urn:uuid:" + unlistedId + "</Id><ChunkList><Chunk><Path>unlisted.txt</Path>"
             "<VolumeIndex>1</VolumeIndex><Offset>0</Offset><Length>1</Length></Chunk></ChunkList></Asset></AssetList>");
    EditFile(source + "/" + SMPTE_PLAIN_PKL_FILE, "</AssetList>",
             "<Asset><Id>urn:uuid:" + listedId + "</Id><Hash>" + OpensslSha1Base64(source + "/extra/projector.bin") +
                 "</Hash><Size>5000</Size><Type>application/octet-stream</Type></Asset></AssetList>");
    const std::string destination = temp / "out";
    fs::create_directories(destination);

    ASSERT_NO_THROW(Encrypt(source, destination));

    const WrittenPackage package(destination);
    ExpectConsistentSignedPackage(destination, package);
    EXPECT_EQ(ReadFileText(source + "/extra/projector.bin"), ReadFileText(destination + "/extra/projector.bin"));
    EXPECT_EQ(ReadFileText(source + "/unlisted.txt"), ReadFileText(destination + "/unlisted.txt"));
    // The entry no PKL lists has the length of the file on disk.
    const std::string assetMap = ReadFileText(destination + "/ASSETMAP.xml");
    const std::string unlisted = assetMap.substr(assetMap.find(_New(lastIds, unlistedId)));
    EXPECT_NE(std::string::npos, unlisted.find("<Length>25</Length>")) << unlisted.substr(0, 400);
}

} // namespace
