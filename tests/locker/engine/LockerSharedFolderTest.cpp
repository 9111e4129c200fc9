// A shared folder whose other accounts may rename its entries (group-writable, without the sticky bit): one of
// a job's private folders renamed aside by such an account the moment it exists and a folder of the user's
// renamed into its place, or a folder of the user's put under the name of a crashed job's originals before the
// repair at the next start. The job moves back and removes only what it made: the user's folder keeps every
// file, and the job either ends with its encrypted package where it belongs or fails naming the folder.
#include "support/EncrypterFixture.h"
#include "support/EntrySwapper.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/StagedOutput.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::LibLocker::StagedOutput;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

namespace {

using Snapshot = std::map<std::string, std::string>;

class LockerSharedFolderTest : public LockerFixture {
protected:
    // A folder of the user's: notes, a nested letter and a file named as the package's ASSETMAP is.
    static Snapshot MakeUsersFolder(const std::string& folder)
    {
        fs::create_directories(folder + "/letters");
        Orvane::Test::WriteFileText(folder + "/notes.txt", "the user's notes\n");
        Orvane::Test::WriteFileText(folder + "/letters/draft.txt", "the user's draft\n");
        Orvane::Test::WriteFileText(folder + "/ASSETMAP.xml", "the user's own list\n");
        return Orvane::Test::FolderSnapshot(folder);
    }

    // Whether some folder below root, wherever it ended up, still holds exactly what the snapshot shows.
    static bool KeptWhole(const std::string& root, const Snapshot& snapshot)
    {
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory() && !entry.is_symlink() &&
                Orvane::Test::FolderSnapshot(entry.path().string()) == snapshot)
                return true;
        return false;
    }
};

} // namespace

TEST_F(LockerSharedFolderTest, UsersFolderUnderThePrivateNameOfAJobKeepsEveryFile)
{
    struct Case {
        const char* name;
        bool inPlace; // else into the shared folder as the destination
        // The private folder's name in the shared folder.
        std::function<std::string(const Locker::Job&)> entry;
        // The user's folder is put there after a kill at the Encrypted report, before the next start.
        bool afterCrash;
    };
    const std::vector<Case> cases = {
        {"originals' folder", true, [](const Locker::Job&) { return std::string(".package.vantel-original"); }, false},
        {"work folder", true, [](const Locker::Job&) { return std::string(".package.vantel-encrypted"); }, false},
        {"staging folder", false, [](const Locker::Job& job) { return StagedOutput::FolderName(job.id); }, false},
        {"originals' folder at the repair after a crash", true,
         [](const Locker::Job&) { return std::string(".package.vantel-original"); }, true},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = temp / ("row-" + std::to_string(++row));
        const std::string share = root + "/share";
        fs::create_directories(share);
        std::string source = Package("package-" + std::to_string(row));
        if (c.inPlace) {
            fs::rename(source, share + "/package");
            source = share + "/package";
        }
        // Where the encrypted package belongs.
        const std::string package = c.inPlace ? source : share;
        const std::string users = share + "/mine";
        const Snapshot usersBefore = MakeUsersFolder(users);
        const auto job = MakeJob(source, 0x05, c.inPlace ? std::string() : share);
        const std::string entry = c.entry(job);
        const std::string aside = share + "/renamed-by-another-account";

        progress.Clear();
        std::unique_ptr<Locker> locker;
        if (c.afterCrash) {
            const std::string saved = RunUntilKilled(job, [&](Locker&, const Report& report) {
                return report.jobId == job.id && report.status == Locker::Encrypted;
            });
            ASSERT_TRUE(fs::is_directory(share + "/" + entry)) << "the killed run left no folder of originals";
            fs::rename(share + "/" + entry, aside);
            fs::rename(users, share + "/" + entry);
            locker = MakeLocker();
            locker->LoadState(saved);
            RunQueue(*locker);
        } else {
            locker = MakeLocker();
            locker->AddJob(job);
            Orvane::Test::EntrySwapper swapper(share, entry, aside, users);
            RunQueue(*locker);
            ASSERT_TRUE(swapper.Swapped()) << entry << " never appeared, or " << swapper.Failure();
        }

        EXPECT_TRUE(KeptWhole(root, usersBefore)) << "the user's folder lost files";
        ASSERT_EQ(locker->GetJobs().size(), 1u);
        const std::uint32_t flags = locker->GetJobs().front().flags;
        if (flags == 0x80u) {
            EXPECT_NE(FailureText(job.id).find(entry), std::string::npos) << FailureText(job.id);
        } else {
            EXPECT_EQ(flags, 0x0au) << FailureText(job.id);
            EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
            EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
        }
    }
}
