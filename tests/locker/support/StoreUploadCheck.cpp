/*
 * Reads the StandIn store's uploads from the JSON that StoreUploadsJson returns and turns them
 * into the maps and sets that tests compare. Each call parses a fresh copy, so a result reflects
 * the store only at that moment. ExpectStoreHoldsPackage loads the package with LibDcp and walks
 * its assets through DcpReaderImpl, comparing each with the bytes the store kept. It then checks
 * the announcement, the registered CPL text and the authorization on chunk requests. FastTiming,
 * IgnoreStatus and StatusRecorder supply the timing and status callbacks that an upload call
 * needs.
 */
#include "StoreUploadCheck.h"

#include "store/DcpReaderImpl.h"

#include <LibDcp/Dcp.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <sstream>

namespace Orvane::Test {

// The top level of the JSON is read as a list of uploads, each with an "id" and an "assets" array;
// a missing key makes ptree's get throw. Only an upload with a matching id adds entries, so an
// unknown id gives an empty map. A later asset with a repeated id overwrites the earlier one.
std::map<std::string, StoredAsset> StoredAssets(StandIn& standIn, const std::string& uploadId)
{
    boost::property_tree::ptree tree;
    std::istringstream json(standIn.StoreUploadsJson());
    boost::property_tree::read_json(json, tree);
    std::map<std::string, StoredAsset> assets;
    for (const auto& upload : tree) {
        if (upload.second.get<std::string>("id") != uploadId)
            continue;
        for (const auto& item : upload.second.get_child("assets")) {
            StoredAsset asset;
            asset.id = item.second.get<std::string>("id");
            asset.kind = item.second.get<std::string>("kind");
            asset.status = item.second.get<std::string>("status");
            asset.size = item.second.get<std::uint64_t>("size");
            asset.bytesCompleted = item.second.get<std::uint64_t>("bytesCompleted");
            asset.path = item.second.get<std::string>("path");
            assets[asset.id] = asset;
        }
    }
    return assets;
}

std::set<std::string> StoreUploadIds(StandIn& standIn, bool openOnly)
{
    boost::property_tree::ptree tree;
    std::istringstream json(standIn.StoreUploadsJson());
    boost::property_tree::read_json(json, tree);
    std::set<std::string> ids;
    for (const auto& upload : tree) {
        bool open = false;
        // The OR accumulates over all assets, so one "uploading" or "verifying" asset is enough to
        // make the whole upload open.
        for (const auto& asset : upload.second.get_child("assets")) {
            const std::string status = asset.second.get<std::string>("status");
            open = open || status == "uploading" || status == "verifying";
        }
        // With openOnly false, every upload's id is taken whatever its assets' states.
        if (open || !openOnly)
            ids.insert(upload.second.get<std::string>("id"));
    }
    return ids;
}

std::set<std::string> StoreUploadIdsSince(StandIn& standIn, const std::set<std::string>& before)
{
    // Takes every upload, open or not, so a finished upload started after `before` is still
    // reported.
    std::set<std::string> ids = StoreUploadIds(standIn);
    for (const auto& id : before)
        ids.erase(id);
    return ids;
}

std::vector<std::string> AnnouncementsSince(StandIn& standIn, std::size_t before)
{
    const std::vector<std::string> announcements = standIn.ReceivedAnnouncements();
    // Clamping keeps the iterator inside the list: a `before` of 5 when only 3 announcements
    // arrived gives an empty result instead of running past the end.
    const std::size_t first = std::min(before, announcements.size());
    return std::vector<std::string>(announcements.begin() + static_cast<std::ptrdiff_t>(first), announcements.end());
}

LibLocker::OrvaneStoreClient::Timing FastTiming()
{
    // Each pause and limit is set to milliseconds or a few seconds: retryPause starts at 20 ms
    // with maxRetryPause capping it at 200 ms.
    LibLocker::OrvaneStoreClient::Timing timing;
    timing.retryPause = std::chrono::milliseconds(20);
    timing.maxRetryPause = std::chrono::milliseconds(200);
    timing.retryLimit = std::chrono::seconds(20);
    timing.finalWaitLimit = std::chrono::seconds(10);
    timing.finalWaitPoll = std::chrono::milliseconds(50);
    timing.chunkTimeout = std::chrono::seconds(30);
    timing.udtTimeout = std::chrono::seconds(10);
    return timing;
}

LibLocker::StatusFunction IgnoreStatus()
{
    return [](const std::string&, float, std::uint32_t, std::uint32_t, bool&) {};
}

LibLocker::StatusFunction StatusRecorder::Function()
{
    // The lambda captures this, so the recorder must outlive every use of the returned function.
    // Every report is recorded before the stop test, including the one that stops.
    return [this](const std::string& assetId, float progress, std::uint32_t done, std::uint32_t total, bool& stop) {
        reports.push_back({assetId, progress, done, total});
        // A report stops only while its progress is strictly between stopAbove and 100, so the
        // default of 1000 never stops. With stopAbove 50, a report of 60 stops, but a report of
        // exactly 100 does not.
        if (progress > stopAbove && progress < 100 && (stopAsset.empty() || stopAsset == assetId)) {
            stopRequested = true;
            stop = true;
        }
    };
}

void ExpectStoreHoldsPackage(StandIn& standIn, const std::string& dcpPath, const std::string& uploadId)
{
    LibDcp::Dcp dcp;
    dcp.Load(dcpPath);
    DcpReaderImpl reader(dcp, dcpPath);
    const auto stored = StoredAssets(standIn, uploadId);
    ASSERT_FALSE(stored.empty()) << "no upload " << uploadId;
    for (const std::string& id : reader.GetAssetIds()) {
        const int type = reader.GetAssetType(id);
        // Assets the reader types as OtherFile are not expected at the store and are skipped.
        if (type == LibLocker::OrvaneStoreClient::DcpReader::OtherFile)
            continue;
        // The ASSETMAP is looked up under the fixed identifier below instead of its own id; every
        // other asset uses its package id.
        const std::string storeId =
            type == LibLocker::OrvaneStoreClient::DcpReader::AssetMapFile ? "00000000-0000-0000-0000-000000000000" : id;
        auto asset = stored.find(storeId);
        ASSERT_NE(asset, stored.end()) << "store lacks " << id;
        EXPECT_EQ(asset->second.status, "uploaded") << id;
        const std::uint64_t size = reader.GetAssetSize(id);
        // The whole asset is read from offset 0, so any difference anywhere in the stored file
        // fails the comparison.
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
    // Each CPL file's exact text must be among the compositions received, so a CPL re-serialized
    // on the way would fail here.
    for (const auto& cpl : dcp.cpls) {
        const std::string text = ReadFileBytes(dcpPath + "/" + dcp.GetChunkPath(cpl.id));
        EXPECT_NE(std::find(compositions.begin(), compositions.end(), text), compositions.end())
            << "CPL not registered: " << cpl.id.ToString();
    }
    // Chunk addresses never see the account's token.
    for (const auto& record : standIn.ReceivedRequests())
        if (record.service == "chunks")
            EXPECT_EQ(record.authorization, "") << record.path;
}

} // namespace Orvane::Test
