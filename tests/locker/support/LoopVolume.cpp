#include "support/LoopVolume.h"

#include <TestPaths.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace Orvane::Test {

LoopVolume::LoopVolume(const std::string& image, const std::string& mountPoint, FileSystem fileSystem)
    : _image(image), _fileSystem(fileSystem), _mountPoint(mountPoint)
{
    if (::geteuid() != 0) {
        _unavailable = "only root can attach a loop device and mount a volume";
        return;
    }
    _lock = ::open("/tmp/orvane-test-loop-devices.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (_lock < 0 || ::flock(_lock, LOCK_EX) != 0) {
        _unavailable = "the lock of the loop devices cannot be taken";
        return;
    }
    fs::create_directories(mountPoint);
    const std::string make = _fileSystem == FileSystem::EXFAT ? "mkfs.exfat" : "mkfs.ext4";
    if (RunCommand("truncate -s 64M " + ShellQuote(image) + " && " + make + (_fileSystem == FileSystem::EXFAT ? " " : " -q -F ") +
                   ShellQuote(image) + " >/dev/null") != 0) {
        _unavailable = "no image can be made here (" + make + ")";
        return;
    }
    const std::string device = _Attach();
    if (device.empty() || RunCommand(_MountCommand() + " " + ShellQuote(device) + " " + ShellQuote(mountPoint)) != 0) {
        _unavailable = "the image cannot be attached to a loop device and mounted here (" + _MountCommand() + ")";
        return;
    }
    _mountedAt = mountPoint;
}

LoopVolume::~LoopVolume()
{
    if (!_mountedAt.empty())
        RunCommand("umount -l " + ShellQuote(_mountedAt));
    for (const std::string& device : _devices)
        RunCommand("losetup -d " + ShellQuote(device));
    if (_lock >= 0)
        ::close(_lock);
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
    const std::string device = output.substr(0, output.find_first_of("\r\n"));
    _devices.push_back(device);
    return device;
}

void LoopVolume::Unplug()
{
    ASSERT_FALSE(_mountedAt.empty()) << "the volume is not mounted";
    ASSERT_EQ(RunCommand("umount " + ShellQuote(_mountedAt)), 0);
    _mountedAt.clear();
    while (!_devices.empty()) {
        ASSERT_EQ(RunCommand("losetup -d " + ShellQuote(_devices.back())), 0);
        _devices.pop_back();
    }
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
    _Mount(_Attach(), path);
}

void LoopVolume::PlugInAgainAt(const std::string& path)
{
    struct stat before {};
    ASSERT_EQ(::stat(_mountPoint.c_str(), &before), 0);
    // Attached again while the first device still holds its number, so that the number differs.
    const std::string device = _Attach();
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(RunCommand("umount " + ShellQuote(_mountedAt)), 0);
    _mountedAt.clear();
    ASSERT_EQ(RunCommand("losetup -d " + ShellQuote(_devices.front())), 0);
    _devices.erase(_devices.begin());
    _Mount(device, path);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_NE(after.st_dev, before.st_dev) << "the volume came back with its device number";
}

} // namespace Orvane::Test
