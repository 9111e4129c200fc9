/*
 * Tests the lock that keeps a second instance from running and the per-installation token key. The
 * lock is held only while a Result keeps its lock object, and a lock file that cannot be made is
 * reported as Failed, not as held by another. TokenKey::LoadOrCreate writes an owner-only file
 * with a 16-byte key and IV, reads the same values back later, and repairs files whose rights or
 * contents are wrong. Every path lives under Home().
 */
#include "PrivateFiles.h"
#include "SingleInstance.h"
#include "UiTest.h"

#include <LibLocker/EvpCrypto.h>

#include <QDir>
#include <QFile>

#include <filesystem>
#include <fstream>

using namespace Orvane::Test;

namespace {

class SingleInstanceTest : public UiTest {
};

TEST_F(SingleInstanceTest, SecondLockIsHeldByTheFirst)
{
    const QString path = QString::fromStdString(Home() / "DontOpenElseDralikLockerDontLaunch.txt");
    SingleInstance::Result first = SingleInstance::Acquire(path);
    ASSERT_EQ(first.outcome, SingleInstance::Outcome::Acquired);
    ASSERT_TRUE(first.lock && first.lock->isLocked());

    // The first Result still holds its lock here, so this attempt must report HeldByOther and
    // carry no lock object.
    const SingleInstance::Result second = SingleInstance::Acquire(path);
    EXPECT_EQ(second.outcome, SingleInstance::Outcome::HeldByOther);
    EXPECT_FALSE(second.lock);

    // Resetting the lock object is the release; without it the next Acquire would still see the
    // lock held.
    first.lock.reset();
    EXPECT_EQ(SingleInstance::Acquire(path).outcome, SingleInstance::Outcome::Acquired);
}

// A lock file that cannot be made is an error of its own, not "another instance is running".
TEST_F(SingleInstanceTest, FailureToMakeTheLockIsReportedAsSuch)
{
    // A plain file gives the first case a parent that is not a folder; the "missing" folder is
    // never made.
    std::ofstream(Home() / "plain-file") << "x";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {Home() / "plain-file/lock.txt", "is not a folder"},
        {Home() / "missing/lock.txt", "does not exist"},
    };
    for (const auto& [path, reason] : cases) {
        const SingleInstance::Result result = SingleInstance::Acquire(QString::fromStdString(path));
        EXPECT_EQ(result.outcome, SingleInstance::Outcome::Failed) << path;
        EXPECT_TRUE(result.error.startsWith("Unable to create the lock file " + QString::fromStdString(path)))
            << result.error.toStdString();
        EXPECT_TRUE(result.error.contains(QString::fromStdString(reason))) << result.error.toStdString();
    }
}

TEST_F(SingleInstanceTest, TokenKeyIsMadeOnceAndReadableByItsUserOnly)
{
    const QString folder = QString::fromStdString(Home() / "data");
    const TokenKey made = TokenKey::LoadOrCreate(folder);
    const QString path = folder + "/TokenKey";
    ASSERT_TRUE(QFile::exists(path));
    // Exact equality leaves no group or other bits, so the file is read-write for its owner only.
    EXPECT_EQ(std::filesystem::status(path.toStdString()).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(made.Key().size(), 16u);
    EXPECT_EQ(made.Iv().size(), 16u);
    EXPECT_NE(made.Key(), made.Iv());
    // The key must differ from the first 16 bytes of the library's built-in key.
    EXPECT_NE(made.Key(), std::string(Orvane::LibLocker::EvpCrypto::DEFAULT_KEY, 16));

    const TokenKey read = TokenKey::LoadOrCreate(folder);
    EXPECT_EQ(read.Key(), made.Key());
    EXPECT_EQ(read.Iv(), made.Iv());
    const QString otherFolder = QString::fromStdString(Home() / "other");
    EXPECT_NE(TokenKey::LoadOrCreate(otherFolder).Key(), made.Key()) << "each installation has its own key";

    // Rights left too wide are tightened; a damaged file is replaced by a new key.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
    // The key survives the widened rights, and the load makes the file private again.
    EXPECT_EQ(TokenKey::LoadOrCreate(folder).Key(), made.Key());
    EXPECT_TRUE(PrivateFiles::IsPrivate(path));
    std::ofstream(path.toStdString()) << "not hex\n";
    // Text that is not hex cannot be read as a key, so a new key replaces it and the next load
    // returns that new key.
    const TokenKey remade = TokenKey::LoadOrCreate(folder);
    EXPECT_NE(remade.Key(), made.Key());
    EXPECT_EQ(TokenKey::LoadOrCreate(folder).Key(), remade.Key());
    EXPECT_TRUE(PrivateFiles::IsPrivate(path));
}

} // namespace
