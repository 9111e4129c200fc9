// A job killed while it worked, and a folder of it gone at the next start (its drive unplugged, the mount point
// left as an empty folder): the restored job writes nothing anywhere, says which folder is not there, and keeps
// its open upload for the start at which the drive is back; removing the job gives the upload up.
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
        {"the root of the drive", true, false, true, true},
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
        // A drive given to a cinema holds the package alone.
        fs::remove(mountPoint + "/lost+found");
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

// Killed during the upload, and the drive of the package it reads gone at the next start: the restored job names
// the folder that is not there, not a document inside it, and makes no call to the store; the saved queue keeps
// the job with its upload, which the store keeps open. With the drive back, that very upload completes; the job
// removed instead, it is cancelled at the store.
TEST_F(LockerFolderGoneTest, UploadOfAPackageOnADriveThatIsGoneIsKeptForTheDrive)
{
    struct Case {
        const char* name;
        std::uint32_t flags;
        bool encryptedIntoTheDrive; // the package uploaded is the encryption's, written at the drive's root;
                                    // else the source package, in a folder of the drive
        bool removeInstead;
    };
    const std::vector<Case> cases = {
        {"upload of a package on the drive, drive back", 0x10, false, false},
        {"upload of a package on the drive, job removed", 0x10, false, true},
        {"encrypted into the root of the drive, then uploaded, drive back", 0x14, true, false},
    };
    const std::string mountPoint = temp / "drive";
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopVolume drive(temp / "drive.img", mountPoint);
        if (!drive.Unavailable().empty())
            GTEST_SKIP() << drive.Unavailable();
        const std::string dcpName = "Film-" + std::to_string(++row);
        std::string source = Package(dcpName);
        std::string uploaded = mountPoint;
        if (!c.encryptedIntoTheDrive) {
            uploaded = mountPoint + "/" + dcpName;
            fs::copy(source, uploaded, fs::copy_options::recursive);
            fs::remove_all(source);
            source = uploaded;
        }
        const auto job = MakeJob(source, c.flags, c.encryptedIntoTheDrive ? mountPoint : "");
        const std::set<std::string> uploadsBefore = Orvane::Test::StoreUploadIds(standIn);
        const std::string saved = RunUntilKilled(job, [](Locker& engine, const Report& report) {
            return report.status == Locker::Uploading && !Orvane::Test::IsStageReport(report) &&
                   report.progress > 0 && !engine.GetJobs().front().uploadId.empty();
        });
        const std::set<std::string> created = Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore);
        ASSERT_EQ(created.size(), 1u) << "the killed run made no upload";
        const std::string uploadId = *created.begin();
        ASSERT_NE(saved.find(uploadId), std::string::npos) << saved;
        drive.Unplug();

        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        EXPECT_TRUE(locker->GetJobs().empty());
        const std::string gone = c.encryptedIntoTheDrive ? "the destination folder \"" + uploaded + "\""
                                                         : "the DCP folder \"" + uploaded + "\"";
        EXPECT_EQ(FailureText(job.id), "Unable to restore the job of DCP \"" + dcpName + "\": " + gone +
                                           " is not there, or its drive is not connected");
        EXPECT_TRUE(fs::is_empty(mountPoint));
        EXPECT_EQ(Orvane::Test::StoreUploadIds(standIn, true).count(uploadId), 1u) << "the upload was given up";
        const auto stored = Orvane::Test::StoredAssets(standIn, uploadId);
        EXPECT_FALSE(std::any_of(stored.begin(), stored.end(), [](const auto& a) { return a.second.status == "cancelled"; }));
        const std::string kept = locker->SaveState();
        EXPECT_NE(kept.find(job.id.ToString()), std::string::npos) << kept;
        EXPECT_NE(kept.find(uploadId), std::string::npos) << kept;

        if (c.removeInstead) {
            locker->RemoveJob(job.id);
            EXPECT_EQ(locker->SaveState().find(job.id.ToString()), std::string::npos);
            EXPECT_EQ(Orvane::Test::StoreUploadIds(standIn, true).count(uploadId), 0u) << "the upload stays open";
            const auto cancelled = Orvane::Test::StoredAssets(standIn, uploadId);
            EXPECT_TRUE(std::any_of(cancelled.begin(), cancelled.end(),
                                    [](const auto& a) { return a.second.status == "cancelled"; }));
            continue;
        }
        locker.reset();
        drive.PlugIn(mountPoint);
        progress.Clear();
        auto restarted = MakeLocker();
        restarted->LoadState(kept);
        ASSERT_EQ(restarted->GetJobs().size(), 1u) << FailureText(job.id);
        RunQueue(*restarted);
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        EXPECT_EQ(Orvane::Test::StoreUploadIdsSince(standIn, uploadsBefore), std::set<std::string>{uploadId})
            << "the upload did not resume";
        Orvane::Test::ExpectStoreHoldsPackage(standIn, uploaded, uploadId);
    }
}
