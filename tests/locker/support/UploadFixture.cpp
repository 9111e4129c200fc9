/*
 * Sets up each upload test with a signed-in client against the StandIn. It also provides
 * uploaders, per-service request lists, store checks and failure text for the tests. SetUp must
 * run before MakeUploader, because the uploader is built on the client it creates.
 */
#include "support/UploadFixture.h"


#include <LibLocker/UploadStoppedException.h>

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
    // The uploader holds a reference to the fixture's client, so it must not outlive the fixture;
    // FastTiming keeps its retries and waits short.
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
    Orvane::Test::ExpectStoreHoldsPackage(standIn, dcpPath, uploadId);
}

std::string UploadFailureText(const std::function<void()>& upload)
{
    // The stop exception is caught first, so it keeps its "stopped: " prefix even if it also
    // counts as a std::exception. Anything not derived from std::exception propagates.
    try {
        upload();
    } catch (const LibLocker::UploadStoppedException& error) {
        return std::string("stopped: ") + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no failure";
}

} // namespace Orvane::Test
