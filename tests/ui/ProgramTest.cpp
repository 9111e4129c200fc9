#include "UiTest.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>

#include <sys/stat.h>

using namespace Orvane::Test;

namespace {

// The program itself, started as a user would (offscreen), each run with this test's HOME.
class ProgramTest : public UiTest {
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        PointAddressesAtNothing();
    }

    void TearDown() override
    {
        for (auto& process : _processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
        UiTest::TearDown();
    }

    QProcess& Start()
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->start(ORVANE_PROGRAM_PATH, {});
        EXPECT_TRUE(process->waitForStarted(10000));
        _processes.push_back(std::move(process));
        return *_processes.back();
    }

    static QString LockPath()
    {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
               "/DontOpenElseDralikLockerDontLaunch.txt";
    }

    static QString LogPath()
    {
        return QDir::homePath() + "/.local/state/Orvane Cinema/Orvane Vantel/OrvaneVantel.log";
    }

    static QString Log()
    {
        QFile file(LogPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Permission bits of a file or folder, -1 when it is missing.
    static int Mode(const QString& path)
    {
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    }

    // The lock file names the process once it holds the lock.
    static bool HoldsLock(const QProcess& process)
    {
        QFile file(LockPath());
        return file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == process.processId();
    }

    static bool Finished(QProcess& process, int timeoutMs)
    {
        return WaitUntil([&]() { return process.state() == QProcess::NotRunning; }, timeoutMs);
    }

private:
    std::vector<std::unique_ptr<QProcess>> _processes;
};

TEST_F(ProgramTest, SecondStartEndsWithOneAndAStaleLockIsTakenOver)
{
    QProcess& first = Start();
    ASSERT_TRUE(WaitUntil([&]() { return HoldsLock(first); }, 30000)) << first.readAll().toStdString();
    EXPECT_TRUE(WaitUntil([]() { return Log().contains("Successfully enabled single instance for Orvane Vantel"); }, 30000));

    QProcess& second = Start();
    ASSERT_TRUE(Finished(second, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1) << second.readAll().toStdString();
    EXPECT_TRUE(Log().contains("Orvane Vantel instance running currently"));
    EXPECT_EQ(first.state(), QProcess::Running) << "the running instance is untouched";
    EXPECT_TRUE(HoldsLock(first));

    // A crash leaves the lock file behind; the next start takes it over.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(Finished(first, 10000));
    ASSERT_TRUE(QFile::exists(LockPath()));
    QProcess& third = Start();
    EXPECT_TRUE(WaitUntil([&]() { return HoldsLock(third); }, 30000)) << third.readAll().toStdString();
    ProcessEventsFor(500);
    EXPECT_EQ(third.state(), QProcess::Running) << third.readAll().toStdString();
}

// A lock file that cannot be made is not reported as another running instance.
TEST_F(ProgramTest, UnusableDataFolderIsNotAnotherInstance)
{
    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(QFileInfo(dataDir).absolutePath());
    QFile blocker(dataDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    QProcess& program = Start();
    // The error box waits for the user; its text is also on the error output and in the log.
    EXPECT_TRUE(WaitUntil([&]() { return Log().contains("Unable to create the lock file"); }, 30000)) << Log().toStdString();
    EXPECT_FALSE(Log().contains("instance running currently"));
    EXPECT_TRUE(Log().contains(dataDir + " is not a folder")) << Log().toStdString();
    program.kill();
    Finished(program, 10000);
}

// An address override that is not https stops the start with a box naming its variable: nothing is sent,
// no lock is taken, no window opens.
TEST_F(ProgramTest, ClearTextAddressOverrideStopsTheStart)
{
    for (const char* variable :
         {"ORVANE_ACCOUNT_URL", "ORVANE_API_URL", "ORVANE_STORE_URL", "ORVANE_WEB_URL", "ORVANE_DOWNLOAD_URL"}) {
        SCOPED_TRACE(variable);
        QFile::remove(LogPath());
        setenv(variable, "http://127.0.0.1:9", 1);
        QProcess& program = Start();
        PointAddressesAtNothing();
        const QString refusal = QString("%1 is not an https address: \"http://127.0.0.1:9\"").arg(variable);
        // The box waits for the user; its text is also on the error output and in the log.
        EXPECT_TRUE(WaitUntil([&]() { return Log().contains(refusal); }, 30000)) << Log().toStdString();
        QByteArray output;
        EXPECT_TRUE(WaitUntil([&]() { return (output += program.readAll()).contains(refusal.toUtf8()); }, 10000))
            << output.toStdString();
        EXPECT_FALSE(QFile::exists(LockPath()));
        program.kill();
        Finished(program, 10000);
    }
}

// The local log holds the user's e-mail address and package paths: its folder is 0700 and its files 0600,
// on a first start and after an earlier version left them readable by others.
TEST_F(ProgramTest, LogFolderAndFilesAreTheUsersOnly)
{
    const QString folder = QFileInfo(LogPath()).path();
    for (const bool earlierVersion : {false, true}) {
        SCOPED_TRACE(earlierVersion ? "earlier version's files" : "first start");
        QDir(folder).removeRecursively();
        if (earlierVersion) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            for (const QString& name : {QString("OrvaneVantel.log"), QString("OrvaneVantel.log.1")}) {
                QFile file(folder + "/" + name);
                ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                file.write("Signed in as someone@example.com\n");
                file.close();
                ASSERT_EQ(::chmod(QFile::encodeName(file.fileName()).constData(), 0644), 0);
            }
        }
        QProcess& program = Start();
        ASSERT_TRUE(WaitUntil([&]() { return HoldsLock(program); }, 30000)) << program.readAll().toStdString();
        EXPECT_TRUE(WaitUntil([]() { return Log().contains("Successfully enabled single instance"); }));
        EXPECT_EQ(Mode(folder), 0700);
        EXPECT_EQ(Mode(LogPath()), 0600);
        if (earlierVersion)
            EXPECT_EQ(Mode(folder + "/OrvaneVantel.log.1"), 0600);
        program.kill();
        Finished(program, 10000);
        QFile::remove(LockPath());
    }
}

} // namespace
