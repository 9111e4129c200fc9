// What the store says of the bytes it received decides whether an upload is done: its word for a failed check
// fails the upload, naming the asset, and a check still running is waited for; over HTTPS chunks and UDT
// alike.
#include "support/UploadFixture.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using Orvane::Test::IgnoreStatus;
using Orvane::Test::SharedPath;
using Orvane::Test::StoredAssets;
using Orvane::Test::UploadFixture;

namespace {

const char* const PLAIN_PACKAGE = "fixtures/dcp/smpte-plain";

class UploadStoreVerdictTest : public UploadFixture, public ::testing::WithParamInterface<bool> {
protected:
    // The failure text of an upload, or "no failure".
    std::string UploadFailure(Orvane::LibLocker::DcpUploader& uploader, const std::string& path)
    {
        return Orvane::Test::UploadFailureText([&] { uploader.Upload(path, GetParam()); });
    }

    // The assets of the upload with that status, once the store has ended every check it runs.
    std::vector<std::string> AssetsOnceChecked(const std::string& uploadId, const std::string& status)
    {
        std::map<std::string, Orvane::Test::StoredAsset> assets;
        for (int attempt = 0; attempt < 300; ++attempt) {
            assets = StoredAssets(standIn, uploadId);
            bool checking = false;
            for (const auto& asset : assets)
                checking = checking || asset.second.status == "verifying" || asset.second.status == "uploading";
            if (!checking)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::vector<std::string> ids;
        for (const auto& asset : assets)
            if (asset.second.status == status)
                ids.push_back(asset.first);
        return ids;
    }
};

TEST_P(UploadStoreVerdictTest, AssetTheStoreFindsCorruptFailsTheUploadNamingIt)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    // Checked at once, and checked a while after the last byte (the asset "verifying" meanwhile).
    for (int checkDelayMs : {0, 1500}) {
        SCOPED_TRACE(checkDelayMs);
        standIn.SetStoreCheckDelay(checkDelayMs);
        standIn.CorruptReceivedAssets(1);
        auto uploader = MakeUploader();
        uploader->SetStatusFunction(IgnoreStatus());
        const std::string failure = UploadFailure(*uploader, path);
        const std::string uploadId = uploader->GetUploadId();
        const std::vector<std::string> corrupt = AssetsOnceChecked(uploadId, "corrupt");
        ASSERT_EQ(corrupt.size(), 1u);
        // The asset is named by its id and its file.
        const std::string prefix = "The store's integrity check failed for asset " + corrupt.front() + " (\"";
        ASSERT_EQ(failure.rfind(prefix, 0), 0u) << failure;
        ASSERT_EQ(failure.back(), ')') << failure;
        const std::string fileName = failure.substr(prefix.size(), failure.size() - prefix.size() - 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(path) / fileName)) << failure;
        const std::string expected = failure;

        // Resuming that upload fails the same way: the store's word stands.
        auto resumed = MakeUploader();
        resumed->SetUploadId(uploadId);
        resumed->SetStatusFunction(IgnoreStatus());
        EXPECT_EQ(UploadFailure(*resumed, path), expected);
    }
}

TEST_P(UploadStoreVerdictTest, CheckStillRunningIsWaitedFor)
{
    const std::string path = SharedPath(PLAIN_PACKAGE);
    standIn.SetStoreCheckDelay(1500);
    auto uploader = MakeUploader();
    uploader->SetStatusFunction(IgnoreStatus());
    uploader->Upload(path, GetParam());
    // Done means the store has checked every byte it received.
    for (const auto& asset : StoredAssets(standIn, uploader->GetUploadId()))
        EXPECT_EQ(asset.second.status, "uploaded") << asset.first;
    ExpectStoreHoldsPackage(path, uploader->GetUploadId());
}

INSTANTIATE_TEST_SUITE_P(Transports, UploadStoreVerdictTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Udt" : "Https"; });

} // namespace
