// A job killed while it writes one of its marks: the private marker of an in-place encryption, the mark of its
// work folder or of the package, or the mark of the folder the encryption stages its output in. Each is written
// to a temporary file and renamed into place, and the kill comes right before that rename. A job killed right
// after it made the staging folder, before its mark is written at all. The restarted job completes, and nothing
// hidden is left inside or beside the package.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/LoopVolume.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;

namespace {

// The process that runs the tests; its children are the ones killed.
const pid_t testProcess = ::getpid();
// A child is killed right before its rename of the temporary file of a name beginning with this prefix, at the
// rename of that kind numbered killAtRename (from 0).
char killPrefix[64] = {};
std::atomic<int> killAtRename{-1};
std::atomic<int> renamesSeen{0};
// A child is killed right after it made a staging folder.
std::atomic<bool> killAtStagingFolder{false};

bool _IsTemporaryOfPrefix(const char* name)
{
    const std::size_t length = std::strlen(name);
    return killPrefix[0] != '\0' && std::strncmp(name, killPrefix, std::strlen(killPrefix)) == 0 && length > 4 &&
           std::strcmp(name + length - 4, ".tmp") == 0;
}

bool _IsStagingFolder(const char* path)
{
    const std::size_t length = std::strlen(path);
    return std::strncmp(path, ".vantel-", 8) == 0 && length > 8 && std::strcmp(path + length - 8, ".partial") == 0;
}

class LockerKilledMarkTest : public LockerFixture {
protected:
    // The restarted job of the saved queue completes; nothing hidden is left in the output or beside it.
    void ExpectRestartCompletes(const Locker::Job& job, const std::string& saved, const std::string& output)
    {
        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        RunQueue(*locker);
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(output));
        EXPECT_EQ(Orvane::Test::HiddenEntries(output), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(fs::path(output).parent_path().string()), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(output), std::vector<std::string>());
    }
};

struct Row {
    const char* name;
    const char* prefix; // of the name of the file whose rename the kill precedes
    int rename;         // which rename of such a file
    bool inPlace;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class KillBeforeAMarkIsRenamed : public LockerKilledMarkTest, public ::testing::WithParamInterface<Row> {};

} // namespace

// The program's renames reach this definition before the C library's.
extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept
{
    if (::getpid() != testProcess && killAtRename >= 0 && _IsTemporaryOfPrefix(from) && renamesSeen++ == killAtRename)
        raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 0));
}

// And so do the folders it makes.
extern "C" int mkdirat(int fd, const char* path, mode_t mode) noexcept
{
    const int made = static_cast<int>(::syscall(SYS_mkdirat, fd, path, mode));
    if (made == 0 && killAtStagingFolder && ::getpid() != testProcess && _IsStagingFolder(path))
        raise(SIGKILL);
    return made;
}

TEST_P(KillBeforeAMarkIsRenamed, LeavesNothingOnceTheJobRestarts)
{
    const Row& row = GetParam();
    const std::string source = Package("Film");
    const std::string destination = row.inPlace ? std::string() : temp / "Encrypted-Film";
    const auto job = MakeJob(source, 0x05, destination);

    std::strncpy(killPrefix, row.prefix, sizeof(killPrefix) - 1);
    renamesSeen = 0;
    killAtRename = row.rename;
    const std::string saved = RunUntilKilled(job, nullptr);
    killAtRename = -1;
    ASSERT_FALSE(saved.empty());

    ExpectRestartCompletes(job, saved, row.inPlace ? source : destination);
}

// The marker of an in-place encryption is written as the encryption begins, again once its work folder is
// marked, as the commit begins and once the new files are all in.
INSTANTIATE_TEST_SUITE_P(
    Marks, KillBeforeAMarkIsRenamed,
    ::testing::Values(Row{"PackageMark", ".vantel-package-", 0, true}, Row{"WorkFolderMark", ".vantel-work-", 0, true},
                      Row{"MarkerAsTheEncryptionBegins", ".Film.vantel-replace", 0, true},
                      Row{"MarkerOnceTheWorkFolderIsMarked", ".Film.vantel-replace", 1, true},
                      Row{"MarkerAsTheCommitBegins", ".Film.vantel-replace", 2, true},
                      Row{"MarkerOnceTheNewFilesAreIn", ".Film.vantel-replace", 3, true},
                      Row{"StagingFolderMarkInPlace", ".vantel-staging", 0, true},
                      Row{"StagingFolderMarkIntoADestination", ".vantel-staging", 0, false}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Killed right after the staging folder was made in the destination, before its mark was written: the folder is
// left empty, which holds nothing to lose. On the test's own disk and on an exFAT drive.
TEST_F(LockerKilledMarkTest, KillRightAfterTheStagingFolderIsMadeLeavesNothingOnceTheJobRestarts)
{
    for (const bool onDrive : {false, true}) {
        SCOPED_TRACE(onDrive ? "exFAT drive" : "the test's folder");
        std::optional<Orvane::Test::LoopVolume> drive;
        const std::string folder = onDrive ? temp / "drive" : temp.Path();
        if (onDrive) {
            drive.emplace(temp / "drive.img", folder, Orvane::Test::LoopVolume::FileSystem::EXFAT);
            if (!drive->Unavailable().empty()) {
                std::cout << "Skipped the exFAT drive: " << drive->Unavailable() << std::endl;
                continue;
            }
        }
        const std::string source = Package(onDrive ? "Film-2" : "Film-1");
        const std::string destination = folder + "/Encrypted";
        fs::create_directories(destination);
        const auto job = MakeJob(source, 0x05, destination);

        killAtStagingFolder = true;
        const std::string saved = RunUntilKilled(job, nullptr);
        killAtStagingFolder = false;
        ASSERT_FALSE(saved.empty());
        ASSERT_EQ(Orvane::Test::HiddenEntries(destination).size(), 1u) << "no staging folder was left";

        ExpectRestartCompletes(job, saved, destination);
    }
}
