// What a power cut would find: the calls an encryption makes, as strace sees them, put every file of the new
// package and the folders it went into on the disk before the source's originals are removed (in place) and
// before the stage reports the package encrypted (into a destination).
#include "support/LockerFixture.h"
#include "support/StageTestSupport.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <thread>

namespace fs = std::filesystem;

using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;

extern char** environ;

namespace {

// Made in the progress function when the stage reports the package encrypted, so that the trace shows when.
const char* const ENCRYPTED_REPORT_PROBE = "/orvane-durability-test-encrypted-report";

// One traced call: its name and the paths strace gave for its descriptors ("<...>"), in order.
struct Call {
    std::string name;
    std::vector<std::string> paths;
    std::string line;
};

std::vector<Call> _ParseTrace(const std::string& file)
{
    std::vector<Call> calls;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // "<pid> <name>(<args>", the pid padded with spaces to five places; lines that resume an earlier call
        // carry nothing new.
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        const std::size_t open = line.find('(');
        if (name == std::string::npos || open == std::string::npos || open < name || line.find("resumed>") != std::string::npos)
            continue;
        Call call{line.substr(name, open - name), {}, line};
        for (std::size_t at = line.find('<', open); at != std::string::npos; at = line.find('<', at + 1)) {
            const std::size_t end = line.find('>', at);
            if (end == std::string::npos || line.compare(at, 4, "<...") == 0 || line.compare(at, 12, "<unfinished ") == 0)
                break;
            call.paths.push_back(line.substr(at + 1, end - at - 1));
            at = end;
        }
        calls.push_back(call);
    }
    return calls;
}

std::string _Name(const std::string& path) { return fs::path(path).filename().string(); }

class LockerDurabilityTest : public LockerFixture {
protected:
    void SetUp() override
    {
        LockerFixture::SetUp();
        std::string output;
        if (Orvane::Test::RunCommand("strace -qq -e trace=none true 2>&1", &output) != 0)
            GTEST_SKIP() << "strace cannot trace a process on this machine: " << output;
    }

    // Runs the job in a child process that strace follows, and gives the calls that flush, move and remove.
    // With modesBind, the child's worker cannot override file modes, as a user's program cannot.
    std::vector<Call> TracedRun(const Locker::Job& job, bool modesBind = false)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ready[1]);
            // Where the kernel lets only ancestors trace a process, this one lets strace in.
            prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
            // strace's arrival may interrupt the wait.
            char go = 0;
            ssize_t got = 0;
            do {
                got = read(ready[0], &go, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) {
                try {
                    auto locker = MakeLocker();
                    progress.SetAction([](const Report& report) {
                        if (report.status == Locker::Encrypted)
                            access(ENCRYPTED_REPORT_PROBE, F_OK);
                    });
                    locker->AddJob(job);
                    {
                        std::unique_ptr<Orvane::Test::FileModesBind> modes;
                        if (modesBind)
                            modes = std::make_unique<Orvane::Test::FileModesBind>();
                        RunQueue(*locker);
                    }
                    const auto reports = ReportsOf(job.id);
                    if (reports.empty() || reports.back().status != Locker::Completed)
                        std::cerr << "The traced job did not complete: its last report has status "
                                  << (reports.empty() ? -1 : static_cast<int>(reports.back().status)) << std::endl;
                } catch (const std::exception& error) {
                    std::cerr << "The traced run failed: " << error.what() << std::endl;
                }
            }
            _exit(0);
        }
        close(ready[0]);
        const std::string trace = temp / "trace.log";
        const std::string pid = std::to_string(child);
        const char* arguments[] = {"strace", "-f", "-qq", "-y", "-o", trace.c_str(), "-e",
                                   "trace=fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat,access",
                                   "-p",
                                   pid.c_str(), nullptr};
        pid_t tracer = 0;
        EXPECT_EQ(posix_spawnp(&tracer, "strace", nullptr, nullptr, const_cast<char**>(arguments), environ), 0);
        // The child goes on once strace follows it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (bool traced = false; !traced && std::chrono::steady_clock::now() < until;) {
            std::ifstream status("/proc/" + pid + "/status");
            for (std::string line; std::getline(status, line);)
                traced = traced || (line.rfind("TracerPid:", 0) == 0 && line.find_first_of("123456789") != std::string::npos);
            if (!traced)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_EQ(write(ready[1], "x", 1), 1);
        close(ready[1]);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(waitpid(tracer, &status, 0), tracer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "strace failed";
        std::vector<Call> calls = _ParseTrace(trace);
        traceText = Excerpt(calls);
        return calls;
    }

    // The traced calls that flush, move and remove, shortened to what lies below the test's folder, for the
    // message of a failed check.
    std::string Excerpt(const std::vector<Call>& calls) const
    {
        std::string text;
        for (const Call& call : calls) {
            if (call.name == "access")
                continue;
            std::string line = call.line;
            for (std::size_t at = line.find(temp.Path()); at != std::string::npos; at = line.find(temp.Path(), at))
                line.replace(at, temp.Path().size(), "$T");
            text += line.substr(0, 200) + "\n";
        }
        return text;
    }

    // The index of the first call that matches, from `from` on; calls.size() when none does.
    static std::size_t Find(const std::vector<Call>& calls, const std::function<bool(const Call&)>& match,
                            std::size_t from = 0)
    {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (match(calls[i]))
                return i;
        return calls.size();
    }

    static std::size_t FindLast(const std::vector<Call>& calls, const std::function<bool(const Call&)>& match,
                                std::size_t before)
    {
        std::size_t found = calls.size();
        for (std::size_t i = 0; i < before && i < calls.size(); ++i)
            if (match(calls[i]))
                found = i;
        return found;
    }

    static bool IsMoveInto(const Call& call, const std::string& folder)
    {
        return call.name.rfind("rename", 0) == 0 && call.paths.size() >= 2 && call.paths[1] == folder &&
               call.paths[0] != folder;
    }

    static bool IsFlushOf(const Call& call, const std::function<bool(const std::string&)>& path)
    {
        return (call.name == "fsync" || call.name == "fdatasync") && !call.paths.empty() && path(call.paths[0]);
    }

    // Every file of the package was flushed before `before`: under its own name or, for a track file, under
    // the name it was written with before it was published ("." name "." ... ".partial").
    void ExpectEveryFileFlushedBefore(const std::vector<Call>& calls, const std::string& package,
                                      std::size_t before)
    {
        for (const auto& file : Orvane::Test::FilesBelow(package)) {
            const std::string name = _Name(file);
            const std::size_t flush = Find(calls, [&](const Call& call) {
                return IsFlushOf(call, [&](const std::string& path) {
                    const std::string flushed = _Name(path);
                    return flushed == name || flushed.rfind("." + name + ".", 0) == 0;
                });
            });
            EXPECT_LT(flush, before) << file << " was not flushed before call " << before << ":\n" << traceText;
        }
    }

    // The folder that the call made (absolute path); empty when the call made none.
    static std::string MadeFolder(const Call& call)
    {
        if ((call.name != "mkdir" && call.name != "mkdirat") || call.line.size() < 4 ||
            call.line.compare(call.line.size() - 4, 4, " = 0") != 0)
            return std::string();
        const std::size_t open = call.line.find('"');
        const std::size_t close = call.line.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos)
            return std::string();
        const std::string path = call.line.substr(open + 1, close - open - 1);
        const bool relativeToFolder = call.name == "mkdirat" && call.line.find("(AT_FDCWD") == std::string::npos;
        if (relativeToFolder && call.paths.empty())
            return std::string();
        return relativeToFolder ? call.paths[0] + "/" + path : path;
    }

    // The folder was made, and the folder that holds it flushed after that and before `before`: the new
    // folder survives a power cut.
    void ExpectFolderMadeAndFlushedInItsParentBefore(const std::vector<Call>& calls, const std::string& folder,
                                                     std::size_t before)
    {
        const std::size_t made = Find(calls, [&](const Call& call) { return MadeFolder(call) == folder; });
        ASSERT_LT(made, before) << folder << " was not made before call " << before << ":\n" << traceText;
        const std::string parent = fs::path(folder).parent_path().string();
        const std::size_t flush = Find(calls, [&](const Call& call) {
            return IsFlushOf(call, [&](const std::string& path) { return path == parent; });
        }, made);
        EXPECT_LT(flush, before) << parent << " was not flushed after " << folder << " was made in it:\n" << traceText;
    }

    // The folder was flushed after the last move into it and before `before`.
    void ExpectFolderFlushedAfterItsMovesAndBefore(const std::vector<Call>& calls, const std::string& folder,
                                                   std::size_t before)
    {
        const std::size_t lastMoveIn = FindLast(calls, [&](const Call& call) {
            return IsMoveInto(call, folder);
        }, before);
        ASSERT_LT(lastMoveIn, calls.size()) << "nothing was moved into " << folder << " before call " << before << ":\n" << traceText;
        const std::size_t flush = Find(calls, [&](const Call& call) {
            return IsFlushOf(call, [&](const std::string& path) { return path == folder; });
        }, lastMoveIn);
        EXPECT_LT(flush, before) << folder << " was not flushed after the files moved in:\n" << traceText;
    }

    std::string traceText;
};

} // namespace

// In place: the new files, the package folder and the folder of the originals are on the disk before the
// marker says the replacement is done, and that before the first original is removed. The private folders
// lie beside the package, or inside it when its parent cannot be written: the trace shows where.
TEST_F(LockerDurabilityTest, InPlaceOriginalsGoOnlyOnceTheNewPackageIsOnTheDisk)
{
    for (const bool parentWritable : {true, false}) {
        SCOPED_TRACE(parentWritable ? "private folders beside the package" : "private folders inside the package");
        const std::string holder = temp / (parentWritable ? "beside" : "inside");
        fs::create_directories(holder);
        const std::string source = Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", "copy");
        fs::rename(source, holder + "/package");
        const std::string package = holder + "/package";
        if (!parentWritable)
            fs::permissions(holder, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        const std::vector<Call> calls = TracedRun(MakeJob(package, 0x04), !parentWritable);
        fs::permissions(holder, fs::perms::owner_all, fs::perm_options::add);
        EXPECT_TRUE(Orvane::Test::HiddenEntries(holder).empty());
        EXPECT_TRUE(Orvane::Test::HiddenEntries(package).empty());

        // The originals' folder is where the first file of the package was moved to.
        const std::size_t firstAside = Find(calls, [&](const Call& call) {
            return call.name.rfind("rename", 0) == 0 && call.paths.size() >= 2 && call.paths[0] == package &&
                   call.paths[1] != package;
        });
        ASSERT_LT(firstAside, calls.size()) << "no original was moved aside:\n" << traceText;
        const std::string aside = calls[firstAside].paths[1];
        EXPECT_TRUE(aside == holder + "/.package.vantel-original" || aside == package + "/.vantel-original") << aside;
        // The first that removed something: the write of the folder's mark first clears a stale temporary file.
        const std::size_t firstRemoval = Find(calls, [&](const Call& call) {
            return call.name == "unlinkat" && !call.paths.empty() &&
                   (call.paths[0] == aside || call.paths[0].rfind(aside + "/", 0) == 0) && call.line.size() >= 4 &&
                   call.line.compare(call.line.size() - 4, 4, " = 0") == 0;
        });
        ASSERT_LT(firstRemoval, calls.size()) << "no original was removed:\n" << traceText;
        const std::size_t markerDone = FindLast(calls, [&](const Call& call) {
            return call.name.rfind("rename", 0) == 0 && call.line.find(".vantel-replace\")") != std::string::npos;
        }, firstRemoval);
        ASSERT_LT(markerDone, calls.size()) << "no marker was written before the removal:\n" << traceText;

        ExpectEveryFileFlushedBefore(calls, package, markerDone);
        ExpectFolderFlushedAfterItsMovesAndBefore(calls, package, markerDone);
        ExpectFolderFlushedAfterItsMovesAndBefore(calls, aside, markerDone);
    }
}

// Into a destination: every file, the destination folder and every folder made on the way to it are on the
// disk before the stage says Encrypted.
TEST_F(LockerDurabilityTest, DestinationPackageIsOnTheDiskBeforeItIsReportedEncrypted)
{
    const std::string source = Orvane::Test::CopyFixtureDcp(temp, "smpte-plain", "package");
    const std::string destination = temp / "out/delivery/package";
    const std::vector<Call> calls = TracedRun(MakeJob(source, 0x04, destination));
    const std::size_t encrypted = Find(calls, [](const Call& call) {
        return call.name == "access" && call.line.find(ENCRYPTED_REPORT_PROBE) != std::string::npos;
    });
    ASSERT_LT(encrypted, calls.size()) << "the stage never reported the package encrypted";
    ASSERT_FALSE(Orvane::Test::FilesBelow(destination).empty());

    ExpectEveryFileFlushedBefore(calls, destination, encrypted);
    ExpectFolderFlushedAfterItsMovesAndBefore(calls, destination, encrypted);
    for (const std::string& folder : {temp / "out", temp / "out/delivery", destination})
        ExpectFolderMadeAndFlushedInItsParentBefore(calls, folder, encrypted);
}
