/*
 * Builds the scenes for tests of an in-place replacement that was cut short. The scene is a
 * package, its encrypted counterpart, a forked child that runs InPlaceReplacement and kills itself
 * with SIGKILL at a chosen rename, and the saved queue text that a restarted Locker loads. The
 * child leaves the phase it died in in a file, which the parent reads after waitpid. Restart and
 * EncryptInPlace then run an engine over what was left. SetUpIn must run first: it fixes the paths
 * of the package's private entries and counts the renames a commit makes, which is what
 * KillAtRename's rename number is measured against.
 */
#include "support/InPlaceRepairFixture.h"

#include "support/KilledReplacement.h"
#include "support/StageTestSupport.h"
#include "support/TestPackages.h"

#include "engine/DcpVerifier.h"
#include "files/InPlaceReplacement.h"

#include <TestPaths.h>

#include <CppUtils/DateTime.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Orvane::Test {

namespace fs = std::filesystem;

using CppUtils::Uuid;
using LibLocker::InPlaceReplacement;
using LibLocker::Locker;

// Each source file gets a short text naming its size, so the replaced package differs in content:
// a 1200-byte file becomes "encrypted 1200". Folder entries (ending in '/') are skipped in the
// first pass. They are added to the expected snapshot in the second pass, together with the extra
// nested folder.
Snapshot FillWorkFolder(const std::string& source, const std::string& work)
{
    Snapshot expected;
    for (const auto& entry : FolderSnapshot(source)) {
        if (entry.first.back() == '/')
            continue;
        // The ASSETMAP is written under the other name, so the expected snapshot holds only
        // ASSETMAP.xml and the old name is expected to be gone.
        const std::string target = entry.first == "ASSETMAP" ? "ASSETMAP.xml" : entry.first;
        fs::create_directories(fs::path(work + "/" + target).parent_path());
        std::ofstream(work + "/" + target, std::ios::binary) << "encrypted " << entry.second.size();
        expected[target] = "encrypted " + std::to_string(entry.second.size());
    }
    fs::create_directories(work + "/sub/new");
    std::ofstream(work + "/sub/new/extra.txt") << "extra";
    expected["sub/new/extra.txt"] = "extra";
    for (const auto& entry : FolderSnapshot(source))
        if (entry.first.back() == '/')
            expected[entry.first] = "";
    expected["sub/new/"] = "";
    return expected;
}

std::string SavedInPlaceJob(const Uuid& jobId, const std::string& source, const std::string& token, const char* flags)
{
    // Each '/' becomes '\/', the JSON escape of a slash: /tmp/x/package is written as
    // \/tmp\/x\/package.
    std::string escaped;
    for (char ch : source)
        escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
    return "{\"jobs\": [{\"id\": \"" + jobId.ToString() + "\", \"sourcePath\": \"" + escaped + "\", \"flags\": \"" +
           flags + "\", \"replaceToken\": \"" + token + "\"}]}";
}

std::string SavedPendingRepair(const Uuid& jobId, const std::string& source, const std::string& token,
                               const std::string& told, std::optional<std::int64_t> since)
{
    boost::property_tree::ptree repair;
    repair.put("id", jobId.ToString());
    repair.put("sourcePath", source);
    repair.put("replaceToken", token);
    // told and since are left out entirely when empty or absent, rather than written empty.
    if (!told.empty())
        repair.put("told", told);
    if (since)
        repair.put("since", CppUtils::DateTime(*since, 0).GetIso8601String(true));
    boost::property_tree::ptree root;
    root.add_child("jobs", boost::property_tree::ptree());
    // The repair is pushed as a child with an empty key, which write_json writes as an element of
    // a JSON array.
    root.add_child("pendingRepairs", boost::property_tree::ptree()).push_back({"", repair});
    std::ostringstream text;
    boost::property_tree::write_json(text, root);
    return text.str();
}

// The union of both sides' names makes an entry present on one side only count as changed. The
// result is sorted, since it comes from a std::set.
std::vector<std::string> ChangedEntries(const Snapshot& before, const Snapshot& after)
{
    std::set<std::string> names;
    for (const auto* snapshot : {&before, &after})
        for (const auto& entry : *snapshot)
            names.insert(entry.first);
    std::vector<std::string> changed;
    for (const auto& name : names)
        if (!before.count(name) || !after.count(name) || before.at(name) != after.at(name))
            changed.push_back(name);
    return changed;
}

std::pair<dev_t, ino_t> DeviceAndInode(const std::string& path)
{
    struct stat status {};
    // lstat, so a symbolic link gives its own device and inode. On failure both values of the pair
    // are zero.
    if (::lstat(path.c_str(), &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

std::string OtherBytesOfTheSameSize(const std::string& path)
{
    std::string bytes = ReadFileBytes(path);
    // Inverting a byte always changes it, since no byte equals its complement, and the size stays
    // the same. An empty file gives an empty string.
    for (char& byte : bytes)
        byte = static_cast<char>(~byte);
    return bytes;
}

void InPlacePackageFixture::SetUp() { MakeInteropSubtitlePackage(source); }

void InPlacePackageFixture::KillAtTheFirstMoveIn()
{
    KillReplacement(source, jobId, token, [this](const std::string& work) { FillWorkFolder(source, work); }, "in");
}

void InPlaceRepairFixture::SetUpIn(const std::string& folder)
{
    base = folder;
    source = base + "/package";
    work = base + "/.package.vantel-encrypted";
    aside = base + "/.package.vantel-original";
    marker = base + "/.package.vantel-replace";
    EncrypterFixture::SetUp();
    MakeInteropSubtitlePackage(source);
    // Taken before encrypting, so it records the package untouched.
    original = FolderSnapshot(source);
    fs::create_directory(encrypted);
    Encrypt(source, encrypted);
    // Each encrypted file is one move in, and also one move aside when the source has a file of
    // that path. For example, 5 encrypted files, 4 of them also in the source, give renamesIn 5
    // and renamesAside 4.
    for (const auto& file : FilesBelow(encrypted)) {
        ++renamesIn;
        renamesAside += fs::exists(source + "/" + file) ? 1 : 0;
    }
}

void InPlaceRepairFixture::ResetPackage()
{
    // rfind(prefix, 0) == 0 is a prefix test. It removes the package, its work, aside and marker
    // entries, and any kept folders before the package is rebuilt.
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path().filename().string().rfind("package", 0) == 0 ||
            entry.path().filename().string().rfind(".package", 0) == 0)
            fs::remove_all(entry.path());
    MakeInteropSubtitlePackage(source);
}

std::vector<std::string> InPlaceRepairFixture::KeptFolders() const
{
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(base))
        if (entry.path().filename().string().rfind("package.vantel-kept-", 0) == 0)
            kept.push_back(entry.path().string());
    return kept;
}

bool InPlaceRepairFixture::BytesKeptBeside(const std::string& bytes) const
{
    // Searches the whole tree under base except the files in the package itself, comparing whole
    // contents.
    for (const auto& entry : fs::recursive_directory_iterator(base))
        if (entry.is_regular_file() && entry.path().string().rfind(source + "/", 0) != 0 &&
            ReadFileBytes(entry.path().string()) == bytes)
            return true;
    return false;
}

std::string InPlaceRepairFixture::KillAtRename(int rename, bool throughFinish)
{
    const std::string phaseFile = temp / "killed-in";
    // Removed first, so a phase left by an earlier call cannot be read back.
    fs::remove(phaseFile);
    const pid_t child = fork();
    if (child == 0) {
        try {
            const auto die = [&](const std::string& phase) {
                std::ofstream(phaseFile) << phase;
                raise(SIGKILL);
            };
            InPlaceReplacement replacement(source, jobId, token);
            replacement.Prepare();
            CopyTree(encrypted, replacement.WorkDir());
            // A negative rename ends the child once the work folder is filled, before any commit.
            if (rename < 0)
                die("encrypting");
            int moves = 0;
            // moves counts every hook call, aside moves first and then in moves. The call whose
            // index equals rename dies with the phase the hook was given. Rename 0 dies at the
            // first move aside; rename equal to renamesAside dies at the first move in.
            replacement.SetMoveHook([&](const std::string& phase, const std::string&) {
                if (moves++ == rename)
                    die(phase);
            });
            replacement.Commit();
            if (throughFinish) {
                replacement.Finish();
                die("finished");
            }
            // Reached when rename is at least the number of hook calls the commit made.
            die("replaced");
        } catch (...) {
        }
        // An exception lands here, and the parent's check then reports the child as not killed.
        _exit(1);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child was not killed";
    return ReadFileText(phaseFile);
}

std::string InPlaceRepairFixture::Restart(const char* savedFlags)
{
    Locker locker("");
    std::string failure;
    // A failure reported during LoadState drops the job. So exactly one job is expected when no
    // failure text was seen, and none otherwise.
    locker.SetProgressFunction([&](Locker::ProgressInfo info) {
        if (info.status == Locker::Failed)
            failure = info.text;
    });
    locker.LoadState(SavedInPlaceJob(jobId, source, token, savedFlags));
    EXPECT_EQ(locker.GetJobs().size(), failure.empty() ? 1u : 0u) << failure;
    return failure;
}

std::unique_ptr<Locker> InPlaceRepairFixture::SignedInLocker(ProgressLog& log)
{
    standIn->ExportEnvironment();
    return MakeSignedInLocker(*standIn, log.Function(), FastSigning());
}

void InPlaceRepairFixture::RunQueue(Locker& locker, ProgressLog& log)
{
    const std::size_t before = log.Count();
    locker.Start("Company");
    // Only reports after the count taken before Start are searched, so a QueueFinished from an
    // earlier run does not end the wait.
    if (!log.WaitFor([](const Report& report) { return report.status == Locker::QueueFinished; },
                     std::chrono::seconds(120), before))
        throw std::runtime_error("the queue did not finish in time");
}

Report InPlaceRepairFixture::LastReportOf(const ProgressLog& log, const Uuid& jobId)
{
    Report last;
    // Later reports overwrite earlier ones, so the last one wins. A job with no reports gives a
    // default Report.
    for (const auto& report : log.Reports())
        if (report.jobId == jobId)
            last = report;
    return last;
}

Report InPlaceRepairFixture::EncryptInPlace(const std::string& package)
{
    ProgressLog log;
    auto locker = SignedInLocker(log);
    Locker::Job job;
    job.sourcePath = package;
    job.flags = Locker::VerifyRequested | Locker::EncryptRequested;
    locker->AddJob(job);
    RunQueue(*locker, log);
    return LastReportOf(log, job.id);
}

void InPlaceRepairFixture::ExpectPackageAsItWas(bool independentCheck)
{
    EXPECT_EQ(ChangedEntries(original, FolderSnapshot(source)), std::vector<std::string>());
    StageReports reports;
    LibLocker::DcpVerifier verifier;
    verifier.SetStatusFunction(reports.Function());
    EXPECT_NO_THROW(verifier.Verify(source, 0));
    if (independentCheck)
        EXPECT_EQ(DcpCheckErrors(source), std::vector<std::string>());
}

void InPlaceRepairFixture::ExpectNoOriginalLost()
{
    for (const auto& entry : original) {
        if (entry.first.back() != '/') {
            // Folder entries are skipped. A file counts as kept when its bytes sit at its path
            // either in the package or in the aside folder.
            EXPECT_TRUE(ReadFileBytes(source + "/" + entry.first) == entry.second ||
                        ReadFileBytes(aside + "/" + entry.first) == entry.second)
                << entry.first << " is lost";
        }
    }
}

} // namespace Orvane::Test
