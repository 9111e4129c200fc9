// Jobs run by the engine's worker against the stand-in services: every stage, the reports it makes, and
// the packages it writes, checked with the independent DCP checker.
#include "support/LockerFixture.h"
#include "support/StoreUploadCheck.h"
#include "support/EncrypterFixture.h"
#include "support/LogCapture.h"
#include "support/TestPackages.h"

#include "../libdcp/KdmTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

struct JobCase {
    const char* name;
    std::uint32_t flags;
    bool interop;     // the Interop package with a subtitle in "sub/", else the SMPTE fixture
    bool destination; // encrypt into a destination folder (else in place)
    bool udt;
};

void PrintTo(const JobCase& c, std::ostream* out) { *out << c.name; }

std::string Stage(Locker::JobStatus status, unsigned stage, unsigned count, const char* word, int progress)
{
    return std::to_string(status) + "|Stage " + std::to_string(stage) + " of " + std::to_string(count) + ": " + word +
           "|" + std::to_string(progress);
}

// The stage reports a job makes, as the engine numbers them.
std::vector<std::string> ExpectedSequence(std::uint32_t flags)
{
    const bool verify = flags & Locker::VerifyRequested;
    const bool encrypt = flags & Locker::EncryptRequested;
    const bool upload = flags & Locker::UploadRequested;
    const unsigned n = 1 + (encrypt ? 1 : 0) + (upload ? 1 : 0);
    std::vector<std::string> sequence;
    if (verify) {
        sequence.push_back(Stage(Locker::Verifying, 1, n, "Verifying...", 0));
        sequence.push_back(Stage(Locker::Verified, 1, n, "Verified", 100));
    }
    if (encrypt) {
        sequence.push_back(Stage(Locker::Encrypting, 2, n, "Encrypting...", 0));
        sequence.push_back(Stage(Locker::Encrypted, 2, n, "Encrypted", 100));
    }
    if (upload) {
        sequence.push_back(Stage(Locker::Uploading, n, n, "Uploading...", 0));
        sequence.push_back(Stage(Locker::UploadStarted, 0, n, "Uploading...", 0));
        sequence.push_back(Stage(Locker::Uploaded, n, n, "Uploaded", 100));
    }
    sequence.push_back(Stage(Locker::Completed, n, n, "Completed", 100));
    return sequence;
}

class LockerRunTest : public LockerFixture, public ::testing::WithParamInterface<JobCase> {};

class LockerUnplayedTrackFileTest : public LockerFixture {};

const char* const SMPTE_PLAIN_PKL_FILE = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
// The asset id of the timed-text fixture.
const char* const TIMED_TEXT_ID = "a6c58cff-3e1e-4b38-acec-a42224475ef6";

// Adds the timed-text fixture to an SMPTE fixture package as "unplayed.mxf", a track file that the ASSETMAP
// and the packing list name and no CPL plays.
void AddUnplayedTrackFile(const std::string& package)
{
    Orvane::Test::AddTrackFile(package, SMPTE_PLAIN_PKL_FILE, "unplayed.mxf",
                               Orvane::Test::SharedPath("fixtures/mxf/timed-text-smpte.mxf"), TIMED_TEXT_ID);
}

// The text of the first element of the document that the XPath names, read by xmllint.
std::string XPathText(const std::string& document, const std::string& expression)
{
    return Orvane::Test::KdmSupport::XPath(document, "string(" + expression + ")");
}

} // namespace

TEST_P(LockerRunTest, JobRunsToCompletedWithTheStageReports)
{
    const JobCase& c = GetParam();
    const std::string source = temp / "package";
    if (c.interop)
        Orvane::Test::MakeInteropSubtitlePackage(source);
    else
        Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", "package");
    const auto sourceTree = Orvane::Test::FolderSnapshot(source);
    const std::string destination = c.destination ? temp / "encrypted/package" : "";

    auto locker = MakeLocker(!c.udt);
    const auto job = MakeJob(source, c.flags, destination);
    locker->AddJob(job);
    const auto queued = locker->GetJobs().front();
    // The status of the job being worked on, asked at each of its stage reports (as the window may).
    std::vector<std::pair<int, int>> jobStatus;
    Locker* engine = locker.get();
    progress.SetAction([&, engine](const Report& report) {
        if (report.jobId != job.id || !Orvane::Test::IsStageReport(report))
            return;
        const std::pair<int, int> entry{report.status, engine->GetJobStatus()};
        if (jobStatus.empty() || jobStatus.back() != entry)
            jobStatus.push_back(entry);
    });
    RunQueue(*locker);

    const auto reports = ReportsOf(job.id);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(Orvane::Test::StageSequence(reports), ExpectedSequence(c.flags));
    const auto all = progress.Reports();
    EXPECT_EQ(all.back().status, Locker::QueueFinished);
    EXPECT_EQ(all.back().jobId, Uuid::NIL);
    EXPECT_EQ(all.back().text, "");

    // Each stage report is made once per task, in task order; per-file reports name the job's tasks and
    // carry the job's byte counts.
    std::vector<Uuid> taskIds;
    std::int64_t totalBytes = 0;
    for (const auto& task : queued.tasks) {
        taskIds.push_back(task.id);
        totalBytes += static_cast<std::int64_t>(task.totalBytes);
    }
    for (std::size_t i = 0; i < reports.size();) {
        if (!Orvane::Test::IsStageReport(reports[i])) {
            const auto& report = reports[i];
            EXPECT_TRUE(report.taskId == Uuid::NIL ||
                        std::find(taskIds.begin(), taskIds.end(), report.taskId) != taskIds.end());
            EXPECT_EQ(report.totalBytes, totalBytes);
            EXPECT_LE(report.doneBytes, report.totalBytes);
            EXPECT_LE(report.progress, 100.0f);
            ++i;
            continue;
        }
        for (std::size_t t = 0; t < taskIds.size(); ++t, ++i) {
            ASSERT_LT(i, reports.size());
            EXPECT_EQ(reports[i].taskId, taskIds[t]) << reports[i].text;
            EXPECT_EQ(reports[i].status, reports[i - t].status);
        }
    }
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(),
                            [](const Report& r) { return !Orvane::Test::IsStageReport(r) && r.taskId != Uuid::NIL; }));

    // Each stage's done bit moves the job's status on to the next requested stage; all three make it Completed.
    if (c.flags == 0x15) {
        const std::vector<std::pair<int, int>> expected{
            {Locker::Verifying, Locker::Verifying},     {Locker::Verified, Locker::Encrypting},
            {Locker::Encrypting, Locker::Encrypting},   {Locker::Encrypted, Locker::Uploading},
            {Locker::Uploading, Locker::Uploading},     {Locker::UploadStarted, Locker::Uploading},
            {Locker::Uploaded, Locker::Completed},      {Locker::Completed, Locker::Completed}};
        EXPECT_EQ(jobStatus, expected);
    }
    EXPECT_EQ(locker->GetJobStatus(), Locker::None);

    // Every requested stage traded its request bit for its done bit.
    const auto done = locker->GetJobs().front();
    EXPECT_EQ(done.flags, (c.flags & 0x15) << 1);
    for (const auto& task : done.tasks)
        EXPECT_EQ(task.doneBytes, task.totalBytes) << task.path;

    const std::string written = destination.empty() ? source : destination;
    if (c.flags & Locker::EncryptRequested) {
        const std::string kdm = Orvane::Test::SignedKdmFile(standIn, written, temp.Path());
        ASSERT_FALSE(kdm.empty());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(written, "-kdm " + Orvane::Test::ShellQuote(kdm) + " -key " +
                                                           Orvane::Test::ShellQuote(Orvane::Test::SharedPath(
                                                               "fixtures/certs/leaf.key"))),
                  std::vector<std::string>());
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(written));
    }
    if (!destination.empty() || !(c.flags & Locker::EncryptRequested)) {
        EXPECT_EQ(Orvane::Test::FolderSnapshot(source), sourceTree) << "the source changed";
    }
    if (c.flags & Locker::UploadRequested) {
        ASSERT_FALSE(done.uploadId.empty());
        Orvane::Test::ExpectStoreHoldsPackage(standIn, written, done.uploadId);
    }
    // Nothing is left beside the source.
    for (const auto& entry : fs::directory_iterator(temp.Path()))
        EXPECT_EQ(entry.path().filename().string().rfind(".package", 0), std::string::npos) << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LockerRunTest,
    ::testing::Values(JobCase{"VerifyOnly", 0x01, false, false, false},
                      JobCase{"UploadOnlyHttps", 0x10, false, false, false},
                      JobCase{"UploadOnlyUdt", 0x10, false, false, true},
                      JobCase{"EncryptOnlyIntoDestination", 0x04, false, true, false},
                      JobCase{"VerifyEncryptUploadHttps", 0x15, false, true, false},
                      JobCase{"VerifyEncryptUploadUdt", 0x15, false, true, true},
                      JobCase{"InteropSubtitleVerifyEncryptUpload", 0x15, true, true, false},
                      JobCase{"InteropSubtitleInPlace", 0x15, true, false, false}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// A track file that the packing list holds and no CPL plays could only be encrypted under a key that no KDM
// keeps: it goes through as it was, under its id and its PKL and ASSETMAP entries, and the log says why;
// the rest of the package is encrypted as ever.
TEST_F(LockerUnplayedTrackFileTest, TrackFileNoCplPlaysIsDeliveredAsItWas)
{
    const struct {
        const char* name;
        bool destination; // else in place
    } cases[] = {{"into a destination", true}, {"in place", false}};
    auto locker = MakeLocker();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.destination ? "package-to-destination" : "package-in-place";
        const std::string source = Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", name);
        AddUnplayedTrackFile(source);
        const std::string original = temp / "unplayed-original.mxf";
        fs::copy_file(source + "/unplayed.mxf", original, fs::copy_options::overwrite_existing);
        const auto originalSize = fs::file_size(original);
        const std::string sourcePkl = temp / "source-pkl.xml";
        fs::copy_file(source + "/" + SMPTE_PLAIN_PKL_FILE, sourcePkl, fs::copy_options::overwrite_existing);
        const std::string destination = c.destination ? temp / ("encrypted/" + name) : "";
        const auto job = MakeJob(source, 0x05, destination);
        locker->AddJob(job);
        Orvane::Test::LogCapture log("DcpEncrypter");
        RunQueue(*locker);

        EXPECT_EQ(ReportsOf(job.id).back().status, Locker::Completed) << ReportsOf(job.id).back().text;
        const std::string written = c.destination ? destination : source;
        EXPECT_EQ(Orvane::Test::RunCommand("cmp " + Orvane::Test::ShellQuote(original) + " " +
                                           Orvane::Test::ShellQuote(written + "/unplayed.mxf")),
                  0)
            << "the file differs from the source's";
        const std::string assetMap = written + "/ASSETMAP.xml";
        const std::string asset = std::string("//*[local-name()='Asset'][*[local-name()='Id']='urn:uuid:") +
                                  TIMED_TEXT_ID + "']";
        EXPECT_EQ(XPathText(assetMap, asset + "//*[local-name()='Path']"), "unplayed.mxf");
        EXPECT_EQ(XPathText(assetMap, asset + "//*[local-name()='Length']"), std::to_string(originalSize));
        const std::string pkl =
            written + "/" +
            XPathText(assetMap, "//*[local-name()='Asset'][*[local-name()='PackingList']]//*[local-name()='Path']");
        for (const char* field : {"Hash", "Size", "Type"}) {
            EXPECT_EQ(XPathText(pkl, asset + "/*[local-name()='" + field + "']"),
                      XPathText(sourcePkl, asset + "/*[local-name()='" + field + "']"))
                << field;
        }
        const auto warnings = log.Messages(log4cplus::WARN_LOG_LEVEL);
        EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(), [](const std::string& message) {
            return message.find("unplayed.mxf") != std::string::npos &&
                   message.find("no CPL plays it") != std::string::npos;
        })) << ::testing::PrintToString(warnings);

        // The package is still an encrypted one, whole for the checker with its KDM.
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(written));
        const std::string kdm = Orvane::Test::SignedKdmFile(standIn, written, temp.Path());
        ASSERT_FALSE(kdm.empty());
        EXPECT_EQ(Orvane::Test::KdmContentKeys(Orvane::Test::ReadFileText(kdm)).size(), 2u);
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(written, "-kdm " + Orvane::Test::ShellQuote(kdm) + " -key " +
                                                            Orvane::Test::ShellQuote(Orvane::Test::SharedPath(
                                                                "fixtures/certs/leaf.key"))),
                  std::vector<std::string>());
    }
}
