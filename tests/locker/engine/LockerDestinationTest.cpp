// Encryption into a destination folder that others may write too (a shared delivery folder): the stage works
// through the folders it made and opened, takes nothing from another folder, leaves nothing of this program in
// a finished package, and removes no folder it did not make.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/StagedOutput.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::LibLocker::StagedOutput;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

class LockerDestinationTest : public LockerFixture {
protected:
    // A folder with a plain-text file of each name the package has.
    std::string FolderWithThePackagesNames(const std::string& source, const std::string& name)
    {
        const std::string folder = temp / name;
        for (const auto& file : Orvane::Test::FilesBelow(source)) {
            fs::create_directories(fs::path(folder + "/" + file).parent_path());
            Orvane::Test::WriteFileText(folder + "/" + file, "not the package's\n");
        }
        return folder;
    }
};

// The first report of a CPL's signing: every track file has been written into the private folder by then.
bool IsFirstSigningReport(const Report& report)
{
    return report.status == Locker::Encrypting && report.progress == -1 && !Orvane::Test::IsStageReport(report);
}

} // namespace

// The private folder, or the destination folder itself, renamed once the track files were written and a link
// to another folder put in its place: the job fails, that folder keeps its files, and the destination is left
// without anything of the package.
TEST_F(LockerDestinationTest, FolderReplacedByALinkDuringTheStageTakesNothingFromElsewhere)
{
    struct Case {
        const char* name;
        bool stagingFolder; // else the destination folder
    } cases[] = {{"staging", true}, {"destination", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = Package(std::string("package-") + c.name);
        const std::string destination = temp / (std::string("delivery-") + c.name + "/package");
        fs::create_directories(destination);
        const std::string other = FolderWithThePackagesNames(source, std::string("other-") + c.name);
        const auto otherBefore = Orvane::Test::FolderSnapshot(other);
        const std::string moved = temp / (std::string("moved-") + c.name);

        progress.Clear();
        auto locker = MakeLocker();
        const auto job = MakeJob(source, 0x04, destination);
        locker->AddJob(job);
        const std::string staging = destination + "/" + StagedOutput::FolderName(job.id);
        bool swapped = false;
        progress.SetAction([&](const Report& report) {
            if (swapped || report.jobId != job.id || !IsFirstSigningReport(report))
                return;
            swapped = true;
            const std::string replaced = c.stagingFolder ? staging : destination;
            fs::rename(replaced, moved);
            fs::create_directory_symlink(other, replaced);
        });
        RunQueue(*locker);
        progress.SetAction(nullptr);

        ASSERT_TRUE(swapped);
        EXPECT_FALSE(Completed(job.id));
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        EXPECT_NE(FailureText(job.id).find("was moved or replaced while the package was written"), std::string::npos)
            << FailureText(job.id);
        EXPECT_EQ(Orvane::Test::FolderSnapshot(other), otherBefore);
        // Nothing of the package anywhere: not in the destination, not in the renamed folder.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(c.stagingFolder ? destination : moved))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, c.stagingFolder ? std::vector<std::string>{StagedOutput::FolderName(job.id)}
                                        : std::vector<std::string>());
        if (c.stagingFolder) {
            EXPECT_EQ(Orvane::Test::FilesBelow(moved), std::vector<std::string>());
        }
    }
}

// What an earlier job left in the destination folder: the private folder of a killed job (with a partial
// track file) and the empty one of a job that failed while the folder could not be written are removed before
// the next package is completed there; an entry of such a name that this program did not make fails the job
// with its name, and stays as it is.
TEST_F(LockerDestinationTest, EntriesOfTheStagingFolderNameAreRemovedOnlyWhenTheyAreThisProgramsOwn)
{
    const std::string source = Package("package");
    const Uuid otherJob = Uuid::Generate();
    const std::string leftName = StagedOutput::FolderName(otherJob);
    struct Case {
        const char* name;
        std::function<void(const std::string& destination)> leave;
        bool removed;
    };
    const std::vector<Case> cases = {
        {"killed job's folder", [&](const std::string& destination) {
             // The process dies with a part of a track file written.
             const pid_t child = fork();
             if (child == 0) {
                 StagedOutput* output = new StagedOutput(destination, leftName);
                 Orvane::Test::WriteFileText(output->Prepare("video.mxf"), "part of a track file");
                 _exit(0);
             }
             int status = 0;
             waitpid(child, &status, 0);
         }, true},
        {"failed job's folder that could not go", [&](const std::string& destination) {
             // The destination stops taking new files during the other job's re-wrap: its commit fails, and
             // so does the removal of its private folder.
             const auto job = MakeJob(Package("failing"), 0x04, destination);
             auto locker = MakeLocker();
             locker->AddJob(job);
             bool locked = false;
             progress.SetAction([&](const Report& report) {
                 if (!locked && report.jobId == job.id && report.status == Locker::Encrypting &&
                     report.progress > 0 && report.progress < 50) {
                     locked = true;
                     fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_exec);
                 }
             });
             {
                 Orvane::Test::FileModesBind modes;
                 RunQueue(*locker);
             }
             progress.SetAction(nullptr);
             fs::permissions(destination, fs::perms::owner_all);
             ASSERT_FALSE(Completed(job.id));
             ASSERT_EQ(Orvane::Test::HiddenEntries(destination), std::vector<std::string>{StagedOutput::FolderName(job.id)});
             fs::rename(destination + "/" + StagedOutput::FolderName(job.id), destination + "/" + leftName);
             fs::remove_all(temp / "failing");
         }, true},
        {"user's folder of that name", [&](const std::string& destination) {
             fs::create_directories(destination + "/" + leftName);
             Orvane::Test::WriteFileText(destination + "/" + leftName + "/notes.txt", "the user's notes\n");
         }, false},
        {"another user's folder with a copied mark", [&](const std::string& destination) {
             fs::create_directories(destination + "/" + leftName);
             Orvane::Test::WriteFileText(destination + "/" + leftName + "/.vantel-staging", leftName);
             Orvane::Test::WriteFileText(destination + "/" + leftName + "/notes.txt", "their notes\n");
             ASSERT_EQ(chown((destination + "/" + leftName).c_str(), 65534, 65534), 0);
         }, false},
        {"link of that name", [&](const std::string& destination) {
             fs::create_directories(temp / "elsewhere");
             Orvane::Test::WriteFileText(temp / "elsewhere/notes.txt", "notes elsewhere\n");
             fs::create_directory_symlink(temp / "elsewhere", destination + "/" + leftName);
         }, false},
    };
    fs::create_directories(temp / "elsewhere");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = temp / (std::string("delivery/") + c.name);
        fs::create_directories(destination);
        c.leave(destination);
        ASSERT_EQ(fs::symlink_status(destination + "/" + leftName).type() == fs::file_type::not_found, false);
        const auto before = Orvane::Test::FolderSnapshot(temp / "delivery");
        const auto elsewhere = Orvane::Test::FolderSnapshot(temp / "elsewhere");

        progress.Clear();
        auto locker = MakeLocker();
        const auto job = MakeJob(source, 0x04, destination);
        locker->AddJob(job);
        RunQueue(*locker);

        EXPECT_EQ(Orvane::Test::FolderSnapshot(temp / "elsewhere"), elsewhere);
        if (c.removed) {
            EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
            EXPECT_EQ(Orvane::Test::HiddenEntries(destination), std::vector<std::string>());
            EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(destination));
            EXPECT_EQ(Orvane::Test::DcpCheckErrors(destination), std::vector<std::string>());
        } else {
            EXPECT_FALSE(Completed(job.id));
            EXPECT_NE(FailureText(job.id).find(destination + "/" + leftName + " is in the way"), std::string::npos)
                << FailureText(job.id);
            EXPECT_EQ(Orvane::Test::FolderSnapshot(temp / "delivery"), before);
        }
        fs::remove_all(destination);
    }
}

// The folder that the saved job records as made for its destination, edited (the root, a folder of the
// user's above the destination, a folder recorded with another folder's identity): a failed run removes the
// folders it made itself and never that one.
TEST_F(LockerDestinationTest, FolderRecordedAsMadeIsRemovedOnlyWhenItIsTheOneThatWasMade)
{
    const std::string home = temp / "home";
    fs::create_directories(home);
    fs::create_directories(temp / "other");
    struct stat other {};
    ASSERT_EQ(stat((temp / "other").c_str(), &other), 0);
    const std::string otherId = std::to_string(other.st_dev) + ":" + std::to_string(other.st_ino);
    struct Case {
        const char* name;
        std::string recorded; // the "encryption" member's created-folder keys, as JSON
    };
    const std::vector<Case> cases = {
        {"the root", "\"createdFolder\": \"/\""},
        {"the user's folder", "\"createdFolder\": \"" + home + "\""},
        {"the user's folder with another folder's identity",
         "\"createdFolder\": \"" + home + "\", \"createdFolderId\": \"" + otherId + "\""},
    };
    const std::string source = Package("package");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string destination = home + "/out/package";
        const Uuid jobId = Uuid::Generate();
        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState("{\"jobs\": [{\"id\": \"" + jobId.ToString() + "\", \"sourcePath\": \"" + source +
                          "\", \"flags\": \"4\", \"encryption\": {\"destinationPath\": \"" + destination + "\", " +
                          c.recorded + "}}]}");
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        // The service refuses the sign-in from the stage's start on: the stage fails after its folders were made.
        progress.SetAction([&](const Report& report) {
            if (report.jobId == jobId && report.status == Locker::Encrypting && report.progress == 0)
                standIn.Fault("unauthorized", 1000, {"api", "", 0, "", 0});
        });
        RunQueue(*locker);
        progress.SetAction(nullptr);
        standIn.ClearFaults();

        EXPECT_FALSE(Completed(jobId));
        EXPECT_FALSE(fs::exists(home + "/out")) << "the folders the run made stayed";
        EXPECT_TRUE(fs::is_directory(home)) << "a folder the run did not make was removed";
    }
}
