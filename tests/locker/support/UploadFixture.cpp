#include "support/UploadFixture.h"

#include <LibLocker/DcpReaderImpl.h>

#include <TestPaths.h>

#include <algorithm>

namespace Orvane::Test {

std::string SubtitleFixturePath() { return SourceDir() + "/tests/fixtures/interop-subtitle"; }

void UploadFixture::SetUp()
{
    client = MakeSignedInClient(standIn);
    // Small chunks so that even the fixtures travel in many parallel pieces.
    standIn.SetStoreChunkSizes(64 * 1024, 16 * 1024);
}

std::unique_ptr<LibLocker::DcpUploader> UploadFixture::MakeUploader(int maxParallelChunks)
{
    auto uploader = std::make_unique<LibLocker::DcpUploader>(*client, maxParallelChunks);
    uploader->SetTiming(FastTiming());
    return uploader;
}

std::vector<StandIn::RequestRecord> UploadFixture::Requests(const std::string& service)
{
    std::vector<StandIn::RequestRecord> records;
    for (const auto& record : standIn.ReceivedRequests())
        if (record.service == service)
            records.push_back(record);
    return records;
}

void UploadFixture::ExpectStoreHoldsPackage(const std::string& dcpPath, const std::string& uploadId)
{
    LibDcp::Dcp dcp;
    dcp.Load(dcpPath);
    DcpReaderImpl reader(dcp, dcpPath);
    const auto stored = StoredAssets(standIn, uploadId);
    ASSERT_FALSE(stored.empty()) << "no upload " << uploadId;
    for (const std::string& id : reader.GetAssetIds()) {
        const int type = reader.GetAssetType(id);
        if (type == LibLocker::OrvaneStoreClient::DcpReader::OtherFile)
            continue;
        const std::string storeId =
            type == LibLocker::OrvaneStoreClient::DcpReader::AssetMapFile ? "00000000-0000-0000-0000-000000000000" : id;
        auto asset = stored.find(storeId);
        ASSERT_NE(asset, stored.end()) << "store lacks " << id;
        EXPECT_EQ(asset->second.status, "uploaded") << id;
        const std::uint64_t size = reader.GetAssetSize(id);
        const auto bytes = reader.ReadAssetBytes(id, 0, size);
        std::string storedPath = asset->second.path;
        if (type == LibLocker::OrvaneStoreClient::DcpReader::AssetMapFile)
            storedPath = storedPath.substr(0, storedPath.rfind('/')) + "/ASSETMAP.xml";
        EXPECT_TRUE(ReadFileBytes(storedPath) == std::string(bytes.begin(), bytes.end()))
            << "stored bytes differ for " << id;
    }
    const auto announcements = standIn.ReceivedAnnouncements();
    EXPECT_NE(std::find(announcements.begin(), announcements.end(), uploadId), announcements.end());
    const auto compositions = standIn.ReceivedCompositions();
    for (const auto& cpl : dcp.cpls) {
        const std::string text = ReadFileBytes(dcpPath + "/" + dcp.GetChunkPath(cpl.id));
        EXPECT_NE(std::find(compositions.begin(), compositions.end(), text), compositions.end())
            << "CPL not registered: " << cpl.id.ToString();
    }
    // Chunk addresses never see the account's token.
    for (const auto& record : Requests("chunks"))
        EXPECT_EQ(record.authorization, "") << record.path;
}

} // namespace Orvane::Test
