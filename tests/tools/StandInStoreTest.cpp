// The stand-in's cloud store: creating uploads from multipart forms, HTTPS chunks, UDT streams, resumption,
// cancellation and the SHA-1 check of what arrived.
#include "AccountSession.h"
#include "CurlCall.h"
#include "StandIn.h"
#include "TestPaths.h"
#include "UdtTestClient.h"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace Orvane::Test {
namespace {

using Tree = boost::property_tree::ptree;

// The nil UUID is the part name of the ASSETMAP. The other ids name the packing list, the
// composition and the two track files of the SMPTE fixture.
const std::string NIL = "00000000-0000-0000-0000-000000000000";
const std::string PKL_ID = "d199d58b-5ef8-4d49-b270-07e590ccb280";
const std::string CPL_ID = "6affb8ee-0020-4dff-a53c-17652f6358ab";
const std::string VIDEO_ID = "5407b210-4441-4e97-8b16-8bdc7c12da54";
const std::string AUDIO_ID = "97f0f352-5b77-48ee-a558-9df37717f4fa";

// read_json throws on malformed text, so a reply that is not JSON ends the test with an exception.
Tree ParseJson(const std::string& text) {
    Tree tree;
    std::istringstream stream(text);
    boost::property_tree::read_json(stream, tree);
    return tree;
}

std::string Plain(const std::string& name) { return SharedPath("fixtures/dcp/smpte-plain/" + name); }

// Each test gets a fresh StandIn, a signed-in authorization header and a temp folder. Members
// initialize in declaration order, so the sign-in runs against an already started standIn.
class StandInStoreTest : public ::testing::Test {
protected:
    StandIn standIn;
    std::string authorization = SignInForAuthorization(standIn);
    TempDir temp;

    std::string Api(const std::string& path) { return standIn.StoreUrl() + "/api" + path; }

    // Store API calls carry the authorization header, while chunk PUTs call CurlCall directly
    // without it.
    CurlResult Authorized(const std::string& arguments) {
        return CurlCall(standIn.RootCaPath(), "-H " + ShellQuote("Authorization: " + authorization) + " " + arguments);
    }

    // Creates an upload of the SMPTE fixture package with curl's own multipart form.
    std::string CreateUpload() {
        // The filename= option makes curl send each part as a file upload named by the asset id.
        auto part = [](const std::string& name, const std::string& file) {
            return "-F " + ShellQuote(name + "=@" + file + ";type=text/xml;filename=" + name) + " ";
        };
        auto created = Authorized(part(NIL, Plain("ASSETMAP.xml")) + part(PKL_ID, Plain("pkl_" + PKL_ID + ".xml")) +
                                  part(CPL_ID, Plain("cpl_" + CPL_ID + ".xml")) + ShellQuote(Api("/v2/uploads")));
        EXPECT_EQ(201, created.status) << created.body;
        // A created upload also carries an ownership challenge, which is checked here only for
        // being present.
        EXPECT_FALSE(JsonProperty(created.body, "ownershipChallenge").empty());
        return JsonProperty(created.body, "id");
    }

    // "status" and "bytesCompleted" of each asset of an upload, from the store's asset list.
    std::map<std::string, std::pair<std::string, std::string>> AssetStates(const std::string& uploadId) {
        auto listed = Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets")));
        EXPECT_EQ(200, listed.status) << listed.body;
        std::map<std::string, std::pair<std::string, std::string>> states;
        for (const auto& entry : ParseJson(listed.body)) {
            const Tree& asset = entry.second;
            // bytesCompleted is preferred, then the reason of a cancelled asset, then the empty
            // string; uploaded assets show neither.
            std::string detail = asset.get<std::string>("statusDetails.bytesCompleted", asset.get<std::string>("statusDetails.reason", ""));
            // Entries are keyed by asset id, so a second entry with the same id would overwrite
            // the first.
            states[asset.get<std::string>("id")] = {asset.get<std::string>("status"), detail};
        }
        return states;
    }

    std::string WaitForState(const std::string& uploadId, const std::string& assetId, const std::string& status,
                             const std::string& detail = "") {
        std::pair<std::string, std::string> state;
        // The wait lasts at most about five seconds: 250 tries, 20 ms apart.
        for (int i = 0; i < 250; ++i) {
            // operator[] yields an empty pair while the asset is not listed, so a missing asset
            // simply keeps the wait going.
            state = AssetStates(uploadId)[assetId];
            if (state.first == status && (detail.empty() || state.second == detail)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The last state seen is returned even on timeout, so a failing EXPECT shows the actual
        // state. With no detail the text ends in a space, as in "uploaded ".
        return state.first + " " + state.second;
    }

    // Sends every chunk the store lists for the asset, as the HTTPS transfer does, until it lists none;
    // returns the statuses of the PUTs.
    std::vector<int> SendChunks(const std::string& uploadId, const std::string& assetId, const std::string& content, int limit) {
        std::vector<int> puts;
        // Each pass lists at most `limit` chunks still uploading and PUTs them. A refused chunk
        // stays listed and is retried on a later pass, and 100 passes bound a store that never
        // finishes.
        for (int pass = 0; pass < 100; ++pass) {
            auto listed = Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets/" + assetId +
                                                    "/chunks?status=uploading&limit=" + std::to_string(limit))));
            EXPECT_EQ(200, listed.status) << listed.body;
            Tree chunks = ParseJson(listed.body);
            EXPECT_LE(chunks.size(), static_cast<size_t>(limit));
            if (chunks.empty()) {
                return puts;
            }
            for (const auto& entry : chunks) {
                std::string url = entry.second.get<std::string>("uploadUrl");
                EXPECT_EQ(0u, url.rfind(standIn.StoreUrl() + "/", 0)) << url;
                auto offset = entry.second.get<size_t>("offset");
                auto size = entry.second.get<size_t>("size");
                // One slice file is reused and truncated before every PUT.
                std::string slice = temp / "slice";
                std::ofstream(slice, std::ios::binary | std::ios::trunc) << content.substr(offset, size);
                // No authorization: chunk addresses are open like the store's chunk hosts.
                auto put = CurlCall(standIn.RootCaPath(), "-X PUT -H 'Content-Type: x-application/octet-stream' --data-binary @" +
                                                              ShellQuote(slice) + " " + ShellQuote(url));
                puts.push_back(put.status);
            }
        }
        ADD_FAILURE() << "the store never stopped listing chunks";
        return puts;
    }

    std::string StoredFile(const std::string& uploadId, const std::string& assetId) {
        return ReadFileBytes(standIn.StoreDir() + "/" + uploadId + "/" + assetId);
    }

    // This builds the JSON header passed to UdtSendAsset with each stream; offset is where in the
    // asset the sent bytes belong, as the resume test shows.
    static std::string UdtHeader(const std::string& uploadId, const std::string& assetId, unsigned long long offset) {
        return "{\"uploadId\":\"" + uploadId + "\",\"assetId\":\"" + assetId + "\",\"offset\":" + std::to_string(offset) +
               ",\"version\":1}";
    }
};

TEST_F(StandInStoreTest, ANewUploadHoldsItsDocumentsAndExpectsItsTrackFiles) {
    std::string uploadId = CreateUpload();
    // Upload ids have 24 characters, the same length as the unknown ids used in the not-found
    // checks.
    EXPECT_EQ(24u, uploadId.size());
    auto states = AssetStates(uploadId);
    // There are five assets: the three documents of the form and the two track files named by
    // them.
    ASSERT_EQ(5u, states.size());
    for (const auto& document : {NIL, PKL_ID, CPL_ID}) {
        EXPECT_EQ("uploaded", states[document].first) << document;
    }
    EXPECT_EQ(std::make_pair(std::string("uploading"), std::string("0")), states[VIDEO_ID]);
    EXPECT_EQ(std::make_pair(std::string("uploading"), std::string("0")), states[AUDIO_ID]);
    // The stored copy of a document gets a .xml suffix, while StoredFile reads track files under
    // their bare asset id.
    EXPECT_EQ(ReadFileBytes(Plain("cpl_" + CPL_ID + ".xml")), ReadFileBytes(standIn.StoreDir() + "/" + uploadId + "/" + CPL_ID + ".xml"));

    // The web service takes the announcement of an upload the store knows.
    std::string form = temp / "form";
    // The announcement is a form body sent to the API service, not to the store.
    std::ofstream(form) << "uploadId=" << uploadId;
    auto announced = Authorized("-H 'Content-Type: application/x-www-form-urlencoded' --data-binary @" + ShellQuote(form) +
                                " " + ShellQuote(standIn.ApiUrl() + "/v1/dcp/uploads"));
    EXPECT_EQ(201, announced.status) << announced.body;
    EXPECT_EQ(std::vector<std::string>{uploadId}, standIn.ReceivedAnnouncements());
}

TEST_F(StandInStoreTest, AMimeDocumentWithItsOwnHeaderBlockIsAccepted) {
    // As a MIME builder writes it: the document's header lines, then the parts with three header lines each.
    std::string body = "Content-Type: multipart/form-data; boundary=XyZ-b0undary\r\nMime-Version: 1.0\r\n\r\n";
    for (const auto& [name, file] : {std::pair{NIL, Plain("ASSETMAP.xml")}, std::pair{PKL_ID, Plain("pkl_" + PKL_ID + ".xml")},
                                     std::pair{CPL_ID, Plain("cpl_" + CPL_ID + ".xml")}}) {
        body += "--XyZ-b0undary\r\nContent-Type: text/xml\r\nMime-Version: 1.0\r\nContent-Disposition: form-data; name=\"" +
                name + "\"; filename=\"" + name + "\"\r\n\r\n" + ReadFileBytes(file) + "\r\n";
    }
    body += "--XyZ-b0undary--\r\n";
    std::string file = temp / "multipart";
    std::ofstream(file, std::ios::binary) << body;
    // The same boundary is declared again in the request header, so the store sees it both there
    // and in the body's own header block.
    auto created = Authorized("-H 'Content-Type: multipart/form-data; boundary=XyZ-b0undary' --data-binary @" +
                              ShellQuote(file) + " " + ShellQuote(Api("/v2/uploads")));
    ASSERT_EQ(201, created.status) << created.body;
    EXPECT_EQ(5u, AssetStates(JsonProperty(created.body, "id")).size());
}

TEST_F(StandInStoreTest, BadRequestsGetTheStoresErrorsArray) {
    struct Case {
        std::string arguments;
        int status;
        std::string message;
    };
    std::string pkl = Plain("pkl_" + PKL_ID + ".xml");
    for (const auto& c : {
             // The first case lacks the ASSETMAP. The second puts the packing list under the
             // composition's id, which the store detects from the document it holds.
             Case{"-F " + ShellQuote(PKL_ID + "=@" + pkl + ";type=text/xml"), 400,
                  "An upload needs the ASSETMAP and at least one packing list"},
             Case{"-F " + ShellQuote(CPL_ID + "=@" + pkl + ";type=text/xml"), 400, "Part " + CPL_ID + " holds the document " + PKL_ID},
             Case{"--data-binary x -H 'Content-Type: text/plain'", 400, "Content-Type must be multipart/form-data"},
         }) {
        auto failed = Authorized(c.arguments + " " + ShellQuote(Api("/v2/uploads")));
        EXPECT_EQ(c.status, failed.status) << c.arguments;
        EXPECT_EQ(c.message, JsonProperty(failed.body, "errors..message")) << failed.body;
    }
    auto unauthorized = CurlCall(standIn.RootCaPath(), ShellQuote(Api("/v1/udt-endpoint")));
    EXPECT_EQ(401, unauthorized.status);
    // A well-formed but unknown upload id gets 404 with the errors array.
    auto unknown = Authorized(ShellQuote(Api("/v1/uploads/0123456789abcdef01234567/assets")));
    EXPECT_EQ(404, unknown.status);
    EXPECT_NE(std::string::npos, unknown.body.find("{\"errors\": [{\"message\": \"Upload not found\"}]}")) << unknown.body;
}

TEST_F(StandInStoreTest, ChunksStoreTheAssetsByteForByteAndFailedChunksComeBack) {
    // Chunks of 200000 bytes split the 881326-byte audio into five, the last one 81326 bytes long.
    standIn.SetStoreChunkSizes(200000);
    std::string uploadId = CreateUpload();
    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    std::string video = ReadFileBytes(Plain("video.mxf"));

    // The first PUT fails at the chunk host; the chunk stays listed and is sent again.
    StandIn::FaultOptions chunks;
    chunks.service = "chunks";
    chunks.status = 500;
    standIn.Fault("server_error", 1, chunks);
    // Five chunks of at most 200000 bytes, the first sent twice.
    EXPECT_EQ((std::vector<int>{500, 200, 200, 200, 200, 200}), SendChunks(uploadId, AUDIO_ID, audio, 2));
    // A single 200 means the video fits in one chunk.
    EXPECT_EQ(std::vector<int>{200}, SendChunks(uploadId, VIDEO_ID, video, 4));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, AUDIO_ID, "uploaded"));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, VIDEO_ID, "uploaded"));
    EXPECT_EQ(audio, StoredFile(uploadId, AUDIO_ID));
    EXPECT_EQ(video, StoredFile(uploadId, VIDEO_ID));

    // Chunk 0 must be exactly the chunk size, so a one-byte body is refused.
    auto wrongSize = CurlCall(standIn.RootCaPath(), "-X PUT --data-binary x " +
                                                        ShellQuote(standIn.StoreUrl() + "/chunks/" + uploadId + "/" + AUDIO_ID + "/0"));
    EXPECT_EQ(400, wrongSize.status);
    EXPECT_EQ("Chunk of 1 bytes, expected 200000", JsonProperty(wrongSize.body, "errors..message"));
}

TEST_F(StandInStoreTest, ParallelChunksLandInTheirPlaces) {
    standIn.SetStoreChunkSizes(32768);
    std::string uploadId = CreateUpload();
    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    auto listed = Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets/" + AUDIO_ID + "/chunks?status=uploading&limit=64")));
    Tree chunks = ParseJson(listed.body);
    // 881326 / 32768 is just under 27, which gives 26 full chunks and a last one of 29358 bytes.
    ASSERT_EQ(27u, chunks.size()) << "881326 bytes in chunks of 32768";
    // All PUTs at once, as the HTTPS transfer keeps many in flight.
    std::string script = "set -e\n";
    int index = 0;
    for (const auto& entry : chunks) {
        std::string slice = temp / ("slice" + std::to_string(index++));
        std::ofstream(slice, std::ios::binary) << audio.substr(entry.second.get<size_t>("offset"), entry.second.get<size_t>("size"));
        script += "curl -sS --fail --max-time 20 --cacert " + ShellQuote(standIn.RootCaPath()) + " -X PUT --data-binary @" +
                  ShellQuote(slice) + " " + ShellQuote(entry.second.get<std::string>("uploadUrl")) + " >/dev/null &\n";
    }
    // Each curl runs in the background. Waiting on every job under set -e makes the script exit
    // nonzero as soon as one waited PUT failed, and --fail turns an HTTP error into such a
    // failure.
    script += "for job in $(jobs -p); do wait $job; done\n";
    std::string scriptFile = temp / "put.sh";
    std::ofstream(scriptFile) << script;
    std::string output;
    EXPECT_EQ(0, RunCommand("sh " + ShellQuote(scriptFile), &output)) << output;
    EXPECT_EQ("uploaded ", WaitForState(uploadId, AUDIO_ID, "uploaded"));
    EXPECT_EQ(audio, StoredFile(uploadId, AUDIO_ID));
}

TEST_F(StandInStoreTest, BytesThatDoNotMatchTheHashMarkTheAssetCorrupt) {
    std::string uploadId = CreateUpload();
    // Zeros are sent instead of the video's content. SendChunks cuts them at the listed offsets,
    // so the store receives wrong bytes and its SHA-1 check marks the asset corrupt.
    std::string zeros(31648, '\0');
    SendChunks(uploadId, VIDEO_ID, zeros, 4);
    EXPECT_EQ("corrupt ", WaitForState(uploadId, VIDEO_ID, "corrupt"));
    // The reason appears only in the store's uploads JSON; the asset list shows an empty detail.
    EXPECT_NE(std::string::npos, standIn.StoreUploadsJson().find("SHA-1 of the received bytes differs"));
}

TEST_F(StandInStoreTest, AStoreThatLosesBytesMarksAssetsCorruptOverChunksAndUdt) {
    std::string uploadId = CreateUpload();
    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    std::string video = ReadFileBytes(Plain("video.mxf"));
    // The UDT port comes from the store's endpoint reply, as a client would get it.
    int port = std::stoi(JsonProperty(Authorized(ShellQuote(Api("/v1/udt-endpoint"))).body, "port"));

    // Armed once: the first asset to arrive complete loses its first MiB (all of the small audio and video).
    standIn.CorruptReceivedAssets(1);
    SendChunks(uploadId, AUDIO_ID, audio, 4);
    EXPECT_EQ("corrupt ", WaitForState(uploadId, AUDIO_ID, "corrupt"));
    // The lost bytes become zeros over the whole audio file, so the stored file keeps its size.
    EXPECT_EQ(std::string(audio.size(), '\0'), StoredFile(uploadId, AUDIO_ID));
    // The single arm was used up by the audio, so the video streamed over UDT arrives intact.
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(uploadId, VIDEO_ID, 0), video));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, VIDEO_ID, "uploaded"));
    EXPECT_EQ(video, StoredFile(uploadId, VIDEO_ID));

    std::string other = CreateUpload();
    // Armed again, the UDT-streamed video is now the first asset to complete and is the one
    // corrupted.
    standIn.CorruptReceivedAssets(1);
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(other, VIDEO_ID, 0), video));
    EXPECT_EQ("corrupt ", WaitForState(other, VIDEO_ID, "corrupt"));
    // Setting 0 disarms the corruption, so the audio sent by chunks afterwards stays intact.
    standIn.CorruptReceivedAssets(0);
    SendChunks(other, AUDIO_ID, audio, 4);
    EXPECT_EQ("uploaded ", WaitForState(other, AUDIO_ID, "uploaded"));
}

TEST_F(StandInStoreTest, AHeldCheckShowsTheAssetVerifyingUntilItEnds) {
    // The check is held for 4000 ms. That is long enough for WaitForState to see verifying, and
    // short enough for the next wait of about five seconds to see it end.
    standIn.SetStoreCheckDelay(4000);
    std::string uploadId = CreateUpload();
    std::string video = ReadFileBytes(Plain("video.mxf"));
    // The last PUT is answered before the check, which runs later.
    EXPECT_EQ(std::vector<int>{200}, SendChunks(uploadId, VIDEO_ID, video, 4));
    EXPECT_EQ("verifying ", WaitForState(uploadId, VIDEO_ID, "verifying"));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, VIDEO_ID, "uploaded"));

    // The held check also applies to a corrupted asset that arrives over UDT.
    standIn.CorruptReceivedAssets(1);
    int port = std::stoi(JsonProperty(Authorized(ShellQuote(Api("/v1/udt-endpoint"))).body, "port"));
    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(uploadId, AUDIO_ID, 0), audio));
    EXPECT_EQ("verifying ", WaitForState(uploadId, AUDIO_ID, "verifying"));
    EXPECT_EQ("corrupt ", WaitForState(uploadId, AUDIO_ID, "corrupt"));
}

TEST_F(StandInStoreTest, UdtStreamsResumeWhereTheStoreLeftOff) {
    std::string uploadId = CreateUpload();
    auto endpoint = Authorized(ShellQuote(Api("/v1/udt-endpoint")));
    ASSERT_EQ(200, endpoint.status);
    EXPECT_EQ("127.0.0.1", JsonProperty(endpoint.body, "host"));
    int port = std::stoi(JsonProperty(endpoint.body, "port"));
    EXPECT_EQ(standIn.UdtPort(), port);
    // chunkSize is compared as text, exactly as it appears in the reply.
    EXPECT_EQ("65536", JsonProperty(endpoint.body, "chunkSize"));

    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(uploadId, AUDIO_ID, 0), audio.substr(0, 400000)));
    // Waiting on the detail as well as the status makes sure all 400000 bytes were counted before
    // the next stream starts.
    EXPECT_EQ("uploading 400000", WaitForState(uploadId, AUDIO_ID, "uploading", "400000"));
    // A stream may not leave a gap.
    EXPECT_EQ("{\"status\": \"error\", \"message\": \"Offset 500000 is beyond the 400000 bytes held\"}",
              UdtSendAsset(port, UdtHeader(uploadId, AUDIO_ID, 500000), audio.substr(500000)));
    // Resuming at exactly the number of bytes held is accepted and completes the asset.
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(uploadId, AUDIO_ID, 400000), audio.substr(400000)));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, AUDIO_ID, "uploaded"));
    EXPECT_EQ(audio, StoredFile(uploadId, AUDIO_ID));

    EXPECT_EQ("{\"status\": \"error\", \"message\": \"Upload not found\"}",
              UdtSendAsset(port, UdtHeader("0123456789abcdef01234567", VIDEO_ID, 0), ""));
    StandIn::FaultOptions refused;
    refused.service = "udt";
    refused.message = "UDT server busy";
    // The UDT-scoped fault answers the stream with its own message inside the store's error JSON;
    // an empty asset body is enough to get that reply.
    standIn.Fault("server_error", 1, refused);
    EXPECT_EQ("{\"status\": \"error\", \"message\": \"UDT server busy\"}",
              UdtSendAsset(port, UdtHeader(uploadId, VIDEO_ID, 0), ""));
    // bad_reply on UDT sends the same HTML page as on HTTPS instead of JSON, because the reused
    // options still name the "udt" service.
    standIn.Fault("bad_reply", 1, refused);
    EXPECT_EQ("<html><body><h1>502 Bad Gateway</h1></body></html>", UdtSendAsset(port, UdtHeader(uploadId, VIDEO_ID, 0), ""));
    std::string video = ReadFileBytes(Plain("video.mxf"));
    // With both single-use faults spent, the full video streams normally.
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(port, UdtHeader(uploadId, VIDEO_ID, 0), video));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, VIDEO_ID, "uploaded"));
}

TEST_F(StandInStoreTest, BlockedUdpTimesOutUntilUnblocked) {
    std::string uploadId = CreateUpload();
    auto endpointPort = [&] { return std::stoi(JsonProperty(Authorized(ShellQuote(Api("/v1/udt-endpoint"))).body, "port")); };
    standIn.BlockUdt(true);
    // While UDT is blocked, the endpoint reports a port other than UdtPort, and sending to that
    // port throws.
    EXPECT_NE(standIn.UdtPort(), endpointPort());
    EXPECT_THROW(UdtSendAsset(endpointPort(), UdtHeader(uploadId, VIDEO_ID, 0), ""), std::runtime_error);
    standIn.BlockUdt(false);
    EXPECT_EQ(standIn.UdtPort(), endpointPort());
    std::string video = ReadFileBytes(Plain("video.mxf"));
    EXPECT_EQ("{\"status\": \"ok\"}", UdtSendAsset(endpointPort(), UdtHeader(uploadId, VIDEO_ID, 0), video));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, VIDEO_ID, "uploaded"));
}

// An Interop packing list names a subtitle asset. The upload form must then carry a JSON part with
// the size and hash of its tar, and the tar is sent by chunks like any other asset.
TEST_F(StandInStoreTest, InteropSubtitlesAreExpectedAsTarsOfTheirStatedSizeAndHash) {
    const std::string subtitleId = "0f4e8a2c-6b1d-4e3f-9a7c-5d2b8e1f4a6c";
    const std::string pklId = "3c9d7e1a-2b4f-4a6d-8e0c-1f5a9b3d7e2c";
    // The packing list's Size of 100 and its Hash differ from the 5-byte tar, yet the upload
    // succeeds, so the store checks the JSON part.
    std::string pkl = "<?xml version=\"1.0\"?>\n<PackingList xmlns=\"http://www.digicine.com/PROTO-ASDCP-PKL-20040311#\">"
                      "<Id>urn:uuid:" + pklId + "</Id><IssueDate>2026-01-01T00:00:00+00:00</IssueDate><Issuer>t</Issuer>"
                      "<Creator>t</Creator><AssetList><Asset><Id>urn:uuid:" + subtitleId + "</Id><Hash>unused</Hash>"
                      "<Size>100</Size><Type>text/xml;asdcpKind=Subtitle</Type></Asset></AssetList></PackingList>";
    std::string pklFile = temp / "pkl.xml";
    std::ofstream(pklFile) << pkl;
    std::string tar = "hello";
    // SHA-1 of "hello" in Base64.
    std::string sizeAndHash = "{\"size\":5, \"hash\":\"qvTGHdzF6KLavt4PO0gs2a6pQ00=\"}";
    auto create = [&](bool withTarPart) {
        std::string arguments = "-F " + ShellQuote(NIL + "=@" + Plain("ASSETMAP.xml") + ";type=text/xml") + " -F " +
                                ShellQuote(pklId + "=@" + pklFile + ";type=text/xml");
        if (withTarPart) {
            arguments += " -F " + ShellQuote(subtitleId + "=" + sizeAndHash + ";type=text/json");
        }
        return Authorized(arguments + " " + ShellQuote(Api("/v2/uploads")));
    };
    auto refused = create(false);
    EXPECT_EQ(400, refused.status);
    EXPECT_EQ("No size and hash for subtitle " + subtitleId, JsonProperty(refused.body, "errors..message"));
    auto created = create(true);
    ASSERT_EQ(201, created.status) << created.body;
    std::string uploadId = JsonProperty(created.body, "id");
    // Five bytes fit in one chunk, so a single PUT completes the tar.
    EXPECT_EQ(std::vector<int>{200}, SendChunks(uploadId, subtitleId, tar, 4));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, subtitleId, "uploaded"));
}

TEST_F(StandInStoreTest, CancelledUploadsKeepTheirReasonAndTakeNoMoreBytes) {
    std::string uploadId = CreateUpload();
    // After a cancel, an unfinished asset becomes cancelled with the reason "cancelled by user",
    // while an uploaded document keeps its status.
    auto cancelled = Authorized("-X POST " + ShellQuote(Api("/v1/uploads/" + uploadId + "/cancel")));
    EXPECT_EQ(200, cancelled.status) << cancelled.body;
    auto states = AssetStates(uploadId);
    EXPECT_EQ(std::make_pair(std::string("cancelled"), std::string("cancelled by user")), states[AUDIO_ID]);
    EXPECT_EQ("uploaded", states[CPL_ID].first);
    auto put = CurlCall(standIn.RootCaPath(), "-X PUT --data-binary x " +
                                                  ShellQuote(standIn.StoreUrl() + "/chunks/" + uploadId + "/" + AUDIO_ID + "/0"));
    // 409 comes ahead of the size check; the one-byte body would otherwise get 400.
    EXPECT_EQ(409, put.status);
    EXPECT_EQ("Upload is cancelled", JsonProperty(put.body, "errors..message"));

    std::string other = CreateUpload();
    // CancelStoreUpload cancels from the server side and gives the reason "upload timed-out"
    // instead.
    standIn.CancelStoreUpload(other);
    EXPECT_EQ(std::make_pair(std::string("cancelled"), std::string("upload timed-out")), AssetStates(other)[VIDEO_ID]);
}

TEST_F(StandInStoreTest, NumbersAreWrittenInTheChosenFormAndChunkAddressesMayExpire) {
    standIn.SetStoreChunkSizes(200000);
    std::string uploadId = CreateUpload();
    struct Case {
        const char* format;
        const char* bytesCompleted;
        const char* size;
        const char* secondOffset;
        const char* udtChunkSize;
    };
    // Each case writes the same values in its own form: the audio size 881326, the second chunk's
    // offset 200000 and the UDT chunk size 65536.
    for (const Case& c : {Case{"integer", "0", "881326", "200000", "65536"},
                          Case{"decimal", "0.0", "881326.0", "200000.0", "65536.0"},
                          Case{"exponent", "0e0", "8.81326e5", "2e5", "6.5536e4"}}) {
        SCOPED_TRACE(c.format);
        standIn.SetStoreNumberFormat(c.format);
        // The format is switched on the same upload and applies to the replies at once.
        EXPECT_EQ(c.bytesCompleted, AssetStates(uploadId)[AUDIO_ID].second);
        auto assets = ParseJson(Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets"))).body);
        for (const auto& entry : assets) {
            if (entry.second.get<std::string>("id") == AUDIO_ID) {
                EXPECT_EQ(c.size, entry.second.get<std::string>("size"));
            }
        }
        auto chunks = ParseJson(Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets/" + AUDIO_ID +
                                                          "/chunks?status=uploading&limit=2"))).body);
        ASSERT_EQ(2u, chunks.size());
        EXPECT_EQ(c.secondOffset, chunks.back().second.get<std::string>("offset"));
        EXPECT_EQ(c.udtChunkSize, JsonProperty(Authorized(ShellQuote(Api("/v1/udt-endpoint"))).body, "chunkSize"));
    }
    // An unknown format throws, and "integer" is set back for the chunk uploads that follow.
    EXPECT_THROW(standIn.SetStoreNumberFormat("hexadecimal"), std::runtime_error);
    standIn.SetStoreNumberFormat("integer");

    // Each chunk's first PUT is refused as expired; the chunk stays listed and its next PUT is taken.
    standIn.SetChunkAddressesExpire(true);
    std::string audio = ReadFileBytes(Plain("audio.mxf"));
    // With five chunks and a limit of 2, chunks 0 and 1 are refused and then taken, 2 and 3 the
    // same, then 4 is refused and taken, and the seventh pass lists none.
    EXPECT_EQ((std::vector<int>{403, 403, 200, 200, 403, 403, 200, 200, 403, 200}), SendChunks(uploadId, AUDIO_ID, audio, 2));
    EXPECT_EQ("uploaded ", WaitForState(uploadId, AUDIO_ID, "uploaded"));
    EXPECT_EQ(audio, StoredFile(uploadId, AUDIO_ID));
    standIn.SetChunkAddressesExpire(false);
    std::string video = ReadFileBytes(Plain("video.mxf"));
    EXPECT_EQ(std::vector<int>{200}, SendChunks(uploadId, VIDEO_ID, video, 2));

    // The request record keeps each query as sent.
    int lists = 0;
    // Every audio chunk-list request counted here must keep its query exactly as SendChunks sent
    // it.
    for (const auto& request : standIn.ReceivedRequests()) {
        if (request.path == "/api/v1/uploads/" + uploadId + "/assets/" + AUDIO_ID + "/chunks") {
            EXPECT_EQ("status=uploading&limit=2", request.query);
            ++lists;
        }
    }
    EXPECT_GT(lists, 0);
}

// Each request is recorded with when it was taken up, so that tests can check the gaps between requests: one held
// back by a delay counts from its arrival, not from its answer.
TEST_F(StandInStoreTest, RequestsRecordWhenTheyWereTakenUp) {
    std::string uploadId = CreateUpload();
    const std::string assets = "/api/v1/uploads/" + uploadId + "/assets";
    StandIn::FaultOptions held;
    held.service = "store";
    held.pathPrefix = assets;
    held.delayMs = 1000;
    // Only the first GET of this upload's asset list is held for 1000 ms, because the fault is
    // scoped to the store and this path.
    standIn.Fault("delay", 1, held);
    auto first = std::async(std::launch::async, [&] { return Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets"))).status; });
    // This waits up to five seconds until the first request is held, so that the second is sent
    // while the first waits.
    for (int i = 0; i < 500 && standIn.HeldRequests().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(200, Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets"))).status);
    EXPECT_EQ(200, first.get());
    EXPECT_EQ(200, Authorized(ShellQuote(Api("/v1/uploads/" + uploadId + "/assets"))).status);

    // In the order of their answers: the second, the held first, the third.
    const auto requests = standIn.ReceivedRequests("GET", assets);
    ASSERT_EQ(3u, requests.size());
    // requests[0] is the second request, answered first; the held first request still arrived no
    // later than it.
    EXPECT_LE(requests[1].receivedMs, requests[0].receivedMs);
    // The third request was sent after the held one was answered, so it arrived at least the delay
    // later.
    EXPECT_GE(requests[2].receivedMs - requests[1].receivedMs, held.delayMs);
    // The upload's creation was taken up before any of them.
    EXPECT_LE(standIn.ReceivedRequests("POST", "/api/v2/uploads").at(0).receivedMs, requests[1].receivedMs);
}

} // namespace
} // namespace Orvane::Test
