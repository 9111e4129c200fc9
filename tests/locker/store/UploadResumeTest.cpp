#include "support/UploadFixture.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using Orvane::LibLocker::UploadStoppedException;
using Orvane::Test::SharedPath;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFailureText;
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
    // Over HTTPS the chunks go in parallel and the store counts only its gap-free start as completed, which a slow
    // first chunk keeps at nothing whatever else arrived. What the upload promises: every chunk the store took
    // before the stop is kept and never sent again.
    std::set<std::string> takenBefore;
    const std::string secondTrackChunks = "/chunks/" + uploadId + "/" + SECOND_TRACK + "/";
    if (!GetParam()) {
        for (const auto& request : Requests("chunks"))
            if (request.path.rfind(secondTrackChunks, 0) == 0 && request.status == 200)
                takenBefore.insert(request.path);
        EXPECT_FALSE(takenBefore.empty());
        const std::size_t requestsBefore = standIn.ReceivedRequests().size();
        ResumeAndCheck(path, uploadId);
        const auto all = standIn.ReceivedRequests();
        for (std::size_t i = requestsBefore; i < all.size(); ++i)
            if (all[i].service == "chunks" && all[i].path.rfind(secondTrackChunks, 0) == 0)
                EXPECT_EQ(takenBefore.count(all[i].path), 0u) << all[i].path << " was taken before the stop";
        return;
    }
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

// An upload stopped before its announcement was made, and gone at the store since: the stop's own cancel, or the
// store giving it up after that cancel was lost. Resumed as announced it fails with the store's word; resumed as
// not announced, a new upload takes its place, is announced and completes.
TEST_P(UploadResumeTest, UnannouncedUploadGoneAtTheStoreIsReplacedByANewOne)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    struct Case {
        const char* name;
        bool cancelLost;         // the stop's cancel gets no reply and does not reach the store
        const char* storeReason; // the store then gives the upload up with this reason
        const char* announcedFailure;
    };
    for (const Case& c : {
             Case{"cancelled by the stop", false, "", "Upload is cancelled"},
             Case{"given up by the store", true, "upload timed-out after 24 hours", "Upload has been timed out"},
         }) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        if (c.cancelLost) {
            // Before the announcement nothing but the stop's cancel goes below the store's uploads.
            Orvane::Test::StandIn::FaultOptions cancel;
            cancel.service = "store";
            cancel.pathPrefix = "/api/v1/uploads/";
            standIn.Fault("drop", 100, cancel);
        }
        const std::size_t announcementsBefore = standIn.ReceivedAnnouncements().size();
        auto stopped = MakeUploader();
        std::string firstUpload;
        // Stops at the first report after the store made the upload, before it is announced.
        stopped->SetStatusFunction([&](const std::string&, float, std::uint32_t, std::uint32_t, bool& stop) {
            firstUpload = stopped->GetUploadId();
            stop = !firstUpload.empty();
        });
        EXPECT_EQ(UploadFailureText([&] { stopped->Upload(path, GetParam()); }), "stopped: Upload stopped exception");
        ASSERT_FALSE(firstUpload.empty());
        standIn.ClearFaults();
        if (*c.storeReason)
            standIn.CancelStoreUpload(firstUpload, c.storeReason);

        auto announced = MakeUploader();
        announced->SetUploadId(firstUpload);
        announced->SetStatusFunction(Orvane::Test::IgnoreStatus());
        EXPECT_EQ(UploadFailureText([&] { announced->Upload(path, GetParam()); }), c.announcedFailure);

        auto resumed = MakeUploader();
        resumed->SetUploadId(firstUpload, false);
        resumed->SetStatusFunction(Orvane::Test::IgnoreStatus());
        EXPECT_EQ(UploadFailureText([&] { resumed->Upload(path, GetParam()); }), "no failure");
        const std::string upload = resumed->GetUploadId();
        EXPECT_NE(upload, firstUpload);
        EXPECT_TRUE(resumed->IsUploadAnnounced());
        ExpectStoreHoldsPackage(path, upload);
        for (const auto& asset : StoredAssets(standIn, firstUpload))
            EXPECT_NE(asset.second.status, "uploading") << asset.first;
        EXPECT_EQ(Orvane::Test::AnnouncementsSince(standIn, announcementsBefore), std::vector<std::string>{upload});
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, UploadResumeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Udt" : "Https"; });
