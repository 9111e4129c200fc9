/*
 * Checks how DcpUploader fails, stops and refuses input when driven against the fixture's standIn
 * services, looking both at the error text and at the requests those services received. Faults are
 * armed through standIn.Fault with a service, a path prefix, a status and a message.
 * UploadFailureText runs an upload, and its returned text is compared with the expected message.
 * StatusRecorder collects status reports. Packages that must be broken are copied into a TempDir
 * and edited there, because the shared fixture files are read-only.
 */
#include "support/UploadFixture.h"

#include <CppUtils/OrvaneException.h>

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <boost/algorithm/string/replace.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::UploadStoppedException;
using Orvane::Test::CopyTree;
using Orvane::Test::ReadFileBytes;
using Orvane::Test::SharedPath;
using Orvane::Test::StatusRecorder;
using Orvane::Test::StoredAssets;
using Orvane::Test::TempDir;
using Orvane::Test::UploadFailureText;
using Orvane::Test::UploadFixture;

namespace fs = std::filesystem;

namespace {

// The audio track's path in smpte-plain, exactly as written between the ASSETMAP's Path tags.
const char* const SMPTE_AUDIO_PATH = "audio.mxf";

// Writes the text over a file of a copied (read-only) fixture.
void _Overwrite(const std::string& path, const std::string& text)
{
    // Copied fixture files keep their read-only mode, so owner write is added; trunc replaces the
    // whole old content.
    fs::permissions(path, fs::perms::owner_write, fs::perm_options::add);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The ASSETMAP entry of the file, from "<Asset>" to "</Asset>".
std::string _AssetEntry(const std::string& assetMap, const std::string& file)
{
    // Finds the file's Path element, then the nearest "<Asset>" before it and the first "</Asset>"
    // after it.
    const std::size_t at = assetMap.find("<Path>" + file + "</Path>");
    const std::size_t start = assetMap.rfind("<Asset>", at);
    // Adding 8, the length of "</Asset>", makes the entry include its closing tag.
    const std::size_t end = assetMap.find("</Asset>", at) + 8;
    return assetMap.substr(start, end - start);
}

std::string _AssetId(const std::string& entry)
{
    // Skips the 9 characters of "urn:uuid:" in the first match and takes the 36 characters of a
    // textual UUID.
    const std::size_t start = entry.find("urn:uuid:") + 9;
    return entry.substr(start, 36);
}

} // namespace

TEST_F(UploadFixture, CancelledUploadCannotBeResumed)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    auto uploader = MakeUploader();
    // With no upload id yet, cancelling must not send any /cancel request.
    uploader->CancelUpload(); // no upload yet: nothing is sent
    for (const auto& request : Requests("store"))
        EXPECT_EQ(request.path.find("/cancel"), std::string::npos);

    StatusRecorder recorder;
    // With stopAbove at 0, the upload stops with UploadStoppedException after it has already got
    // an id.
    recorder.stopAbove = 0;
    uploader->SetStatusFunction(recorder.Function());
    EXPECT_THROW(uploader->Upload(path, false), UploadStoppedException);
    const std::string uploadId = uploader->GetUploadId();
    uploader->CancelUpload();
    // After the cancel, none of the assets the store recorded for this upload may still be in
    // "uploading".
    for (const auto& asset : StoredAssets(standIn, uploadId))
        EXPECT_NE(asset.second.status, "uploading") << asset.first;

    auto resumed = MakeUploader();
    resumed->SetUploadId(uploadId);
    resumed->SetStatusFunction(recorder.Function());
    // Resuming a cancelled upload id fails with a message and is not uploaded again.
    EXPECT_EQ(UploadFailureText([&] { resumed->Upload(path, false); }), "Upload is cancelled");
}

TEST_F(UploadFixture, UploadTheStoreTimedOutFailsWithItsMessage)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    auto uploader = MakeUploader();
    StatusRecorder recorder;
    recorder.stopAbove = 0;
    uploader->SetStatusFunction(recorder.Function());
    EXPECT_THROW(uploader->Upload(path, true), UploadStoppedException);
    // The store itself gives the upload up, with a time-out reason, before the resumed attempt
    // runs.
    standIn.CancelStoreUpload(uploader->GetUploadId(), "upload timed-out after 24 hours");
    auto resumed = MakeUploader();
    resumed->SetUploadId(uploader->GetUploadId());
    StatusRecorder second;
    resumed->SetStatusFunction(second.Function());
    EXPECT_EQ(UploadFailureText([&] { resumed->Upload(path, true); }), "Upload has been timed out");
    // Nothing was reported as done once the store had given the upload up.
    for (const auto& report : second.reports)
        EXPECT_LT(report.progress, 100.0f) << report.assetId;
}

TEST_F(UploadFixture, AssetStillUploadingAfterTheFinalWaitIsNamed)
{
    // The ASSETMAP no longer lists the audio track, so it is never sent, while the store expects it from the PKL.
    TempDir dir;
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), dir.Path());
    const std::string assetMap = ReadFileBytes(dir / "ASSETMAP.xml");
    // The whole Asset element of the audio track is cut out, leaving the PKL untouched.
    const std::string entry = _AssetEntry(assetMap, SMPTE_AUDIO_PATH);
    _Overwrite(dir / "ASSETMAP.xml", boost::replace_all_copy(assetMap, entry, ""));

    auto uploader = MakeUploader();
    auto timing = Orvane::Test::FastTiming();
    // A short final wait lets the failure be reported quickly.
    timing.finalWaitLimit = std::chrono::milliseconds(500);
    uploader->SetTiming(timing);
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    try {
        uploader->Upload(dir.Path(), false);
        FAIL() << "incomplete upload reported as done";
    } catch (const OrvaneException& error) {
        // The error names the unsent asset's id, and its info carries the package folder.
        EXPECT_EQ(std::string(error.what()), "following assets are not fully uploaded: " + _AssetId(entry));
        EXPECT_EQ(error.GetInfo("SourceFolderName"), dir.Path());
    }

    // A stop request is honoured during the final wait.
    auto waiting = MakeUploader();
    // With a 60-second limit, ending in under 30 seconds shows the stop request ended the wait,
    // not the limit.
    timing.finalWaitLimit = std::chrono::seconds(60);
    waiting->SetTiming(timing);
    // Only the final wait reports the asset the ASSETMAP does not list.
    waiting->SetStatusFunction([&](const std::string& id, float progress, std::uint32_t, std::uint32_t, bool& stop) {
        if (id == _AssetId(entry) && progress == -1)
            stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(waiting->Upload(dir.Path(), false), UploadStoppedException);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UploadFixture, StoreErrorsGiveTheirMessagesAndAreNotRetried)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "store";
    options.pathPrefix = "/api/v2/uploads";
    options.status = 422;
    options.message = "Storage quota exceeded";
    // A 422 from the store on creating the upload must fail at once.
    standIn.Fault("server_error", 1, options);
    auto uploader = MakeUploader();
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, false); }),
              "multipart upload post request failed: Storage quota exceeded\n");
    // The failed upload leaves no id, and nothing was announced.
    EXPECT_EQ(uploader->GetUploadId(), "");
    EXPECT_TRUE(standIn.ReceivedAnnouncements().empty());
}

TEST_F(UploadFixture, FailedAnnouncementCancelsTheStoreUpload)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "api";
    options.pathPrefix = "/v1/dcp/uploads";
    options.status = 500;
    options.message = "Announcements are down";
    // Announcements fail with a 500 while the store upload itself was created.
    standIn.Fault("server_error", 100, options);
    auto uploader = MakeUploader();
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, false); }),
              "failed to send upload id to OrvaneVantel: Announcements are down");
    // After the announcement fails, the uploader holds no upload id.
    EXPECT_EQ(uploader->GetUploadId(), "");
    // A 5xx may pass: the announcement was made four times before the upload was given up.
    EXPECT_EQ(standIn.ReceivedRequests("POST", "/v1/dcp/uploads").size(), 4u);
    int cancels = 0;
    for (const auto& request : Requests("store"))
        if (request.path.find("/cancel") != std::string::npos && request.status == 200)
            ++cancels;
    // The store upload is cancelled exactly once, and that cancel succeeded.
    EXPECT_EQ(cancels, 1);
}

TEST_F(UploadFixture, MissingTrackFileFailsAtOnce)
{
    TempDir dir;
    CopyTree(SharedPath("fixtures/dcp/smpte-plain"), dir.Path());
    // The ASSETMAP still lists the audio track, but its file is gone.
    fs::remove(dir / SMPTE_AUDIO_PATH);
    auto uploader = MakeUploader();
    auto timing = Orvane::Test::FastTiming();
    // With an hour-long retry limit, finishing within 30 seconds shows a missing file is not
    // retried.
    timing.retryLimit = std::chrono::hours(1);
    uploader->SetTiming(timing);
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(uploader->Upload(dir.Path(), false), std::exception);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UploadFixture, ChunkPathLeavingThePackageIsRefusedBeforeAnyRequest)
{
    TempDir dir;
    CopyTree(SharedPath("fixtures/dcp/interop-signed"), dir / "package");
    const std::string track = "j2c_c6035f97-b07d-4e1c-944d-603fc2ddc242.mxf";
    // The track is moved next to the package folder and its ASSETMAP path rewritten to "../", so
    // the file exists but outside the package.
    fs::rename(dir / ("package/" + track), dir / track);
    const std::string assetMap = ReadFileBytes(dir / "package/ASSETMAP");
    _Overwrite(dir / "package/ASSETMAP",
               boost::replace_all_copy(assetMap, "<Path>" + track, "<Path>../" + track));
    auto uploader = MakeUploader();
    uploader->SetStatusFunction(Orvane::Test::IgnoreStatus());
    try {
        uploader->Upload(dir / "package", false);
        FAIL() << "package with an escaping path uploaded";
    } catch (const OrvaneException& error) {
        EXPECT_EQ(error.GetInfo("SourceFolderName"), dir / "package");
    }
    // The refusal happens before any store request and before any composition is sent.
    EXPECT_TRUE(Requests("store").empty());
    EXPECT_TRUE(standIn.ReceivedCompositions().empty());
}

TEST(UploadIdTest, OnlyPlainIdentifiersAreAccepted)
{
    Orvane::Test::StandIn standIn;
    auto client = Orvane::Test::MakeSignedInClient(standIn);
    Orvane::LibLocker::DcpUploader uploader(*client, 4);
    // In the cases shown, letters, digits, '-', '_' and '.' up to 128 characters are accepted, and
    // so is an empty id.
    for (const std::string& good : {std::string("abc-DEF_012.9"), std::string(128, 'a'), std::string()}) {
        EXPECT_NO_THROW(uploader.SetUploadId(good)) << good;
        EXPECT_EQ(uploader.GetUploadId(), good);
    }
    // Path separators, "..", spaces, a percent escape, quotes and 129 characters are all refused.
    for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string(".."), std::string("a b"),
                                   std::string("a%2F"), std::string(129, 'a'), std::string("id\"}")}) {
        EXPECT_THROW(uploader.SetUploadId(bad), Orvane::CppUtils::InvalidParameterException) << bad;
    }
}

TEST_F(UploadFixture, RetriesEndAfterTheLimitWithoutProgressAndOtherClientErrorsAtOnce)
{
    const std::string path = SharedPath("fixtures/dcp/smpte-plain");
    struct Case {
        int status;
        bool useUdt;
        const char* service;
        const char* pathPrefix;
        const char* expected;
        bool retriedUntilTheLimit;
        bool retriedByTheJob; // with busy reports between attempts
    };
    // Each case sets the fault's status, transfer mode, service and path prefix, the expected
    // message, and whether the attempts should last the whole retry limit and send busy reports.
    for (const Case& c : {Case{503, false, "store", "/api/v1/uploads/", "getting upload assets info failed: Busy\n", true, true},
                          Case{503, true, "store", "/api/v1/udt-endpoint", "getting UDT endpoint failed: Busy\n", true, true},
                          Case{404, false, "store", "/api/v1/uploads/", "getting upload assets info failed: Busy\n", false, false},
                          // A chunk host's refusal, of whatever status, waits for the store to list the chunk again.
                          Case{404, false, "chunks", "/chunks/", "chunk uploads make no progress: Busy\n", true, false},
                          // The UDT server's refusal is tried again like a lost connection.
                          Case{503, true, "udt", "/udt/", "Busy", true, true}}) {
        standIn.ClearFaults();
        auto uploader = MakeUploader();
        auto timing = Orvane::Test::FastTiming();
        // Long enough that a loaded machine still fits a retry between the last progress and the limit.
        timing.retryLimit = std::chrono::milliseconds(6000);
        uploader->SetTiming(timing);
        StatusRecorder recorder;
        uploader->SetStatusFunction(recorder.Function());
        // Faults armed once the upload exists, so that only the transfer stage meets them.
        bool armed = false;
        // This replaces the recorder's function set above; the wrapper forwards every report to
        // the recorder so that its reports are still collected.
        uploader->SetStatusFunction([&](const std::string& id, float progress, std::uint32_t done,
                                        std::uint32_t total, bool& stop) {
            // The first report of 100 percent arms the fault once; armed keeps later reports from
            // arming it again.
            if (!armed && progress == 100) {
                Orvane::Test::StandIn::FaultOptions options;
                options.service = c.service;
                options.pathPrefix = c.pathPrefix;
                options.status = c.status;
                options.message = "Busy";
                standIn.Fault("server_error", 100000, options);
                armed = true;
            }
            recorder.Function()(id, progress, done, total, stop);
        });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(UploadFailureText([&] { uploader->Upload(path, c.useUdt); }), c.expected) << c.status;
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // Cases retried until the limit must take at least retryLimit, and every case must end
        // within 40 seconds.
        if (c.retriedUntilTheLimit)
            EXPECT_GE(elapsed, timing.retryLimit);
        EXPECT_LT(elapsed, std::chrono::seconds(40));
        int retries = 0;
        for (const auto& report : recorder.reports)
            if (report.progress == -1 && report.done > 0)
                ++retries;
        EXPECT_EQ(retries > 0, c.retriedByTheJob) << c.status << " " << c.service;
    }
}
