// The entry under the name of an in-place encryption's lock (".<name>.vantel-lock" beside the package, or
// ".vantel-lock" inside it). A lock file that a kill left without its marker goes with whatever meets the package
// next: the user's look or add, a restore of a saved job, a start's pending repair; one that another program holds,
// or that a marker still goes with, stays. An entry under that name that is not the program's own lock file (an
// empty file of this user's) is never locked through or removed: the repair and the new in-place encryption that
// need the lock name it for what it is, and say what the user can do.
#include "support/EncrypterFixture.h"
#include "support/InPlaceRepairFixture.h"
#include "support/KilledReplacement.h"
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>
#include <LibLocker/Utils.h>

#include <ThrownMessage.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Snapshot;

namespace {

const std::string RUNNING_ELSEWHERE = "is running in another program";

// The lock of a file taken by this process through a descriptor of its own, as another program's replacement holds
// its lock file: flock locks of two open files exclude each other within one process too.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : _fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK))
    {
        if (_fd < 0 || ::flock(_fd, LOCK_EX | LOCK_NB) != 0)
            ADD_FAILURE() << "Unable to lock " << path;
    }
    ~HeldLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;

private:
    int _fd;
};

// An empty file of the owner's with that mode (this user's and 0600: a lock file as the program makes it).
void MakeEmptyFile(const std::string& path, uid_t owner, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::fchown(fd, owner, owner), 0);
    EXPECT_EQ(::fchmod(fd, mode), 0);
    ::close(fd);
}

// What an entry is, down to its number, owner, mode and bytes (a link: its target and the target's bytes; a folder:
// what it holds). Two equal texts mean the entry was left as it was.
std::string DescribeEntry(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return "nothing";
    std::ostringstream text;
    text << "inode " << status.st_ino << ", owner " << status.st_uid << ", mode " << std::oct << status.st_mode
         << std::dec;
    if (S_ISLNK(status.st_mode))
        text << ", -> " << fs::read_symlink(path).string() << " holding \"" << Orvane::Test::ReadFileBytes(path) << "\"";
    else if (S_ISDIR(status.st_mode))
        for (const auto& [name, bytes] : Orvane::Test::FolderSnapshot(path))
            text << ", " << name << " \"" << bytes << "\"";
    else if (S_ISREG(status.st_mode))
        text << ", \"" << Orvane::Test::ReadFileBytes(path) << "\"";
    return text.str();
}

// Everything in the folder but the entry of that name (which may be a fifo, never to be read).
Snapshot EverythingBut(const std::string& folder, const std::string& name)
{
    Snapshot all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string own = entry.path().filename().string();
        if (own == name)
            continue;
        if (entry.is_directory() && !entry.is_symlink()) {
            all[own + "/"] = "";
            for (const auto& [path, bytes] : Orvane::Test::FolderSnapshot(entry.path().string()))
                all[own + "/" + path] = bytes;
        } else {
            all[own] = Orvane::Test::ReadFileBytes(entry.path().string());
        }
    }
    return all;
}

class LockerLockEntryTest : public LockerFixture {
protected:
    // A copy of the fixture package as "Film" in a folder of its own below the test's folder.
    std::string FilmIn(const std::string& folderName)
    {
        const std::string folder = temp / folderName;
        fs::create_directory(folder);
        fs::rename(Package(folderName + "-Film"), folder + "/Film");
        return folder + "/Film";
    }

    // An engine that needs no sign-in (it only looks, adds and restores), reporting to the log.
    std::unique_ptr<Locker> PlainEngine()
    {
        auto engine = std::make_unique<Locker>("");
        engine->SetProgressFunction(progress.Function());
        return engine;
    }

    static std::string InTheWayText(const std::string& lockPath, const std::string& package, const std::string& what,
                                    bool othersFile)
    {
        return lockPath + " is in the way of the in-place encryption of " + package + ": it is " + what +
               " that this program did not make. " +
               (othersFile ? "Ask its owner or an administrator to remove it"
                           : "Move it elsewhere once nothing in it is needed") +
               ", then add the DCP again.";
    }

    // Fills a replacement's work folder as the encrypter would.
    static std::function<void(const std::string&)> Fill(const std::string& package)
    {
        return [package](const std::string& work) { Orvane::Test::FillWorkFolder(package, work); };
    }

    const std::string token = "0123456789abcdef0123456789abcdef";
};

// What meets the package with the lock file beside or inside it.
enum class Meets { Look, VerifyOnlyAdd, UploadOnlyAdd, RestoreOfASavedJob, StartWithAPendingRepair };

const char* NameOf(Meets meets)
{
    switch (meets) {
    case Meets::Look:
        return "the look";
    case Meets::VerifyOnlyAdd:
        return "the add of a verify-only job";
    case Meets::UploadOnlyAdd:
        return "the add of an upload-only job";
    case Meets::RestoreOfASavedJob:
        return "the restore of a saved in-place job";
    case Meets::StartWithAPendingRepair:
        return "a start that keeps a pending repair";
    }
    return "";
}

} // namespace

TEST_F(LockerLockEntryTest, LockFileLeftWithoutItsMarkerGoesWithWhateverMeetsIt)
{
    int row = 0;
    for (const bool inside : {false, true}) {
        for (const Meets meets : {Meets::Look, Meets::VerifyOnlyAdd, Meets::UploadOnlyAdd, Meets::RestoreOfASavedJob,
                                  Meets::StartWithAPendingRepair}) {
            // Held by another program: it stays (as it always did).
            for (const bool held : {false, true}) {
                SCOPED_TRACE(std::string(inside ? "inside, " : "beside, ") + NameOf(meets) +
                             (held ? ", held by another program" : ", held by nobody"));
                const std::string package = FilmIn("left-" + std::to_string(++row));
                const std::string parent = fs::path(package).parent_path().string();
                const Snapshot original = Orvane::Test::FolderSnapshot(package);
                std::string saved;
                const Uuid pendingJob = Uuid::Generate();
                if (meets == Meets::RestoreOfASavedJob) {
                    auto before = PlainEngine();
                    before->AddJob(MakeJob(package, 0x05));
                    saved = before->SaveState();
                    ASSERT_NE(saved.find("replaceToken"), std::string::npos) << saved;
                } else if (meets == Meets::StartWithAPendingRepair) {
                    saved = Orvane::Test::SavedPendingRepair(pendingJob, package, token, "",
                                                              static_cast<std::int64_t>(std::time(nullptr)));
                }

                const std::string lockPath = inside ? package + "/.vantel-lock" : parent + "/.Film.vantel-lock";
                MakeEmptyFile(lockPath, ::geteuid(), 0600);
                const auto lockFile = Orvane::Test::DeviceAndInode(lockPath);
                std::optional<HeldLock> anotherProgram;
                if (held)
                    anotherProgram.emplace(lockPath);

                auto engine = PlainEngine();
                switch (meets) {
                case Meets::Look:
                    EXPECT_NO_THROW(engine->RepairPackage(package));
                    break;
                case Meets::VerifyOnlyAdd:
                case Meets::UploadOnlyAdd:
                    EXPECT_NO_THROW(engine->AddJob(MakeJob(package, meets == Meets::VerifyOnlyAdd ? 0x01 : 0x10)));
                    EXPECT_EQ(engine->GetJobs().size(), 1u);
                    break;
                case Meets::RestoreOfASavedJob:
                    engine->LoadState(saved);
                    EXPECT_EQ(engine->GetJobs().size(), 1u);
                    break;
                case Meets::StartWithAPendingRepair:
                    engine->LoadState(saved);
                    EXPECT_EQ(engine->TakeRepairNotes(), std::vector<std::string>());
                    EXPECT_NE(engine->SaveState().find(pendingJob.ToString()), std::string::npos)
                        << "the pending repair was not kept";
                    break;
                }

                Snapshot expected = original;
                if (held) {
                    EXPECT_EQ(Orvane::Test::DeviceAndInode(lockPath), lockFile) << lockPath << " did not stay";
                    if (inside)
                        expected[".vantel-lock"] = "";
                } else {
                    EXPECT_FALSE(fs::exists(fs::symlink_status(parent + "/.Film.vantel-lock")));
                    EXPECT_FALSE(fs::exists(fs::symlink_status(package + "/.vantel-lock")));
                }
                EXPECT_EQ(Orvane::Test::FolderSnapshot(package), expected);
                EXPECT_EQ(Orvane::Test::HiddenEntries(parent),
                          held && !inside ? std::vector<std::string>{".Film.vantel-lock"} : std::vector<std::string>());
            }
        }
    }

    // Beside the marker of a replacement that runs in another program (killed as it encrypted, its lock held by
    // the test): the look leaves both to that replacement, and the marker's own repair takes the lock file once
    // nobody holds it.
    {
        SCOPED_TRACE("beside the marker of a replacement that runs in another program");
        const std::string package = FilmIn("beside-a-marker");
        const std::string parent = fs::path(package).parent_path().string();
        const Snapshot original = Orvane::Test::FolderSnapshot(package);
        Orvane::Test::KillReplacement(package, Uuid::Generate(), token, Fill(package), "");
        const std::string lockPath = parent + "/.Film.vantel-lock";
        ASSERT_TRUE(fs::exists(parent + "/.Film.vantel-replace"));
        ASSERT_TRUE(fs::is_regular_file(lockPath));
        const auto lockFile = Orvane::Test::DeviceAndInode(lockPath);
        auto engine = PlainEngine();
        {
            HeldLock anotherProgram(lockPath);
            const std::string refusal = Orvane::Test::ThrownMessage([&] { engine->RepairPackage(package); });
            EXPECT_NE(refusal.find(RUNNING_ELSEWHERE), std::string::npos) << refusal;
            EXPECT_EQ(Orvane::Test::DeviceAndInode(lockPath), lockFile) << lockPath << " did not stay";
            EXPECT_TRUE(fs::exists(parent + "/.Film.vantel-replace"));
            EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
        }
        EXPECT_NO_THROW(engine->RepairPackage(package));
        EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
        EXPECT_EQ(Orvane::Test::HiddenEntries(parent), std::vector<std::string>());
    }

    // Beside the temporary file of a marker whose first write a kill cut short (the marker never came into place,
    // so nothing of the package had moved): the look removes both, whichever job wrote it.
    {
        SCOPED_TRACE("beside the temporary file of a marker");
        const std::string package = FilmIn("beside-a-first-write");
        const std::string parent = fs::path(package).parent_path().string();
        const Snapshot original = Orvane::Test::FolderSnapshot(package);
        const std::string temporary = parent + "/.Film.vantel-replace.tmp";
        Orvane::Test::WriteFileText(temporary, "{\"job\": \"" + Uuid::Generate().ToString() + "\", \"token\": \"" +
                                                   token + "\", \"state\": \"encrypting\"}");
        const std::string lockPath = parent + "/.Film.vantel-lock";
        MakeEmptyFile(lockPath, ::geteuid(), 0600);
        auto engine = PlainEngine();
        EXPECT_NO_THROW(engine->RepairPackage(package));
        EXPECT_EQ(Orvane::Test::HiddenEntries(parent), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::FolderSnapshot(package), original);
    }
}

namespace {

enum class Entry { Folder, Link, Fifo, OthersFile, OthersFileLockedByTheTest, OwnFileWithContents };

struct StrangerCase {
    const char* name;
    Entry entry;
    const char* what; // as the texts name it
    bool othersFile;  // another account's, in a shared folder with the sticky bit
};

} // namespace

TEST_F(LockerLockEntryTest, EntryUnderTheLocksNameThatIsNotItsLockFileIsNamedAndLeftAsItIs)
{
    const std::vector<StrangerCase> cases = {
        {"a folder", Entry::Folder, "a folder", false},
        {"a symbolic link", Entry::Link, "a symbolic link", false},
        {"a fifo", Entry::Fifo, "a special file", false},
        {"a file of another account", Entry::OthersFile, "a file of another account", true},
        {"a file of another account that the test holds locked", Entry::OthersFileLockedByTheTest,
         "a file of another account", true},
        {"a file of the user's own with contents", Entry::OwnFileWithContents, "a file with contents", false},
    };
    const std::string elsewhere = temp / "elsewhere.txt";
    Orvane::Test::WriteFileText(elsewhere, "a file of the user's elsewhere\n");
    auto locker = MakeLocker();

    int row = 0;
    for (const StrangerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ++row;
        // Puts the entry under the lock's name in the folder; the test holds a lock on it where the row says so.
        std::vector<std::unique_ptr<HeldLock>> heldByTheTest;
        const auto makeEntry = [&](const std::string& folder) {
            const std::string path = folder + "/.Film.vantel-lock";
            switch (c.entry) {
            case Entry::Folder:
                fs::create_directory(path);
                Orvane::Test::WriteFileText(path + "/notes.txt", "the user's notes\n");
                break;
            case Entry::Link:
                fs::create_symlink(elsewhere, path);
                break;
            case Entry::Fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                break;
            case Entry::OthersFile:
            case Entry::OthersFileLockedByTheTest:
                MakeEmptyFile(path, 65534, 0666);
                if (c.entry == Entry::OthersFileLockedByTheTest)
                    heldByTheTest.push_back(std::make_unique<HeldLock>(path));
                break;
            case Entry::OwnFileWithContents:
                Orvane::Test::WriteFileText(path, "the user's own words\n");
                break;
            }
        };
        const auto makeFolder = [&](const std::string& name) {
            const std::string package = FilmIn(name);
            const std::string folder = fs::path(package).parent_path().string();
            if (c.othersFile)
                fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
            return package;
        };

        // a. A half-replaced package that a replacement no job runs left: its lock file replaced by the entry.
        const std::string half = makeFolder("half-" + std::to_string(row));
        const std::string halfFolder = fs::path(half).parent_path().string();
        const std::string halfLock = halfFolder + "/.Film.vantel-lock";
        const Snapshot halfOriginal = Orvane::Test::FolderSnapshot(half);
        Orvane::Test::KillReplacement(half, Uuid::Generate(), token, Fill(half), "in");
        ASSERT_TRUE(fs::is_regular_file(halfLock)) << "the killed replacement left no lock file";
        fs::remove(halfLock);
        makeEntry(halfFolder);
        const Snapshot halfLeft = EverythingBut(halfFolder, ".Film.vantel-lock");
        ASSERT_TRUE(halfLeft.count(".Film.vantel-replace")) << "the killed replacement left no marker";
        const std::string halfEntry = DescribeEntry(halfLock);
        const std::string halfText = InTheWayText(halfLock, half, c.what, c.othersFile);
        for (const bool add : {false, true}) {
            SCOPED_TRACE(add ? "the add" : "the look");
            const std::string refusal = Orvane::Test::ThrownMessage([&] {
                if (add)
                    locker->AddJob(MakeJob(half, 0x05));
                else
                    locker->RepairPackage(half);
            });
            EXPECT_EQ(refusal, halfText);
            EXPECT_EQ(refusal.find(RUNNING_ELSEWHERE), std::string::npos) << refusal;
            EXPECT_EQ(DescribeEntry(halfLock), halfEntry);
            EXPECT_EQ(EverythingBut(halfFolder, ".Film.vantel-lock"), halfLeft);
        }
        for (const auto& queued : locker->GetJobs())
            EXPECT_NE(queued.sourcePath, half) << "the refused add was queued";

        // b. No marker: a new in-place encryption refuses to begin.
        const std::string fresh = makeFolder("new-" + std::to_string(row));
        const std::string freshFolder = fs::path(fresh).parent_path().string();
        const std::string freshLock = freshFolder + "/.Film.vantel-lock";
        makeEntry(freshFolder);
        const Snapshot freshOriginal = Orvane::Test::FolderSnapshot(fresh);
        const std::string freshEntry = DescribeEntry(freshLock);
        const auto job = MakeJob(fresh, 0x05);
        locker->AddJob(job);
        RunQueue(*locker);
        EXPECT_EQ(FailureText(job.id), "DCP encryption failed for DCP \"Film\". " +
                                           InTheWayText(freshLock, fresh, c.what, c.othersFile));
        EXPECT_EQ(Orvane::Test::FolderSnapshot(fresh), freshOriginal);
        EXPECT_EQ(DescribeEntry(freshLock), freshEntry);
        EXPECT_EQ(Orvane::Test::HiddenEntries(freshFolder), std::vector<std::string>{".Film.vantel-lock"});
        EXPECT_EQ(Orvane::Test::HiddenEntries(fresh), std::vector<std::string>());
        heldByTheTest.clear();

        if (c.entry != Entry::OwnFileWithContents)
            continue;
        // Once the user moved the entry away, the look repairs the half-replaced package and a new in-place
        // encryption completes.
        fs::rename(halfLock, temp / "moved-away-from-the-half-replaced-package");
        fs::rename(freshLock, temp / "moved-away-from-the-new-package");
        EXPECT_NO_THROW(locker->RepairPackage(half));
        EXPECT_EQ(Orvane::Test::FolderSnapshot(half), halfOriginal);
        EXPECT_EQ(Orvane::Test::HiddenEntries(halfFolder), std::vector<std::string>());

        const auto again = MakeJob(fresh, 0x05);
        locker->AddJob(again);
        RunQueue(*locker);
        EXPECT_TRUE(Completed(again.id)) << FailureText(again.id);
        EXPECT_TRUE(Orvane::LibLocker::Utils::IsDcpEncrypted(fresh));
        EXPECT_EQ(Orvane::Test::DcpCheckErrors(fresh), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(freshFolder), std::vector<std::string>());
        EXPECT_EQ(Orvane::Test::HiddenEntries(fresh), std::vector<std::string>());
    }
}
