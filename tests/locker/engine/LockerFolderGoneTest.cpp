// A job killed while it worked, and a folder of it gone at the next start (its drive unplugged, the mount point
// left as an empty folder): the restored job writes nothing anywhere, says which folder is not there, and gives
// its open upload up at the store.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"
#include "support/StoreUploadCheck.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::IsRewrapReport;
using Orvane::Test::LockerFixture;
using Orvane::Test::LoopVolume;
using Orvane::Test::Report;

namespace {

class LockerFolderGoneTest : public LockerFixture {};

} // namespace

// Killed during the re-wrap into a destination on a drive, and the drive unplugged: the restored job makes
// nothing under the bare mount point, fails naming the folder of the drive that is gone, and stays in the saved
// queue; with the drive back, it completes there. An entry saved without the record of the folder that existed
// falls back on the folder the job made its first folder in.
TEST_F(LockerFolderGoneTest, DestinationOnADriveThatIsGoneIsNotMadeAgain)
{
    struct Case {
        const char* name;
        bool destinationExisted; // the user chose a folder of the drive's; else a new one inside such a folder
        bool savedWithoutRecord;
        bool plugBackIn;
        bool atDriveRoot = false; // the folder of the drive's is its root: the mount point stays, empty
    };
    const std::vector<Case> cases = {
        {"a new folder in a folder of the drive", false, false, true},
        {"a new folder, saved without the record", false, true, false},
        {"a folder of the drive", true, false, false},
        {"a new folder at the root of the drive", false, false, true, true},
    };
    const std::string mountPoint = temp / "drive";
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopVolume drive(temp / "drive.img", mountPoint);
        if (!drive.Unavailable().empty())
            GTEST_SKIP() << drive.Unavailable();
        const std::string holder = c.atDriveRoot ? mountPoint : mountPoint + "/Encrypted";
        fs::create_directories(holder);
        const std::string destination = c.destinationExisted ? holder : holder + "/Film";
        const std::string dcpName = "Film-" + std::to_string(++row);
        const auto job = MakeJob(Package(dcpName), 0x05, destination);
        std::string saved = RunUntilKilled(job, [&](Locker&, const Report& report) {
            return report.jobId == job.id && IsRewrapReport(report);
        });
        ASSERT_FALSE(saved.empty());
        if (c.savedWithoutRecord) {
            saved = std::regex_replace(saved, std::regex("\"existingFolder\": \"[^\"]*\",\\s*"), "");
            ASSERT_EQ(saved.find("existingFolder"), std::string::npos) << saved;
        }
        drive.Unplug();
        ASSERT_TRUE(fs::is_empty(mountPoint));

        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        EXPECT_TRUE(locker->GetJobs().empty());
        RunQueue(*locker);
        EXPECT_TRUE(fs::is_empty(mountPoint)) << "the job wrote under the mount point of the drive that is gone";
        EXPECT_FALSE(Completed(job.id));
        const std::string gone = c.destinationExisted
                                     ? "the destination folder \"" + destination + "\""
                                     : "the folder \"" + holder + "\" that holds the destination folder \"" +
                                           destination + "\"";
        EXPECT_EQ(FailureText(job.id), "Unable to restore the job of DCP \"" + dcpName + "\": " + gone +
                                           " is not there, or its drive is not connected");
        const std::string kept = locker->SaveState();
        ASSERT_NE(kept.find(job.id.ToString()), std::string::npos) << "the job is not kept in the saved queue";
        locker.reset();
        if (!c.plugBackIn)
            continue;

        drive.PlugIn(mountPoint);
        progress.Clear();
        auto restarted = MakeLocker();
        restarted->LoadState(kept);
        ASSERT_EQ(restarted->GetJobs().size(), 1u) << FailureText(job.id);
        RunQueue(*restarted);
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(destination).empty());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(destination), std::vector<std::string>());
    }
}

// Killed during the upload, and the package's folder gone at the next start: the restored job names the folder
// and says that it is not there, not a document inside it; its open upload is cancelled at the store, and the
// saved queue keeps the job, without that upload, for when the folder is back.
TEST_F(LockerFolderGoneTest, PackageFolderGoneAtRestoreIsNamedAndItsUploadCancelled)
{
    const std::set<std::string> uploadsBefore = Orvane::Test::StoreUploadIds(standIn);
    const auto job = MakeJob(Package("Film"), 0x10);
    const std::string saved = RunUntilKilled(job, [](Locker& engine, const Report& report) {
        return report.status == Locker::Uploading && !Orvane::Test::IsStageReport(report) && report.progress > 0 &&
               !engine.GetJobs().front().uploadId.empty();
    });
    const std::set<std::string> created = Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore);
    ASSERT_EQ(created.size(), 1u) << "the killed run made no upload";
    const std::string uploadId = *created.begin();
    ASSERT_NE(saved.find(uploadId), std::string::npos) << saved;
    ASSERT_EQ(Orvane::Test::StoreUploadIds(standIn, true).count(uploadId), 1u) << "the killed upload is not open";
    fs::remove_all(job.sourcePath);

    auto locker = MakeLocker();
    locker->LoadState(saved);
    EXPECT_TRUE(locker->GetJobs().empty());
    EXPECT_EQ(FailureText(job.id), "Unable to restore the job of DCP \"Film\": the DCP folder \"" + job.sourcePath +
                                       "\" is not there, or its drive is not connected");

    const auto stored = Orvane::Test::StoredAssets(standIn, uploadId);
    EXPECT_TRUE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "cancelled"; }));
    EXPECT_EQ(Orvane::Test::StoreUploadIds(standIn, true).count(uploadId), 0u) << "the upload stays open at the store";
    const std::string kept = locker->SaveState();
    EXPECT_NE(kept.find(job.id.ToString()), std::string::npos) << kept;
    EXPECT_EQ(kept.find(uploadId), std::string::npos) << kept;
}
