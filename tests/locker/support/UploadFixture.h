#pragma once

#include "support/SignedInClient.h"
#include "support/StoreUploadCheck.h"

#include <LibLocker/DcpUploader.h>
#include <LibLocker/DralikClient.h>

#include <LibDcp/Dcp.h>

#include <StandIn.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace Orvane::Test {

// A running stand-in with a signed-in web-service client and helpers that check what its store received.
class UploadFixture : public ::testing::Test {
protected:
    void SetUp() override;

    std::unique_ptr<LibLocker::DcpUploader> MakeUploader(int maxParallelChunks = 4);
    // Every track file and subtitle of the package is "uploaded" at the store with the package's bytes, the
    // documents arrived in the creation form, and the upload was announced.
    void ExpectStoreHoldsPackage(const std::string& dcpPath, const std::string& uploadId);
    // Requests the stand-in received of one service.
    std::vector<StandIn::RequestRecord> Requests(const std::string& service);

    StandIn standIn;
    std::unique_ptr<LibLocker::DralikClient> client;
};

// What an upload call ended with: its failure text ("stopped: " before a stop's), or "no failure".
std::string UploadFailureText(const std::function<void()>& upload);

// The fixture package folder of the subtitle test (in this repository).
std::string SubtitleFixturePath();

} // namespace Orvane::Test
