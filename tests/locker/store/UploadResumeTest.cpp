#include "support/UploadFixture.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Orvane::LibLocker::UploadStoppedException;
using Orvane::Test::SharedPath;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFixture;

namespace {

const char* const SECOND_TRACK = "69cf9eaf-9a99-4776-b022-6902208626c3";

class UploadResumeTest : public UploadFixture, public ::testing::WithParamInterface<bool> {
protected:
    // Uploads the interop-signed package until half way through its second track file and returns the
    // upload id: the first track is then complete at the store, the second partly there (over UDT the bytes
    // still in the library's send buffer are lost with the connection).
    std::string StopHalfWayThroughTheSecondTrack(const std::string& path)
    {
        auto uploader = MakeUploader();
        StatusRecorder recorder;
        recorder.stopAbove = 50;
        recorder.stopAsset = SECOND_TRACK;
        uploader->SetStatusFunction(recorder.Function());
        EXPECT_THROW(uploader->Upload(path, GetParam()), UploadStoppedException);
        EXPECT_TRUE(recorder.stopRequested);
        return uploader->GetUploadId();
    }

    // Resumes the upload with a new uploader and checks that each interrupted asset continues where the store
    // left it.
    void ResumeAndCheck(const std::string& path, const std::string& uploadId)
    {
        // The UDT server may still be storing bytes that were in flight when the client stopped.
        auto before = StoredAssets(standIn, uploadId);
        for (int attempt = 0; attempt < 50; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            auto now = StoredAssets(standIn, uploadId);
            bool same = true;
            for (const auto& asset : now)
                same = same && before[asset.first].bytesCompleted == asset.second.bytesCompleted;
            before = now;
            if (same)
                break;
        }
        auto uploader = MakeUploader();
        uploader->SetUploadId(uploadId);
        EXPECT_EQ(uploader->GetUploadId(), uploadId);
        StatusRecorder recorder;
        uploader->SetStatusFunction(recorder.Function());
        uploader->Upload(path, GetParam());
        EXPECT_EQ(uploader->GetUploadId(), uploadId);
        ExpectStoreHoldsPackage(path, uploadId);
        ASSERT_FALSE(recorder.reports.empty());
        EXPECT_EQ(recorder.reports.back().total, before.size());
        for (const auto& asset : before) {
            if (asset.second.status != "uploading")
                continue;
            for (const auto& report : recorder.reports) {
                if (report.assetId != asset.first || report.progress < 0)
                    continue;
                EXPECT_NEAR(report.progress, 100.0 * asset.second.bytesCompleted / asset.second.size, 0.01)
                    << "first report of " << asset.first;
                break;
            }
        }
    }
};

} // namespace

TEST_P(UploadResumeTest, StoppedUploadResumesFromTheStoresOffsets)
{
    const std::string path = SharedPath("fixtures/dcp/interop-signed");
    const std::string uploadId = StopHalfWayThroughTheSecondTrack(path);
    ASSERT_FALSE(uploadId.empty());
    const auto stored = StoredAssets(standIn, uploadId);
    EXPECT_EQ(stored.at("c6035f97-b07d-4e1c-944d-603fc2ddc242").status, "uploaded");
    EXPECT_EQ(stored.at(SECOND_TRACK).status, "uploading");
    if (!GetParam())
        EXPECT_GT(stored.at(SECOND_TRACK).bytesCompleted, 0u);
    ResumeAndCheck(path, uploadId);
}

TEST_P(UploadResumeTest, DroppedConnectionsAreRetriedAndTheBytesStayExact)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    Orvane::Test::StandIn::FaultOptions options;
    options.service = GetParam() ? "udt" : "chunks";
    standIn.Fault("drop", 3, options);
    auto uploader = MakeUploader();
    StatusRecorder recorder;
    uploader->SetStatusFunction(recorder.Function());
    uploader->Upload(path, GetParam());
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());
    int dropped = 0;
    for (const auto& request : Requests(options.service))
        if (request.status == 0)
            ++dropped;
    EXPECT_EQ(dropped, 3);
    // Each retry showed the asset as busy.
    int busy = 0;
    for (const auto& report : recorder.reports)
        if (report.progress == -1 && report.done > 0)
            ++busy;
    EXPECT_GE(busy, GetParam() ? 3 : 0);
}

TEST_P(UploadResumeTest, StoreErrorsOfTheFiveHundredsAreRetried)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "store";
    options.pathPrefix = "/api/v1/uploads";
    options.status = 503;
    standIn.Fault("server_error", 4, options);
    auto uploader = MakeUploader();
    StatusRecorder recorder;
    uploader->SetStatusFunction(recorder.Function());
    uploader->Upload(path, GetParam());
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());
}

TEST_P(UploadResumeTest, NumbersWrittenAsDecimalsOrExponentsAreTaken)
{
    // A store may write its numbers (bytesCompleted, sizes, chunk offsets and sizes, the UDT endpoint) as
    // 65536.0 or 6.5536e4: uploads run and resume all the same.
    for (const char* format : {"decimal", "exponent"}) {
        SCOPED_TRACE(format);
        standIn.SetStoreNumberFormat(format);
        const std::string path = SharedPath("fixtures/dcp/interop-signed");
        ResumeAndCheck(path, StopHalfWayThroughTheSecondTrack(path));

        // On resume the subtitle tar is checked against the size the store lists.
        const std::string subtitles = Orvane::Test::SubtitleFixturePath();
        auto created = MakeUploader();
        created->SetStatusFunction(
            [](const std::string&, float, std::uint32_t done, std::uint32_t, bool& stop) { stop = done > 0; });
        EXPECT_THROW(created->Upload(subtitles, GetParam()), UploadStoppedException);
        ResumeAndCheck(subtitles, created->GetUploadId());
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, UploadResumeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Udt" : "Https"; });
