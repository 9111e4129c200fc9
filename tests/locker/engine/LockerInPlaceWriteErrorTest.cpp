// An in-place encryption whose writes fail with an I/O error, as on a failing disk: the encrypted package is
// written through the program's own work folder, which goes with the failed stage, so the failure names the
// package (and the track file being encrypted), never the work folder; the package is as it was.
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;

namespace {

// Writes of the files below this folder fail with EIO while it is set; with failTrackFilesOnly, only those of
// track files.
std::mutex failingMutex;
std::string failingFolder;
std::atomic<bool> failingSet{false};
bool failTrackFilesOnly = false;

bool _Fails(int fd)
{
    if (!failingSet)
        return false;
    char path[PATH_MAX] = {};
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
    if (length <= 0)
        return false;
    const std::string named(path, static_cast<std::size_t>(length));
    std::lock_guard<std::mutex> lock(failingMutex);
    // A track file is written under a temporary name of its own (".video.mxf.<random>.partial").
    return named.rfind(failingFolder + "/", 0) == 0 &&
           (!failTrackFilesOnly || named.find(".mxf") != std::string::npos);
}

void _FailWritesBelow(const std::string& folder, bool trackFilesOnly)
{
    std::lock_guard<std::mutex> lock(failingMutex);
    failingFolder = folder;
    failTrackFilesOnly = trackFilesOnly;
    failingSet = !folder.empty();
}

struct Row {
    const char* name;
    bool inside;          // the parent cannot be written: the work folder lies inside the package
    bool trackFilesOnly;  // the writes of the track files fail; else every write into the work folder
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class LockerInPlaceWriteErrorTest : public Orvane::Test::LockerFixture, public ::testing::WithParamInterface<Row> {
protected:
    void TearDown() override
    {
        _FailWritesBelow("", false);
        LockerFixture::TearDown();
    }
};

} // namespace

// The program's writes (its flushed files, and the track files the MXF library writes) reach these definitions
// before the C library's.
extern "C" ssize_t write(int fd, const void* data, size_t size)
{
    if (_Fails(fd)) {
        errno = EIO;
        return -1;
    }
    return ::syscall(SYS_write, fd, data, size);
}

extern "C" size_t fwrite(const void* data, size_t size, size_t count, FILE* stream)
{
    using Fwrite = size_t (*)(const void*, size_t, size_t, FILE*);
    static const auto next = reinterpret_cast<Fwrite>(::dlsym(RTLD_NEXT, "fwrite"));
    if (size != 0 && count != 0 && _Fails(::fileno(stream))) {
        errno = EIO;
        return 0;
    }
    return next(data, size, count, stream);
}

TEST_P(LockerInPlaceWriteErrorTest, FailureNamesThePackageAndLeavesItAsItWas)
{
    const Row& row = GetParam();
    const std::string holder = temp / "drive";
    fs::create_directories(holder);
    fs::rename(Package("Film"), holder + "/Film");
    const std::string package = holder + "/Film";
    const auto original = Orvane::Test::FolderSnapshot(package);
    _FailWritesBelow(row.inside ? package + "/.vantel-encrypted" : holder + "/.Film.vantel-encrypted",
                     row.trackFilesOnly);

    auto locker = MakeLocker();
    const auto job = MakeJob(package, 0x05);
    locker->AddJob(job);
    if (row.inside)
        fs::permissions(holder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    {
        // Folder modes bind this (root) thread and the worker it starts, as they bind a user's program.
        Orvane::Test::FileModesBind modes;
        RunQueue(*locker);
    }
    fs::permissions(holder, fs::perms::owner_all, fs::perm_options::add);
    _FailWritesBelow("", false);

    const std::string failure = FailureText(job.id);
    const std::string unwritable = "Unable to write into " + package + ": Input/output error";
    if (row.trackFilesOnly) {
        const bool named = failure == "DCP encryption failed for DCP \"Film\": \"video.mxf\" could not be encrypted: " +
                                          unwritable ||
                           failure == "DCP encryption failed for DCP \"Film\": \"audio.mxf\" could not be encrypted: " +
                                          unwritable;
        EXPECT_TRUE(named) << failure;
    } else {
        EXPECT_EQ(failure, "DCP encryption failed for DCP \"Film\": " + unwritable);
    }
    EXPECT_EQ(failure.find("vantel"), std::string::npos) << failure;
    EXPECT_TRUE(Orvane::Test::FolderSnapshot(package) == original) << "the package changed";
    EXPECT_EQ(Orvane::Test::HiddenEntries(holder), std::vector<std::string>());
    EXPECT_EQ(Orvane::Test::HiddenEntries(package), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Rows, LockerInPlaceWriteErrorTest,
                         ::testing::Values(Row{"FirstWriteBesideThePackage", false, false},
                                           // Told by the package's folder already before; kept beside the others.
                                           Row{"TrackFileBesideThePackage", false, true},
                                           Row{"TrackFileInsideThePackage", true, true}),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });
