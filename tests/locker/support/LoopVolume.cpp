/*
 * Builds, mounts and manipulates loop-device volumes for drive tests, driving losetup, mkfs, mount
 * and umount through shell commands. The constructor takes a process-wide lock on the loop
 * devices, makes or reuses the image, attaches it and mounts it; any failure leaves a reason in
 * _unavailable and returns. _devices lists every loop device still attached, in attach order, and
 * _mountedAt is where the volume is mounted now, empty when it is not. The other methods move the
 * volume between these states with gtest assertions, and the destructor undoes whatever state it
 * finds.
 */
#include "support/LoopVolume.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace Orvane::Test {

namespace {

// The loop devices are this test program's while one of its volumes lives: held once for all of them.
std::mutex deviceLockMutex;
// How many live volumes share the flock: the lock file is opened on the first and closed with the
// last, and deviceLockMutex guards both counters.
int deviceLockHolders = 0;
int deviceLock = -1;

bool _TakeDeviceLock()
{
    std::lock_guard<std::mutex> guard(deviceLockMutex);
    if (deviceLockHolders == 0) {
        deviceLock = ::open("/tmp/orvane-test-loop-devices.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // LOCK_EX blocks until other processes holding the same file have closed it. On failure
        // the count is left unchanged, so the caller must not release.
        if (deviceLock < 0 || ::flock(deviceLock, LOCK_EX) != 0) {
            if (deviceLock >= 0)
                ::close(deviceLock);
            deviceLock = -1;
            return false;
        }
    }
    ++deviceLockHolders;
    return true;
}

void _ReleaseDeviceLock()
{
    std::lock_guard<std::mutex> guard(deviceLockMutex);
    // Closing the descriptor drops the flock; this runs only for a volume that took the lock.
    if (--deviceLockHolders == 0) {
        ::close(deviceLock);
        deviceLock = -1;
    }
}

} // namespace

LoopVolume::LoopVolume(const std::string& image, const std::string& mountPoint, FileSystem fileSystem, Image made)
    : _image(image), _fileSystem(fileSystem), _mountPoint(mountPoint)
{
    if (::geteuid() != 0) {
        _unavailable = "only root can attach a loop device and mount a volume";
        return;
    }
    if (!_TakeDeviceLock()) {
        _unavailable = "the lock of the loop devices cannot be taken";
        return;
    }
    // Set before any later step can fail, so the destructor releases the lock even for a volume
    // that ended unavailable.
    _holdsDeviceLock = true;
    fs::create_directories(mountPoint);
    const std::string make = _fileSystem == FileSystem::EXFAT ? "mkfs.exfat" : "mkfs.ext4";
    // truncate makes a sparse 64 MiB file; for ext4 -F lets mkfs work on a regular file and -q
    // keeps it quiet. With Image::Existing this step is skipped and the image is used as it is.
    if (made == Image::Made &&
        RunCommand("truncate -s 64M " + ShellQuote(image) + " && " + make +
                   (_fileSystem == FileSystem::EXFAT ? " " : " -q -F ") + ShellQuote(image) + " >/dev/null") != 0) {
        _unavailable = "no image can be made here (" + make + ")";
        return;
    }
    // _Attach records the device before mounting, so a failed mount still leaves it listed for the
    // destructor to detach.
    const std::string device = _Attach();
    if (device.empty() || RunCommand(_MountCommand() + " " + ShellQuote(device) + " " + ShellQuote(mountPoint)) != 0) {
        _unavailable = "the image cannot be attached to a loop device and mounted here (" + _MountCommand() + ")";
        return;
    }
    _mountedAt = mountPoint;
}

// umount -l succeeds even while files on the volume are open; then every device still listed is
// detached.
LoopVolume::~LoopVolume()
{
    if (!_mountedAt.empty())
        RunCommand("umount -l " + ShellQuote(_mountedAt));
    for (const std::string& device : _devices)
        RunCommand("losetup -d " + ShellQuote(device));
    if (_holdsDeviceLock)
        _ReleaseDeviceLock();
}

std::string LoopVolume::_MountCommand() const
{
    return _fileSystem == FileSystem::EXFAT ? "mount.exfat-fuse" : "mount";
}

std::string LoopVolume::_Attach()
{
    std::string output;
    if (RunCommand("losetup -f --show " + ShellQuote(_image), &output) != 0)
        return std::string();
    // losetup --show prints the device path; only the first line is kept, without its line ending.
    const std::string device = output.substr(0, output.find_first_of("\r\n"));
    _devices.push_back(device);
    return device;
}

void LoopVolume::Unplug()
{
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    ASSERT_EQ(RunCommand("umount " + ShellQuote(_mountedAt)), 0);
    _mountedAt.clear();
    // Devices are detached newest first, and the list ends empty, so a later PlugIn starts from
    // one device.
    while (!_devices.empty()) {
        ASSERT_EQ(RunCommand("losetup -d " + ShellQuote(_devices.back())), 0);
        _devices.pop_back();
    }
}

// Requires the volume unmounted so the copy holds no half-written state; --sparse=always keeps
// unused areas of the copy sparse.
void LoopVolume::CopySectors(const std::string& image) const
{
    ASSERT_TRUE(_mountedAt.empty()) << "the volume is mounted at " << _mountedAt;
    ASSERT_EQ(RunCommand("cp --sparse=always " + ShellQuote(_image) + " " + ShellQuote(image)), 0);
}

void LoopVolume::MoveTo(const std::string& path)
{
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    fs::create_directories(path);
    // The bind mount gives the same filesystem a second mount point before the first goes, so the
    // loop device and its number never change.
    ASSERT_EQ(RunCommand("mount --bind " + ShellQuote(_mountedAt) + " " + ShellQuote(path) + " && umount " +
                         ShellQuote(_mountedAt)),
              0);
    _mountedAt = path;
}

void LoopVolume::_Mount(const std::string& device, const std::string& path)
{
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(RunCommand(_MountCommand() + " " + ShellQuote(device) + " " + ShellQuote(path)), 0);
    _mountedAt = path;
}

void LoopVolume::PlugIn(const std::string& path)
{
    ASSERT_TRUE(_mountedAt.empty()) << "the volume is mounted at " << _mountedAt;
    fs::create_directories(path);
    _Mount(_Attach(), path);
}

void LoopVolume::PlugInAgainAt(const std::string& path)
{
    struct stat before {};
    // A volume whose driver was killed has no device number to compare; one unmounted lazily is mounted nowhere.
    const bool mounted = !_mountedAt.empty();
    const bool alive = mounted && ::stat(_mountPoint.c_str(), &before) == 0;
    // Attached again while the first device still holds its number, so that the number differs.
    const std::string device = _Attach();
    ASSERT_FALSE(device.empty());
    if (mounted) {
        // A volume whose driver died may refuse a plain umount; only then does the lazy umount
        // back it up.
        ASSERT_EQ(RunCommand("umount " + ShellQuote(_mountedAt) +
                             (alive ? "" : " || umount -l " + ShellQuote(_mountedAt))),
                  0);
    }
    _mountedAt.clear();
    // The oldest device is the one the volume was mounted from; the new one stays in the list as
    // the only one.
    ASSERT_EQ(RunCommand("losetup -d " + ShellQuote(_devices.front())), 0);
    _devices.erase(_devices.begin());
    // The desktop removes the mount point of a drive it unmounts.
    fs::create_directories(path);
    _Mount(device, path);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // Without a stat taken while the volume answered, there is nothing to compare the new device
    // number with.
    if (alive) {
        ASSERT_NE(after.st_dev, before.st_dev) << "the volume came back with its device number";
    }
}

namespace {

// Whether the process has ended: gone, or a zombie whose parent has not reaped it yet (its files are closed).
bool _HasEnded(pid_t process)
{
    // No stat file means the process is gone, which counts as ended.
    const int file = ::open(("/proc/" + std::to_string(process) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return true;
    char buffer[512] = {};
    const ssize_t read = ::read(file, buffer, sizeof(buffer) - 1);
    ::close(file);
    // "<pid> (<name>) <state> ...": the name may hold anything, the state follows its last parenthesis.
    const char* close = read > 0 ? std::strrchr(buffer, ')') : nullptr;
    // A failed read or a line without ')' also counts as ended. Z is a zombie and X a dead task;
    // any other state after the name means the process still runs.
    return close == nullptr || (close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X'));
}

} // namespace

// Requires exFAT and a mounted volume; fails the test when no process matches.
void LoopVolume::KillDriverLeavingTheCache()
{
    ASSERT_EQ(_fileSystem, FileSystem::EXFAT) << "only a FUSE driver can be killed";
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    // The driver's process is the one whose command line names the mount point.
    pid_t driver = -1;
    // Called where nothing may throw (a test's hook inside the program's own system calls): errors are codes.
    std::error_code listing;
    // The loop ends on the first listing error, and the test then fails for want of a driver
    // rather than throwing.
    for (fs::directory_iterator entry("/proc", listing), end; !listing && entry != end; entry.increment(listing)) {
        const std::string pid = entry->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // Read with the system's calls: a process that ends meanwhile fails the read, which is no error here.
        std::string commandLine;
        const int file = ::open((entry->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0)
            continue;
        char buffer[4096];
        for (ssize_t read = 0; (read = ::read(file, buffer, sizeof(buffer))) > 0;)
            commandLine.append(buffer, static_cast<std::size_t>(read));
        ::close(file);
        std::vector<std::string> arguments;
        // cmdline separates arguments with NUL bytes; the last argument may lack a trailing NUL,
        // which the npos case handles.
        for (std::size_t begin = 0; begin < commandLine.size();) {
            const std::size_t end = commandLine.find('\0', begin);
            arguments.push_back(commandLine.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
            begin = end == std::string::npos ? commandLine.size() : end + 1;
        }
        // A match needs a first argument containing "exfat" and an argument equal to the mount
        // point; when several processes match, the last one listed is kept.
        if (!arguments.empty() && arguments.front().find("exfat") != std::string::npos &&
            std::find(arguments.begin(), arguments.end(), _mountedAt) != arguments.end())
            driver = static_cast<pid_t>(std::stol(pid));
    }
    ASSERT_GT(driver, 0) << "no driver serves " << _mountedAt;
    ASSERT_EQ(::kill(driver, SIGKILL), 0);
    // Its connection is closed once the last of its threads has ended, which a look that no cache answers tells.
    const auto ended = [&] {
        struct statfs volume {};
        return _HasEnded(driver) && ::statfs(_mountedAt.c_str(), &volume) != 0;
    };
    // Polls every millisecond, at most 1000 times (about one second), until the process has ended
    // and statfs of the mount point fails.
    for (int attempt = 0; attempt < 1000 && !ended(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(ended()) << "the driver of " << _mountedAt << " has not ended";
}

// Requires a mounted ext4 volume; the remount keeps the same device and mount point.
void LoopVolume::Remount(bool readOnly)
{
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    ASSERT_EQ(_fileSystem, FileSystem::EXT4) << "only an ext4 volume is mounted again in place";
    ASSERT_EQ(RunCommand(std::string("mount -o remount,") + (readOnly ? "ro " : "rw ") + ShellQuote(_mountedAt)), 0);
}

// The devices stay attached, so PlugInAgainAt can still attach a second one before detaching the
// first.
void LoopVolume::UnmountLazily()
{
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    ASSERT_EQ(RunCommand("umount -l " + ShellQuote(_mountedAt)), 0);
    _mountedAt.clear();
}

void LoopVolume::KillDriver()
{
    KillDriverLeavingTheCache();
    // An ASSERT failing inside KillDriverLeavingTheCache returns only from that call, so the fatal
    // failure is checked here before going on.
    if (::testing::Test::HasFatalFailure())
        return;
    struct stat status {};
    // Polls every 10 ms, at most 1000 times (about ten seconds), until stat of the mount point
    // fails.
    for (int attempt = 0; attempt < 1000 && ::stat(_mountedAt.c_str(), &status) == 0; ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(::stat(_mountedAt.c_str(), &status), 0) << _mountedAt << " can still be reached";
}

} // namespace Orvane::Test
