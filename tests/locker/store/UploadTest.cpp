#include "support/UploadFixture.h"

#include "store/DcpReaderImpl.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using Orvane::Test::SharedPath;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFixture;

namespace {

// One parameter set: the folder under fixtures/dcp, UDT when useUdt is true and HTTPS chunks
// otherwise, and the chunk count passed to MakeUploader.
struct UploadCase {
    const char* package;
    bool useUdt;
    int parallelChunks;
};

// Builds a gtest-safe name by turning '-' and '/' into '_' and adding a suffix; {"smpte-plain",
// false, 4} gives "smpte_plain_Https4", while UDT cases end in "_Udt" with no count.
std::string _Name(const UploadCase& c)
{
    std::string name = c.package;
    for (auto& ch : name)
        if (ch == '-' || ch == '/')
            ch = '_';
    return name + (c.useUdt ? "_Udt" : "_Https" + std::to_string(c.parallelChunks));
}

class UploadPackageTest : public UploadFixture, public ::testing::WithParamInterface<UploadCase> {};

} // namespace

TEST_P(UploadPackageTest, StoreReceivesEveryByteOfThePackage)
{
    const std::string path = SharedPath(std::string("fixtures/dcp/") + GetParam().package);
    auto uploader = MakeUploader(GetParam().parallelChunks);
    // Before Upload the uploader holds no id.
    EXPECT_EQ(uploader->GetUploadId(), "");
    StatusRecorder recorder;
    std::string idSeenInReports;
    auto record = recorder.Function();
    // The wrapper forwards every report to the recorder; the first report also notes the id the
    // uploader holds at that moment.
    uploader->SetStatusFunction([&](const std::string& id, float progress, std::uint32_t done, std::uint32_t total,
                                    bool& stop) {
        if (idSeenInReports.empty())
            idSeenInReports = uploader->GetUploadId();
        record(id, progress, done, total, stop);
    });
    uploader->Upload(path, GetParam().useUdt);
    const std::string uploadId = uploader->GetUploadId();
    // By the time Upload returns, an id must have been assigned.
    ASSERT_FALSE(uploadId.empty());
    ExpectStoreHoldsPackage(path, uploadId);

    // Every asset of types 0-4 ends at 100 exactly once more than it started; percents never exceed 100 and a
    // transfer reports below 100 until it is done.
    std::set<std::string> finished;
    for (const auto& report : recorder.reports) {
        EXPECT_LE(report.progress, 100.0f);
        // Once an asset has reached 100, any later report for it with progress 0 or more fails;
        // negative progress is still allowed.
        EXPECT_FALSE(finished.count(report.assetId) && report.progress >= 0) << "report after done: " << report.assetId;
        if (report.progress == 100.0f)
            finished.insert(report.assetId);
    }
    ASSERT_FALSE(recorder.reports.empty());
    // The last asset's completion counts the others as done; busy reports of the final wait (while the
    // store still checks what it received) may follow it.
    const auto lastDone = std::find_if(recorder.reports.rbegin(), recorder.reports.rend(),
                                       [](const auto& report) { return report.progress == 100.0f; });
    ASSERT_NE(lastDone, recorder.reports.rend());
    // done counts the assets finished before this one, so with 5 assets the last completion
    // reports done 4 of total 5.
    EXPECT_EQ(lastDone->done + 1, lastDone->total);
    // Every report after that completion must be a busy report with progress -1.
    for (auto report = recorder.reports.rbegin(); report != lastDone; ++report)
        EXPECT_EQ(report->progress, -1.0f);
    // The number of distinct assets that reached 100 must equal the total given in the last
    // report.
    EXPECT_EQ(finished.size(), recorder.reports.back().total);
    // A UDT upload sends to the udt service and makes no chunks requests; an HTTPS upload must
    // make chunks requests.
    if (GetParam().useUdt) {
        EXPECT_FALSE(Requests("udt").empty());
        EXPECT_TRUE(Requests("chunks").empty());
    } else {
        EXPECT_FALSE(Requests("chunks").empty());
    }
}

// Three fixture packages on both transports, with chunk counts of 1, 4 and 16.
INSTANTIATE_TEST_SUITE_P(Packages, UploadPackageTest,
                         ::testing::Values(UploadCase{"smpte-plain", false, 4}, UploadCase{"smpte-plain", true, 4},
                                           UploadCase{"interop-signed", false, 16},
                                           UploadCase{"interop-signed", true, 1},
                                           UploadCase{"smpte-encrypted", false, 1},
                                           UploadCase{"smpte-encrypted", true, 4}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return _Name(info.param); });

TEST_F(UploadFixture, SecondRegistrationOfACompositionIsAccepted)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    auto first = MakeUploader();
    StatusRecorder recorder;
    first->SetStatusFunction(recorder.Function());
    first->Upload(path, false);
    auto second = MakeUploader();
    second->SetStatusFunction(recorder.Function());
    second->Upload(path, false);
    EXPECT_NE(first->GetUploadId(), second->GetUploadId());
    ExpectStoreHoldsPackage(path, second->GetUploadId());
    // The api service must have answered exactly one 409 on /v1/compositions; the second upload
    // still completes with its own id.
    int conflicts = 0;
    for (const auto& request : Requests("api"))
        if (request.path == "/v1/compositions" && request.status == 409)
            ++conflicts;
    EXPECT_EQ(conflicts, 1);
}

TEST_F(UploadFixture, InteropSubtitleUploadsAsItsTar)
{
    const std::string path = Orvane::Test::SubtitleFixturePath();
    // The same subtitle fixture is uploaded once per transport.
    for (bool useUdt : {false, true}) {
        auto uploader = MakeUploader();
        StatusRecorder recorder;
        uploader->SetStatusFunction(recorder.Function());
        uploader->Upload(path, useUdt);
        ExpectStoreHoldsPackage(path, uploader->GetUploadId());
        const auto stored = StoredAssets(standIn, uploader->GetUploadId());
        const auto subtitle = stored.find("5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d");
        ASSERT_NE(subtitle, stored.end());
        EXPECT_EQ(subtitle->second.kind, "subtitle");
        // The store checked the bytes against the size and hash sent in the creation form.
        EXPECT_EQ(subtitle->second.status, "uploaded");
        // Fonts and images travel only inside the tar.
        EXPECT_EQ(stored.count("1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f"), 0u);
        // That id must show up neither among the stored assets nor in any progress report.
        for (const auto& report : recorder.reports)
            EXPECT_NE(report.assetId, "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f");
    }
}

TEST_F(UploadFixture, UdpReachabilityFollowsTheStore)
{
    auto uploader = MakeUploader();
    // The check reads the store's udt-endpoint: not blocked while it answers, blocked once a
    // single 503 fault is injected on that path.
    EXPECT_FALSE(uploader->IsUdpUploadBlocked());
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "store";
    options.pathPrefix = "/api/v1/udt-endpoint";
    options.status = 503;
    standIn.Fault("server_error", 1, options);
    EXPECT_TRUE(uploader->IsUdpUploadBlocked());
}

namespace {

// Reads the package through DcpReaderImpl and counts the track-file bytes read into memory.
class CountingReader : public Orvane::LibLocker::OrvaneStoreClient::DcpReader {
public:
    // Holds only a reference, so the wrapped DcpReaderImpl must outlive it.
    explicit CountingReader(DcpReaderImpl& reader) : _reader(reader) {}

    std::vector<std::string> GetAssetIds() override { return _reader.GetAssetIds(); }
    std::uint64_t GetAssetSize(const std::string& id) override { return _reader.GetAssetSize(id); }
    int GetAssetType(const std::string& id) override { return _reader.GetAssetType(id); }
    // Only reads of assets whose type is TrackFile are counted; all reads are passed through
    // unchanged.
    std::vector<std::uint8_t> ReadAssetBytes(const std::string& id, std::uint64_t offset, std::uint64_t size) override
    {
        if (_reader.GetAssetType(id) == TrackFile)
            trackBytesRead += size;
        return _reader.ReadAssetBytes(id, offset, size);
    }
    std::string GetAssetHash(const std::string& id) override { return _reader.GetAssetHash(id); }
    std::string GetAssetFilePath(const std::string& id) override { return _reader.GetAssetFilePath(id); }
    void Close() override { _reader.Close(); }

    // Total bytes requested through ReadAssetBytes for track files.
    std::uint64_t trackBytesRead = 0;

private:
    DcpReaderImpl& _reader;
};

} // namespace

// The HTTPS transfer sends each chunk's body from the file while its PUT goes out: no chunk is read into
// memory whole, whatever size the store cuts, and the store still gets every byte.
TEST_F(UploadFixture, HttpsChunksAreStreamedFromTheFileNotReadIntoMemory)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    // 256 KiB chunks cut each track file into many pieces.
    standIn.SetStoreChunkSizes(256 * 1024);
    Orvane::LibDcp::Dcp dcp;
    dcp.Load(path);
    DcpReaderImpl files(dcp, path);
    CountingReader reader(files);
    Orvane::LibLocker::OrvaneStoreClient store(*client, 4);
    store.SetTiming(Orvane::Test::FastTiming());
    store.SetStatusFunction(Orvane::Test::IgnoreStatus());
    // The store client is driven directly, so every read it makes goes through the counting
    // wrapper.
    store.UploadDcp(reader, false);
    ExpectStoreHoldsPackage(path, store.GetUploadId());
    // Zero means no track-file byte passed through ReadAssetBytes, while the store still holds the
    // whole package.
    EXPECT_EQ(reader.trackBytesRead, 0u);
}
