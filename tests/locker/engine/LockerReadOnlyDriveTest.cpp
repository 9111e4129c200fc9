// A package whose in-place encryption was cut short on an ext4 drive that is then read-only (write-protected, or
// remounted read-only after errors): its replacement cannot be repaired there, and every way the user meets it
// (the look at the package, the add of an in-place job, a start's pending repair, the restore of the saved job)
// says so in one text that tells what the replacement left, where the originals are and to make the drive
// writable; never the name of the replacement's lock nor the system's bare words. Nothing on the drive changes.
// Made writable again, the package added is repaired and ends encrypted whole.
#include "support/InPlaceRepairFixture.h"
#include "support/KilledReplacement.h"
#include "support/LockerFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include "files/InPlaceReplacement.h"

#include <CppUtils/Uuid.h>

#include <ThrownMessage.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::InPlaceReplacement;
using Orvane::LibLocker::Locker;
using Orvane::Test::LoopVolume;

namespace {

// Where the replacement was cut short.
struct Row {
    const char* name;
    const char* killPhase; // of KillReplacement
    bool replaced;         // the encrypted package is whole in place, and only the originals' removal is left
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerReadOnlyDriveTest : public Orvane::Test::LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        LockerFixture::SetUp();
        volume = std::make_unique<LoopVolume>(temp / "drive.img", root);
        if (!volume->Unavailable().empty())
            GTEST_SKIP() << volume->Unavailable();
    }

    void TearDown() override
    {
        volume.reset();
        LockerFixture::TearDown();
    }

    // The package on the drive, its encryption (made once into a folder of the test's own disk) put into the
    // replacement's work folder, and the replacement killed at the row's moment.
    void CutTheReplacementShort(const Row& row)
    {
        const std::string plain = Package("Film");
        const std::string encrypted = temp / "Encrypted-Film";
        {
            auto locker = MakeLocker();
            const auto job = MakeJob(plain, 0x05, encrypted);
            locker->AddJob(job);
            RunQueue(*locker);
            ASSERT_TRUE(Completed(job.id)) << FailureText(job.id);
        }
        fs::copy(plain, package, fs::copy_options::recursive);
        original = Orvane::Test::FolderSnapshot(package);
        encryptedFiles = Orvane::Test::FolderSnapshot(encrypted);
        ASSERT_NO_FATAL_FAILURE(Orvane::Test::KillReplacement(
            package, jobId, token,
            [&](const std::string& work) { fs::copy(encrypted, work, fs::copy_options::recursive); },
            row.killPhase));
        ASSERT_FALSE(InPlaceReplacement::FindMarker(package).empty());
        if (row.replaced) {
            ASSERT_EQ(Orvane::Test::FolderSnapshot(package), encryptedFiles) << "the encrypted package is not whole";
        } else {
            ASSERT_FALSE(fs::exists(package + "/ASSETMAP.xml")) << "the originals are not aside";
            ASSERT_TRUE(fs::exists(root + "/.Film.vantel-original/ASSETMAP.xml"));
        }
    }

    // What the user is told of the package while its drive is read-only.
    std::string ReadOnlyText(const Row& row) const
    {
        const std::string aside = root + "/.Film.vantel-original";
        if (row.replaced)
            return "The in-place encryption of " + package +
                   " put the encrypted DCP in place and only waits for its original files in " + aside +
                   " to be removed, which cannot be done while its drive is read-only. Make the drive writable, then "
                   "add the DCP again.";
        return "The in-place encryption of " + package +
               " was interrupted and left the DCP half-replaced, and it cannot be repaired while its drive is "
               "read-only. The original files of the DCP that are not in it are in " +
               aside + ". Make the drive writable, then add the DCP again.";
    }

    const std::string root = temp / "drive";
    const std::string package = root + "/Film";
    const Uuid jobId = Uuid::Generate();
    const std::string token = "0123456789abcdef0123456789abcdef";
    std::unique_ptr<LoopVolume> volume;
    Orvane::Test::Snapshot original;       // the package before its encryption
    Orvane::Test::Snapshot encryptedFiles; // its encryption
};

} // namespace

// Every way to the package refuses with the read-only text and changes nothing on the drive; a start tells it
// once. With the drive writable again, the program that is still running repairs the package as the user adds it,
// and the package ends encrypted whole.
TEST_P(LockerReadOnlyDriveTest, IsToldAsReadOnlyAndRepairedOnceWritable)
{
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(CutTheReplacementShort(row));
    ASSERT_NO_FATAL_FAILURE(volume->Remount(true));
    const auto drive = Orvane::Test::FolderSnapshot(root);
    const std::string told = ReadOnlyText(row);

    {
        SCOPED_TRACE("the user's look and add");
        auto engine = MakeLocker();
        EXPECT_EQ(Orvane::Test::ThrownMessage([&] { engine->RepairPackage(package); }), told);
        EXPECT_EQ(Orvane::Test::ThrownMessage([&] { engine->AddJob(MakeJob(package, 0x05)); }), told);
        EXPECT_TRUE(engine->GetJobs().empty());
    }
    for (const char* flags : {"5", "21"}) {
        SCOPED_TRACE(std::string("the restore of the saved job with flags ") + flags);
        progress.Clear();
        auto engine = MakeLocker();
        engine->LoadState(Orvane::Test::SavedInPlaceJob(jobId, package, token, flags));
        EXPECT_TRUE(engine->GetJobs().empty());
        const std::string failure = FailureText(jobId);
        EXPECT_EQ(failure, "Unable to restore the job of DCP \"Film\": " + told);
        EXPECT_EQ(failure.find("writable disk"), std::string::npos) << failure;
        EXPECT_EQ(engine->TakeRepairNotes(), std::vector<std::string>()) << "the failed restore was told twice";
    }
    std::string state;
    {
        SCOPED_TRACE("a start with the pending repair");
        auto engine = MakeLocker();
        engine->LoadState(Orvane::Test::SavedPendingRepair(jobId, package, token));
        EXPECT_EQ(engine->TakeRepairNotes(), std::vector<std::string>{told});
        state = engine->SaveState();
        EXPECT_NE(state.find(token), std::string::npos) << "the repair was not kept: " << state;
    }
    auto running = MakeLocker();
    running->LoadState(state);
    EXPECT_EQ(running->TakeRepairNotes(), std::vector<std::string>()) << "the next start told it again";
    EXPECT_EQ(Orvane::Test::FolderSnapshot(root), drive) << "the drive changed while it was read-only";

    ASSERT_NO_FATAL_FAILURE(volume->Remount(false));
    ASSERT_NO_THROW(running->RepairPackage(package));
    const std::string repaired =
        row.replaced ? "The interrupted in-place encryption of " + package + " has been completed: the DCP is encrypted."
                     : "The interrupted in-place encryption of " + package +
                           " has been undone: the DCP is as it was before.";
    EXPECT_EQ(running->TakeRepairNotes(), std::vector<std::string>{repaired});
    EXPECT_EQ(Orvane::Test::FolderSnapshot(package), row.replaced ? encryptedFiles : original);
    if (!row.replaced) {
        progress.Clear();
        const auto again = MakeJob(package, 0x05);
        ASSERT_NO_THROW(running->AddJob(again));
        RunQueue(*running);
        EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
    }
    EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(package));
    EXPECT_EQ(Orvane::Test::DcpCheckErrors(package), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(root), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(package), std::vector<std::string>());
    EXPECT_EQ(running->SaveState(), "");
}

INSTANTIATE_TEST_SUITE_P(CutShort, LockerReadOnlyDriveTest,
                         // Killed as the first new file comes in: every original is aside.
                         ::testing::Values(Row{"HalfReplaced", "in", false},
                                           // Killed as the finish removes the first original.
                                           Row{"ReplacedButNotFinished", "remove", true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
