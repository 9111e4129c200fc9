#pragma once

#include <StandIn.h>
#include <TestPaths.h>

#include <LibLocker/OrvaneStoreClient.h>
#include <LibLocker/StatusFunction.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace Orvane::Test {

// One asset as the stand-in store holds it.
struct StoredAsset {
    std::string id;
    std::string kind;   // "assetmap", "pkl", "cpl", "track", "subtitle"
    std::string status; // "uploading", "verifying", "uploaded", "cancelled", "corrupt"
    std::uint64_t size = 0;
    std::uint64_t bytesCompleted = 0;
    std::string path;   // file with the bytes received
};

// The assets of one upload at the stand-in store, by identifier; empty when the store has no such upload.
std::map<std::string, StoredAsset> StoredAssets(StandIn& standIn, const std::string& uploadId);

// Identifiers of the stand-in store's uploads; with openOnly, of those with an asset that still expects bytes
// or is still being checked.
std::set<std::string> StoreUploadIds(StandIn& standIn, bool openOnly = false);

// Identifiers of the stand-in store's uploads that are not among `before`.
std::set<std::string> StoreUploadIdsSince(StandIn& standIn, const std::set<std::string>& before);

// The upload identifiers announced to the stand-in's web service after its first `before` announcements.
std::vector<std::string> AnnouncementsSince(StandIn& standIn, std::size_t before);

// Every track file and subtitle of the package is "uploaded" at the store with the package's bytes, the
// documents arrived in the creation form, and the upload was announced (gtest expectations).
void ExpectStoreHoldsPackage(StandIn& standIn, const std::string& dcpPath, const std::string& uploadId);

// Short pauses and limits so that failure paths run in a test's time.
LibLocker::OrvaneStoreClient::Timing FastTiming();

// A status function that takes every report and never asks to stop.
LibLocker::StatusFunction IgnoreStatus();

// Records every status report; optionally asks to stop once an asset passes a percent.
struct StatusRecorder {
    struct Report {
        std::string assetId;
        float progress;
        std::uint32_t done;
        std::uint32_t total;
    };
    std::vector<Report> reports;
    float stopAbove = 1000; // stop once a transfer report exceeds this percent (and is below 100)
    std::string stopAsset;  // when set, only reports of this asset can stop
    bool stopRequested = false;

    LibLocker::StatusFunction Function();
};

} // namespace Orvane::Test
