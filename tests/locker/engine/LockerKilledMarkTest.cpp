// A job killed while it writes one of its marks: the private marker of an in-place encryption, the mark of its
// work folder or of the package, or the mark of the folder the encryption stages its output in. Each is written
// to a temporary file and renamed into place, and the kill comes right before that rename. The restarted job
// completes, and nothing hidden is left inside or beside the package.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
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

bool _IsTemporaryOfPrefix(const char* name)
{
    const std::size_t length = std::strlen(name);
    return killPrefix[0] != '\0' && std::strncmp(name, killPrefix, std::strlen(killPrefix)) == 0 && length > 4 &&
           std::strcmp(name + length - 4, ".tmp") == 0;
}

class LockerKilledMarkTest : public LockerFixture {};

} // namespace

// The program's renames reach this definition before the C library's.
extern "C" int renameat(int fromFd, const char* from, int toFd, const char* to) noexcept
{
    if (::getpid() != testProcess && killAtRename >= 0 && _IsTemporaryOfPrefix(from) && renamesSeen++ == killAtRename)
        raise(SIGKILL);
    return static_cast<int>(::syscall(SYS_renameat2, fromFd, from, toFd, to, 0));
}

TEST_F(LockerKilledMarkTest, KillRightBeforeAMarkIsRenamedLeavesNothingOnceTheJobRestarts)
{
    struct Row {
        const char* name;
        const char* prefix; // of the name of the file whose rename the kill precedes
        int rename;         // which rename of such a file
        bool inPlace;
    };
    // The marker of an in-place encryption is written as the encryption begins, again once its work folder is
    // marked, as the commit begins and once the new files are all in.
    const std::vector<Row> rows = {
        {"the package's mark", ".vantel-package-", 0, true},
        {"the work folder's mark", ".vantel-work-", 0, true},
        {"the marker, as the encryption begins", ".Film-3.vantel-replace", 0, true},
        {"the marker, once the work folder is marked", ".Film-4.vantel-replace", 1, true},
        {"the marker, as the commit begins", ".Film-5.vantel-replace", 2, true},
        {"the marker, once the new files are in", ".Film-6.vantel-replace", 3, true},
        {"the mark of the staging folder, in place", ".vantel-staging", 0, true},
        {"the mark of the staging folder, into a destination", ".vantel-staging", 0, false},
    };
    int number = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dcpName = "Film-" + std::to_string(++number);
        const std::string source = Package(dcpName);
        const std::string destination = row.inPlace ? std::string() : temp / ("Encrypted-" + dcpName);
        const auto job = MakeJob(source, 0x05, destination);

        std::strncpy(killPrefix, row.prefix, sizeof(killPrefix) - 1);
        renamesSeen = 0;
        killAtRename = row.rename;
        const std::string saved = RunUntilKilled(job, nullptr);
        killAtRename = -1;
        ASSERT_FALSE(saved.empty());

        progress.Clear();
        auto locker = MakeLocker();
        locker->LoadState(saved);
        RunQueue(*locker);
        EXPECT_TRUE(Completed(job.id)) << FailureText(job.id);
        const std::string output = row.inPlace ? source : destination;
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(output));
        EXPECT_EQ(Orvane::Test::HiddenEntries(output), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(temp.Path()), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(output), std::vector<std::string>());
        locker.reset();
    }
}
