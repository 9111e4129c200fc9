// Failed stages and unavailable services seen through the engine: the job's reports and flags, what is left
// on disk, and the jobs after it.
#include "support/EncrypterFixture.h"
#include "support/LockerFixture.h"
#include "support/LogCapture.h"
#include "support/StoreUploadCheck.h"
#include "support/TestPackages.h"

#include <LibLocker/Locker.h>

#include <LibDcp/Dcp.h>

#include <CplTexts.h>

#include <Mxf/TrackFileReader.h>
#include <Mxf/Writer.h>

#include <CppUtils/StringUtils.h>

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;
namespace CplTexts = Orvane::Test::CplTexts;

namespace {

class LockerFailureTest : public LockerFixture {
protected:
    // Keeps every report of the job whose status is Failed, in the order ReportsOf gives them. The
    // tests expect exactly one per failed job, so a size of 0 or 2 shows a missing or doubled
    // failure report.
    std::vector<Report> Failures(const Uuid& jobId) const
    {
        std::vector<Report> failures;
        for (const auto& report : ReportsOf(jobId))
            if (report.status == Locker::Failed)
                failures.push_back(report);
        return failures;
    }

    // The stage report of a failed stage: one per task, progress -2.
    std::size_t FailedStageReports(const Uuid& jobId, Locker::JobStatus status) const
    {
        // The status and all three of progress, doneBytes and totalBytes must match, so the
        // stage's ordinary progress reports are not counted. Callers compare the result with the
        // job's task count.
        std::size_t count = 0;
        for (const auto& report : ReportsOf(jobId))
            if (report.status == status && report.progress == -2 && report.doneBytes == -2 && report.totalBytes == -2)
                ++count;
        return count;
    }
};

// Reads the byte at offset 100 and writes it back XORed with a nonzero mask, so the byte always
// differs and the file keeps its size. Opening with in|out changes the file in place and does not
// create a missing file.
void _ChangeByte(const std::string& path)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(100);
    char c = 0;
    file.get(c);
    // The put position is set again because get has moved the stream past the byte it read.
    file.seekp(100);
    file.put(static_cast<char>(c ^ 0x5a));
}

// Flips the lowest bit of the byte at the offset, keeping the size. It then closes the stream and
// asserts it is still good, so a seek past the end or a failed write stops with the path.
// ASSERT_TRUE in this void helper returns only from the helper, not from the calling test.
void _FlipByte(const std::string& path, std::uint64_t offset)
{
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset));
    char c = 0;
    file.get(c);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(static_cast<char>(c ^ 0x01));
    file.close();
    ASSERT_TRUE(file) << path;
}

// The web service refuses every request below the path.
void _Refuse(Orvane::Test::StandIn& standIn, const std::string& pathPrefix, const std::string& message)
{
    // The options limit the refusal to the api service and to request paths that begin with
    // pathPrefix. Each refused request gets status 400 with the given message.
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "api";
    options.pathPrefix = pathPrefix;
    options.status = 400;
    options.message = message;
    // The count passed here is how many requests get the fault, as the page test shows with 1
    // against 100000. A count of 1000 keeps the refusal coming across the engine's repeated
    // requests, not only the first.
    standIn.Fault("server_error", 1000, options);
}

} // namespace

// Six packages are damaged after their jobs were added, so each was queued while still whole, and
// each must fail at verification. A seventh, undamaged job queued after them must still run, so
// one failed job does not stop the queue.
TEST_F(LockerFailureTest, BadPackagesFailTheirJobAndTheQueueGoesOn)
{
    // name is both the package folder and the DCP name in the messages. message is the exact
    // report text or, when it ends in ": ", only its start. errorLogged says whether one ERROR log
    // line is expected.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> damage;
        std::string message; // %s: the package folder's name
        bool errorLogged;
        std::string pathEnd = ""; // after the folder's path in the job
    };
    // The "longer" case passes the folder with a trailing slash, and the DCP name in its message
    // must still come out as "longer".
    const std::vector<Case> cases = {
        {"missing", [](const std::string& d) { fs::remove(d + "/video.mxf"); },
         "Asset \"video.mxf\" missing in DCP \"missing\"", true},
        {"longer", [](const std::string& d) { std::ofstream(d + "/audio.mxf", std::ios::app) << 'x'; },
         "Asset size mismatch for \"audio.mxf\" in DCP \"longer\"", false, "/"},
        {"changed", [](const std::string& d) { _ChangeByte(d + "/video.mxf"); },
         "Integrity verification failed for \"video.mxf\" in DCP \"changed\"", false},
        {"nopkl", [](const std::string& d) { fs::remove(d + "/pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml"); },
         "DCP Verification failed for DCP \"nopkl\": ", true},
        {"standard",
         [](const std::string& d) {
             // The asset map is reloaded, marked Interop and saved under the Interop name
             // ASSETMAP, then ASSETMAP.xml is removed. Only the relabelled map is found, while the
             // assets stay SMPTE.
             Orvane::LibDcp::AssetMap assetMap;
             assetMap.Load(d + "/ASSETMAP.xml");
             assetMap.standard = Orvane::LibDcp::DcpStandard::Interop;
             assetMap.Save(d + "/ASSETMAP");
             fs::remove(d + "/ASSETMAP.xml");
         },
         "DCP standard mismatch between Assetmap and Asset \"d199d58b-5ef8-4d49-b270-07e590ccb280\" in DCP \"standard\"",
         false},
        // A job that encrypts must be able to sign the CPL again.
        {"signature",
         [](const std::string& d) {
             // The CPL gets the signature declarations on its root and a signature at the end of
             // its asset list. The expected failure is the verification message about that
             // signature, not an integrity one.
             const std::string cpl = d + "/cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
             const std::string listedHash = Orvane::Test::OpensslSha1Base64(cpl);
             const std::string text =
                 CplTexts::WithRootDeclarations(Orvane::Test::ReadFileText(cpl), CplTexts::DSIG_DECLARATIONS);
             Orvane::Test::WriteFileText(cpl, CplTexts::WithAtEndOfAssetList(text, 0, CplTexts::FixtureSignature()));
             Orvane::Test::ListFileAsItIs(cpl, listedHash);
         },
         "DCP Verification failed for DCP \"signature\": CPL cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml carries a "
         "signature inside its asset list: it cannot be signed again so that players verify it",
         true},
    };
    // Each job is added before its package is damaged, so AddJob sees an intact package and the
    // damage is found only when the queue runs. Each destination is its own out/<name> folder,
    // which must never be created.
    auto locker = MakeLocker();
    std::vector<Locker::Job> jobs;
    for (const auto& c : cases) {
        const std::string folder = Package(c.name);
        jobs.push_back(MakeJob(folder + c.pathEnd, 0x15, temp / (std::string("out/") + c.name)));
        locker->AddJob(jobs.back());
        c.damage(folder);
    }
    // Queued last and with no destination; its final flags show the queue went on past every
    // failed job.
    const auto good = MakeJob(Package("good"), 0x01);
    locker->AddJob(good);
    // The capture starts after the jobs are added, so the counts below cover the run's messages.
    Orvane::Test::LogCapture log("Locker");
    RunQueue(*locker);

    // The checks pair queued[i] with cases[i] and the good job with queued.back(), so they rely on
    // GetJobs keeping the order of AddJob.
    const auto queued = locker->GetJobs();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const auto failures = Failures(jobs[i].id);
        // ASSERT rather than EXPECT, so failures[0] is only read when it exists.
        ASSERT_EQ(failures.size(), 1u);
        // A message ending in ": " goes on with the cause.
        if (cases[i].message.size() > 2 && cases[i].message.compare(cases[i].message.size() - 2, 2, ": ") == 0) {
            EXPECT_EQ(failures[0].text.rfind(cases[i].message, 0), 0u) << failures[0].text;
            EXPECT_GT(failures[0].text.size(), cases[i].message.size()) << "no cause";
        } else {
            EXPECT_EQ(failures[0].text, cases[i].message);
        }
        // A verification failure belongs to the whole job, so its report carries no task.
        EXPECT_EQ(failures[0].taskId, Uuid::NIL);
        // Every task of the job gets one -2 stage report, even when only one file is at fault.
        EXPECT_EQ(FailedStageReports(jobs[i].id, Locker::Verifying), queued[i].tasks.size());
        EXPECT_EQ(queued[i].flags, 0x80u);
        // Nothing was encrypted or uploaded.
        EXPECT_FALSE(fs::exists(jobs[i].destinationPath));
        // Messages are matched by their "Verifying DCP ... failed: " start. The count must be
        // exactly 1 or 0 per package, so a doubled line or one logged where none is expected
        // fails.
        const auto errors = log.Messages(log4cplus::ERROR_LOG_LEVEL);
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&](const std::string& m) {
                                    return m.rfind("Verifying DCP \"" + std::string(cases[i].name) + "\" failed: ", 0) == 0;
                                }),
                  cases[i].errorLogged ? 1 : 0);
    }
    // The good job ends with a flags value different from the failed jobs' value.
    EXPECT_EQ(queued.back().flags, 0x02u);
    // Failed jobs are not saved.
    EXPECT_EQ(locker->SaveState(), "");
}

// The encryption stage fails in three ways: a refused signing request, a refused KDM request with
// a destination that already holds a user's file, and a destination inside the package. Each must
// leave the source untouched and remove only what the stage created.
TEST_F(LockerFailureTest, EncryptionFailuresRemoveOnlyWhatTheStageMade)
{
    struct Case {
        const char* name;
        std::function<void(Orvane::Test::StandIn&)> arm;
        bool destinationExists;
        bool destinationInside;
        const char* cause; // part of the report's cause
    };
    const std::vector<Case> cases = {
        {"refusedsigning", [](Orvane::Test::StandIn& s) { _Refuse(s, "/v1/signer/jobs", "Signing refused"); }, false,
         false, "Signing refused"},
        {"refusedkdm", [](Orvane::Test::StandIn& s) { _Refuse(s, "/v1/dkdms", "KDM refused"); }, true, false,
         "KDM refused"},
        {"inside", [](Orvane::Test::StandIn&) {}, false, true, "must not be the DCP folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults and reports are reset each round, so a refusal armed for one case cannot reach
        // the next.
        standIn.ClearFaults();
        progress.Clear();
        const std::string source = Package(c.name);
        // For "inside", the destination is a subfolder of the package, which the expected cause
        // "must not be the DCP folder" rejects.
        const std::string destination = c.destinationInside ? source + "/encrypted" : temp / (std::string("out-") + c.name);
        // An existing destination with the user's file must survive the failure with that file
        // intact.
        if (c.destinationExists) {
            fs::create_directories(destination);
            std::ofstream(destination + "/keep.txt") << "the user's";
        }
        const auto before = Orvane::Test::FolderSnapshot(source);
        auto locker = MakeLocker();
        const auto job = MakeJob(source, 0x04, destination);
        locker->AddJob(job);
        // Faults are armed after AddJob, so only the run meets them.
        c.arm(standIn);
        RunQueue(*locker);

        const auto failures = Failures(job.id);
        ASSERT_EQ(failures.size(), 1u);
        const std::string first = "DCP encryption failed for DCP \"" + std::string(c.name) + "\": ";
        EXPECT_EQ(failures[0].text.rfind(first, 0), 0u) << failures[0].text;
        // The cause is searched only after the fixed start, so the case's words must appear in the
        // part that explains the failure.
        EXPECT_NE(failures[0].text.find(c.cause, first.size()), std::string::npos) << failures[0].text;
        EXPECT_EQ(FailedStageReports(job.id, Locker::Encrypting), locker->GetJobs().front().tasks.size());
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        EXPECT_EQ(Orvane::Test::FolderSnapshot(source), before);
        // A destination the test made keeps exactly keep.txt with its text. A destination it did
        // not make must not exist at all, not even empty.
        if (c.destinationExists) {
            EXPECT_EQ(Orvane::Test::FolderSnapshot(destination),
                      (std::map<std::string, std::string>{{"keep.txt", "the user's"}}));
        } else {
            EXPECT_FALSE(fs::exists(destination));
        }
    }
}

// A file that no longer matches its packing list when it is encrypted (changed after its verification, or
// before an encryption without one) fails the stage before anything is published, wherever the change
// is: essence the re-wrap copies, padding or the end of the footer it passes over, a subtitle font it copies.
TEST_F(LockerFailureTest, SourceThatNoLongerMatchesItsPackingListFailsTheEncryption)
{
    // When inPlace is set, the job gets an empty destination string.
    struct Case {
        const char* name;
        std::string file;      // relative to the package; empty: the Interop subtitle's font
        std::int64_t offset;   // from the start, or from the end when negative
        bool inPlace;
        bool verifyFirst;      // changed at the Verified report; otherwise before an encryption-only job
    };
    // video.mxf of the fixture: header padding from byte 4487 to 16383, then 25 frames of 585 bytes.
    const std::vector<Case> cases = {
        {"essence", "video.mxf", 20000, false, true},
        {"padding", "video.mxf", 5000, false, true},
        {"footer", "video.mxf", -1, false, true},
        {"font", "", 100, false, true},
        {"inplace", "audio.mxf", 400000, true, true},
        {"unverified", "video.mxf", 20000, true, false},
    };
    // Each round builds a fresh package under temp named after the case, so the rounds' files
    // never overlap.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress.Clear();
        // Dropping the previous callback matters: it captured that round's locals by reference.
        progress.SetAction(nullptr);
        const std::string source = temp / c.name;
        std::string file = c.file;
        // The font's place inside the Interop package is not fixed, so it is found by name and
        // kept relative to the package, which is how the failure text must name it.
        if (file.empty()) {
            Orvane::Test::MakeInteropSubtitlePackage(source);
            for (const auto& entry : fs::recursive_directory_iterator(source))
                if (entry.path().filename() == "font.ttf")
                    file = fs::relative(entry.path(), source).string();
        } else {
            Orvane::Test::CopyTree(Orvane::Test::SharedPath("fixtures/dcp/smpte-plain"), source);
        }
        // An Interop package without font.ttf would leave file empty and the path below would be
        // the package folder.
        ASSERT_FALSE(file.empty());
        const std::string path = source + "/" + file;
        // A negative offset counts from the end: -1 gives file_size - 1, the last byte, which is
        // how "footer" reaches the end of the footer. By the comment above, 5000 falls in the
        // padding (4487 to 16383) and 20000 in the frames, which start at 16384 and end at 31008.
        const std::uint64_t offset =
            c.offset < 0 ? fs::file_size(path) - static_cast<std::uint64_t>(-c.offset) : static_cast<std::uint64_t>(c.offset);
        const std::string destination = c.inPlace ? std::string() : temp / (std::string("out-") + c.name);

        auto locker = MakeLocker();
        const auto job = MakeJob(source, c.verifyFirst ? 0x05 : 0x04, destination);
        locker->AddJob(job);
        std::map<std::string, std::string> changed;
        if (c.verifyFirst) {
            // The bit is flipped inside the progress callback at the first Verified report,
            // between verification and encryption. changed.empty() limits it to one flip, and the
            // snapshot taken right after is what the source must equal at the end.
            progress.SetAction([&](const Report& report) {
                if (report.status == Locker::Verified && changed.empty()) {
                    _FlipByte(path, offset);
                    changed = Orvane::Test::FolderSnapshot(source);
                }
            });
        } else {
            // With no verification, the flip comes before the run, so the encryption is the first
            // stage to read the changed file.
            _FlipByte(path, offset);
            changed = Orvane::Test::FolderSnapshot(source);
        }
        Orvane::Test::LogCapture log("Locker");
        RunQueue(*locker);

        const auto failures = Failures(job.id);
        // An empty snapshot means no Verified report came; otherwise the change went unnoticed and
        // the job encrypted. continue skips the checks that read failures[0], since EXPECT does
        // not end the round.
        EXPECT_EQ(failures.size(), 1u) << (changed.empty() ? "no Verified report" : "encrypted");
        if (failures.size() != 1)
            continue;
        // The report names the package and the changed file, as verification does.
        EXPECT_EQ(failures[0].text, "DCP encryption failed for DCP \"" + std::string(c.name) +
                                        "\": Integrity verification failed for \"" + file + "\" in DCP \"" +
                                        c.name + "\"");
        EXPECT_EQ(FailedStageReports(job.id, Locker::Encrypting), locker->GetJobs().front().tasks.size());
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        // The file is named in the log as verification names it.
        const auto errors = log.Messages(log4cplus::ERROR_LOG_LEVEL);
        const std::string cause = "Encrypting DCP \"" + std::string(c.name) + "\" failed: Integrity verification failed for \"" +
                                  file + "\" in DCP \"" + c.name + "\"";
        // std::count compares whole strings, so the line must match exactly and appear once.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), cause), 1) << ::testing::PrintToString(errors);
        // Nothing published, the source as it was left, and no work folder of the stage anywhere.
        EXPECT_EQ(Orvane::Test::FolderSnapshot(source), changed);
        if (!c.inPlace)
            EXPECT_FALSE(fs::exists(destination));
        // No entry of temp may begin with a dot followed by the case name, the form these checks
        // take for the stage's work folders.
        for (const auto& entry : fs::directory_iterator(temp.Path()))
            EXPECT_EQ(entry.path().filename().string().rfind("." + std::string(c.name), 0), std::string::npos)
                << entry.path();
    }
}

// A CPL edited after its verification (still valid: a title or a reel duration changed) no longer matches its
// packing list when the encryption reads it: the stage fails as for a changed track file, before anything is
// published, and the edited CPL never goes to the web service for signing.
TEST_F(LockerFailureTest, CplEditedAfterVerificationFailsTheEncryptionWithoutSigningIt)
{
    struct Case {
        const char* name;
        bool interop;
        const char* from; // its first occurrence in the CPL is replaced
        const char* to;
        bool inPlace;
    };
    // Each edit keeps the CPL valid, either inserting "Edited " into the title or changing a reel
    // duration from 24 to 12. The in-place case uses the SMPTE package with an empty destination.
    const std::vector<Case> cases = {
        {"smpte-title", false, "<ContentTitleText>", "<ContentTitleText>Edited ", false},
        {"smpte-duration", false, "<Duration>24</Duration>", "<Duration>12</Duration>", false},
        {"interop-title", true, "<ContentTitleText>", "<ContentTitleText>Edited ", false},
        {"interop-duration", true, "<Duration>24</Duration>", "<Duration>12</Duration>", false},
        {"smpte-inplace", false, "<ContentTitleText>", "<ContentTitleText>Edited ", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        progress.Clear();
        progress.SetAction(nullptr);
        const std::string source = temp / c.name;
        if (c.interop)
            Orvane::Test::MakeInteropSubtitlePackage(source);
        else
            Orvane::Test::CopyTree(Orvane::Test::SharedPath("fixtures/dcp/smpte-plain"), source);
        // The CPL's name starts with cpl_ and differs between the two fixtures, so it is looked up
        // in the top folder. If several matched, the last one the iterator yields would be used.
        std::string cplFile;
        for (const auto& entry : fs::directory_iterator(source))
            if (entry.path().filename().string().rfind("cpl_", 0) == 0)
                cplFile = entry.path().filename().string();
        ASSERT_FALSE(cplFile.empty());
        const std::string destination = c.inPlace ? std::string() : temp / (std::string("out-") + c.name);
        // These counts are taken before the run because earlier rounds also add to what the web
        // service has received.
        const std::size_t signingRequests = standIn.ReceivedSigningRequests().size();
        const std::size_t kdms = standIn.ReceivedKdms().size();

        auto locker = MakeLocker();
        const auto job = MakeJob(source, 0x05, destination);
        locker->AddJob(job);
        std::map<std::string, std::string> edited;
        // The edit happens once, at the first Verified report. The snapshot taken after it is what
        // the source must still equal.
        progress.SetAction([&](const Report& report) {
            if (report.status == Locker::Verified && edited.empty()) {
                Orvane::Test::EditFile(source + "/" + cplFile, c.from, c.to);
                edited = Orvane::Test::FolderSnapshot(source);
            }
        });
        RunQueue(*locker);

        const auto failures = Failures(job.id);
        EXPECT_EQ(failures.size(), 1u) << (edited.empty() ? "no Verified report" : "encrypted");
        if (failures.size() == 1) {
            EXPECT_EQ(failures[0].text, "DCP encryption failed for DCP \"" + std::string(c.name) +
                                            "\": Integrity verification failed for \"" + cplFile + "\" in DCP \"" +
                                            c.name + "\"");
        }
        // These checks stay outside the if, so the stage reports and flags are checked even when
        // the failure count was wrong.
        EXPECT_EQ(FailedStageReports(job.id, Locker::Encrypting), locker->GetJobs().front().tasks.size());
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        // Nothing went to the web service: no CPL to sign, no KDM.
        const auto requests = standIn.ReceivedSigningRequests();
        EXPECT_EQ(requests.size(), signingRequests);
        for (const auto& request : requests)
            EXPECT_EQ(request.find(c.to), std::string::npos) << request;
        EXPECT_EQ(standIn.ReceivedKdms().size(), kdms);
        // Nothing published, the source as it was left, and no work folder of the stage anywhere.
        EXPECT_TRUE(Orvane::Test::FolderSnapshot(source) == edited) << "the source changed";
        if (c.inPlace) {
            // In place there is no destination to check, so the package folder itself must hold no
            // hidden entries.
            EXPECT_TRUE(Orvane::Test::HiddenEntries(source).empty());
        } else {
            EXPECT_FALSE(fs::exists(destination));
        }
        for (const auto& entry : fs::directory_iterator(temp.Path()))
            EXPECT_EQ(entry.path().filename().string().rfind("." + std::string(c.name), 0), std::string::npos)
                << entry.path();
    }
}

// Encryption needs free room of one and a half times the package at the destination. With less,
// the job fails before anything is written, and both the report and the log give the figures.
TEST_F(LockerFailureTest, DestinationWithoutRoomForOneAndAHalfTimesThePackageFailsTheJob)
{
    auto locker = MakeLocker();
    const std::string source = Package("roomless");
    const std::string destination = temp / "out/roomless";
    const auto job = MakeJob(source, 0x04, destination);
    locker->AddJob(job);
    // A sound file as large as the free space of the disk (sparse: it takes no room itself).
    fs::resize_file(source + "/audio.mxf", fs::space(temp.Path()).available);
    // Package bytes are summed over the job's tasks after the resize, so the requirement can be
    // recomputed. With audio.mxf alone equal to the free space, 1.5 times the total surely exceeds
    // it.
    std::uint64_t packageBytes = 0;
    const auto queued = locker->GetJobs().front();
    for (const auto& task : queued.tasks)
        packageBytes += fs::file_size(source + "/" + task.path);
    Orvane::Test::LogCapture log("Locker");
    RunQueue(*locker);

    const auto failures = Failures(job.id);
    ASSERT_EQ(failures.size(), 1u);
    // The report says how much room to make and on which volume (as df names it).
    std::string volume;
    // df prints the mount point that holds temp, and tail keeps the last line, dropping the
    // header. The exit status must be 0.
    ASSERT_EQ(Orvane::Test::RunCommand("df --output=target " + Orvane::Test::ShellQuote(temp.Path()) + " | tail -n 1",
                                       &volume),
              0);
    // Trailing spaces and newlines are cut so the mount point can be matched inside the report
    // text.
    volume.erase(volume.find_last_not_of(" \n") + 1);
    const std::string first = "DCP encryption failed for DCP \"roomless\": not enough free space: free ";
    EXPECT_EQ(failures[0].text.rfind(first, 0), 0u) << failures[0].text;
    // The report gives the room in GB and names the volume, while the log line below uses MB and
    // the destination path.
    EXPECT_NE(failures[0].text.find(" GB on " + volume + " (encrypting needs "), std::string::npos) << failures[0].text;
    EXPECT_EQ(FailedStageReports(job.id, Locker::Encrypting), queued.tasks.size());
    EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
    EXPECT_FALSE(fs::exists(temp / "out"));
    // The log keeps the engine's own wording.
    const std::string required = Orvane::CppUtils::StringUtils::FormatString(
        "%0.2f", static_cast<double>(static_cast<float>(static_cast<std::uint64_t>(1.5 * static_cast<double>(packageBytes))) /
                                     static_cast<float>(1 << 20)));
    const auto errors = log.Messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_FALSE(errors.empty());
    const std::string expected = "Encrypting DCP \"roomless\" failed: Space required to save encrypted DCP : " + required +
                                 " MB Space available at " + destination + " : ";
    ASSERT_EQ(errors.front().rfind(expected, 0), 0u) << errors.front();
    // Then the free megabytes with two decimals.
    const std::string available = errors.front().substr(expected.size());
    const std::size_t point = available.find('.');
    EXPECT_TRUE(point != std::string::npos && point > 0 && available.find_first_not_of("0123456789") == point &&
                available.find_first_not_of("0123456789", point + 1) == point + 3 &&
                available.substr(point + 3) == " MB")
        << available;
}

// The causes a user can act on reach the failed job's report: a destination this user may not write to, a
// track file of the package this user may not read, a sign-in the service no longer takes, a picture frame
// larger than a DCP frame may be.
TEST_F(LockerFailureTest, EncryptionFailureReportNamesTheCauseInWordsToActOn)
{
    // prepare runs after AddJob and before the run; during becomes the progress callback for the
    // run.
    struct Case {
        const char* name;
        std::function<void(const std::string& source, const std::string& destination)> prepare;
        std::function<void(const Report&)> during;
        std::string cause; // %s: the destination's parent; {source}: the package folder
    };
    const std::vector<Case> cases = {
        {"locked", [](const std::string&, const std::string& destination) {
             fs::create_directories(fs::path(destination).parent_path());
             fs::permissions(fs::path(destination).parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
         }, nullptr, "%s/locked cannot be written (permission denied): choose a folder this user may write to"},
        {"unreadable", [](const std::string& source, const std::string&) {
             // perms::none takes every permission off the track file after the job was added from
             // a readable package.
             fs::permissions(source + "/video.mxf", fs::perms::none);
         }, nullptr, "permission denied for {source}/video.mxf: give this user access to the DCP's files"},
        {"signedout", nullptr, [this](const Report& report) {
             // Once encryption reports progress 0, the api service answers unauthorized. Apart
             // from the service name, the options are left empty or zero.
             if (report.status == Locker::Encrypting && report.progress == 0)
                 standIn.Fault("unauthorized", 1000, {"api", "", 0, "", 0});
         }, "the sign-in to Orvane Account has expired or was refused: sign in again, then add the DCP again"},
        {"bigframes", [](const std::string& source, const std::string&) {
             // The picture's frames grow beyond what a DCP frame may hold.
             const std::string path = source + "/video.mxf";
             // A new track file is written beside the original with the original's metadata and a
             // single 6 << 20 byte frame (6 MiB), then renamed over it. The inner block ends the
             // writer before the rename.
             Orvane::Mxf::WriterInfo info;
             info.companyName = "Tests";
             info.productName = "LockerFailureTest";
             info.productVersion = "1.0";
             info.assetUuid = Orvane::Mxf::Uid::Random();
             info.labelSet = Orvane::Mxf::LabelSet::Smpte;
             {
                 Orvane::Mxf::TrackFileWriter writer(path + ".big", Orvane::Mxf::EssenceKind::Jpeg2000,
                                                     Orvane::Mxf::TrackFileReader(path).Metadata(), info);
                 writer.WriteFrame(Orvane::Mxf::Bytes(6 << 20, 0x5a));
                 writer.Finalize();
             }
             fs::rename(path + ".big", path);
         }, nullptr, "a frame of \"video.mxf\" is larger than a DCP frame may be: export the DCP again within the DCI "
                     "bit-rate limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.Clear();
        const std::string source = Package(c.name);
        const std::string parent = temp / (std::string("out-") + c.name);
        const std::string destination = parent + "/" + c.name;
        auto locker = MakeLocker();
        const auto job = MakeJob(source, 0x04, destination);
        locker->AddJob(job);
        // prepare runs after AddJob, so the job was added from an intact, reachable package.
        if (c.prepare)
            c.prepare(source, destination);
        if (c.during)
            progress.SetAction(c.during);
        {
            // Folder modes bind this (root) thread and the worker it starts.
            Orvane::Test::FileModesBind modes;
            RunQueue(*locker);
        }
        // The callback is dropped for the next round, and owner permissions are added back to the
        // parent so temp can be cleaned. The error code keeps this from throwing where the parent
        // does not exist.
        progress.SetAction(nullptr);
        std::error_code ignored;
        fs::permissions(parent, fs::perms::owner_all, fs::perm_options::add, ignored);

        const auto failures = Failures(job.id);
        ASSERT_EQ(failures.size(), 1u);
        // FormatString puts the parent in place of %s, then the first "{source}", which is 8
        // characters, is replaced by the package folder. A cause with neither stays as written.
        std::string cause = Orvane::CppUtils::StringUtils::FormatString(c.cause.c_str(), parent.c_str());
        if (const std::size_t at = cause.find("{source}"); at != std::string::npos)
            cause.replace(at, 8, source);
        EXPECT_EQ(failures[0].text, "DCP encryption failed for DCP \"" + std::string(c.name) + "\": " + cause);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        // A failed encryption leaves no destination behind, whatever the cause.
        EXPECT_FALSE(fs::exists(destination));
    }
    // The last round's fault is cleared so it is not left armed after the test.
    standIn.ClearFaults();
}

// Checks made at the start of a run, for the company certificate and for UDP, end it with a single
// report that belongs to no job. The queued job's flags stay as they were.
TEST_F(LockerFailureTest, ServiceChecksEndTheRunAndLeaveTheJobsAlone)
{
    // The same job is added to both lockers, so both parts start from identical flags.
    const auto job = MakeJob(Package("package"), 0x11);
    {
        auto locker = MakeLocker();
        locker->AddJob(job);
        standIn.SetCertificateGenerated(false);
        RunQueue(*locker);
        const auto reports = progress.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, Locker::ServiceError);
        EXPECT_EQ(reports[0].text, "Certificate not available for company");
        EXPECT_EQ(reports[0].jobId, Uuid::NIL);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x11u);
        // The certificate is restored inside the block, so the second part meets only the UDP
        // block.
        standIn.SetCertificateGenerated(true);
    }
    {
        progress.Clear();
        auto locker = MakeLocker(false);
        locker->AddJob(job);
        standIn.BlockUdt(true);
        RunQueue(*locker);
        const auto reports = progress.Reports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].status, Locker::UdpBlocked);
        EXPECT_EQ(reports[0].text, "Unable to connect to UDP server");
        EXPECT_EQ(reports[0].jobId, Uuid::NIL);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x11u);
        standIn.BlockUdt(false);
        // Once UDP gets through, the next start runs the job.
        progress.Clear();
        // The same locker runs again after the block is lifted, and the job's flags change from
        // 0x11 to 0x22. The UdpBlocked end therefore left the job ready to run.
        RunQueue(*locker);
        EXPECT_EQ(locker->GetJobs().front().flags, 0x22u);
    }
}

// Access tokens expire before the run, and more unauthorized replies are armed in the middle of
// the work; the job must still complete.
TEST_F(LockerFailureTest, RefusedAccessTokenIsRenewedAndTheJobCompletes)
{
    auto locker = MakeLocker();
    const auto job = MakeJob(Package("package"), 0x15, temp / "out/package");
    locker->AddJob(job);
    standIn.ExpireAccessTokens();
    // Refusals in the middle of the work too: the signing, KDM and store requests.
    std::set<int> armed;
    progress.SetAction([&](const Report& report) {
        // insert(...).second is true only the first time a status is seen, so the Verified and
        // Encrypted reports each arm two unauthorized replies once.
        if ((report.status == Locker::Verified || report.status == Locker::Encrypted) && armed.insert(report.status).second)
            standIn.Fault("unauthorized", 2);
    });
    RunQueue(*locker);
    // On a mismatch, the first failure text, if there is one, is printed to show why.
    EXPECT_EQ(locker->GetJobs().front().flags, 0x2au) << (Failures(job.id).empty() ? "" : Failures(job.id)[0].text);
    bool refused = false;
    // At least one request must have been answered 401, so the refusals really happened and were
    // renewed past.
    for (const auto& record : standIn.ReceivedRequests())
        refused = refused || record.status == 401;
    EXPECT_TRUE(refused);
}

// Verification and encryption succeed, then every store request fails. The upload fails, and the
// encrypted package at the destination and the source both stay as they were.
TEST_F(LockerFailureTest, StoreErrorStormFailsTheUploadAndKeepsTheEncryptedPackage)
{
    auto locker = MakeLocker();
    // Fast timing with a two-second retry limit makes the upload give up quickly against a store
    // that keeps answering 503.
    auto timing = Orvane::Test::FastTiming();
    timing.retryLimit = std::chrono::seconds(2);
    locker->SetUploadTiming(timing);
    const std::string source = Package("package");
    const std::string destination = temp / "out/package";
    const auto before = Orvane::Test::FolderSnapshot(source);
    const auto job = MakeJob(source, 0x15, destination);
    locker->AddJob(job);
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "store";
    options.status = 503;
    // Verification and encryption pass; every store request then fails.
    progress.SetAction([&](const Report& report) {
        if (report.status == Locker::Encrypted)
            standIn.Fault("server_error", 100000, options);
    });
    RunQueue(*locker);

    const auto failures = Failures(job.id);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].text.rfind("DCP upload failed for DCP \"package\": ", 0), 0u) << failures[0].text;
    EXPECT_NE(failures[0].text.find("Service temporarily unavailable"), std::string::npos) << failures[0].text;
    // Greater than zero rather than a task count, so the check does not depend on how many uploads
    // had started.
    EXPECT_GT(FailedStageReports(job.id, Locker::Uploading), 0u);
    EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
    EXPECT_EQ(Orvane::Test::FolderSnapshot(source), before);
    // The encrypted package stays where it was written.
    EXPECT_TRUE(fs::exists(destination + "/ASSETMAP.xml"));
}

TEST_F(LockerFailureTest, UploadTheStoreFindsCorruptFailsTheJobAndNamesTheAsset)
{
    auto locker = MakeLocker();
    const std::string source = Package("package");
    // No destination is given, and the upload is the stage the store's corruption is meant to
    // fail.
    const auto job = MakeJob(source, 0x11);
    locker->AddJob(job);
    // The store loses bytes of the first asset that arrives complete.
    standIn.CorruptReceivedAssets(1);
    Orvane::Test::LogCapture log("Locker");
    RunQueue(*locker);

    const auto failures = Failures(job.id);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_GT(FailedStageReports(job.id, Locker::Uploading), 0u);
    // No report of the job may claim Uploaded or Completed once an asset was found corrupt.
    for (const auto& report : ReportsOf(job.id)) {
        EXPECT_NE(report.status, Locker::Uploaded);
        EXPECT_NE(report.status, Locker::Completed);
    }
    EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
    std::string corrupt;
    // The corrupt asset's id is read from the store's own records for the job's upload id. If
    // several were corrupt, the last one listed would be used.
    for (const auto& asset : Orvane::Test::StoredAssets(standIn, locker->GetJobs().front().uploadId))
        if (asset.second.status == "corrupt")
            corrupt = asset.first;
    ASSERT_FALSE(corrupt.empty());
    // The report names the package, the asset and its file.
    const std::string prefix =
        "DCP upload failed for DCP \"package\": The store's integrity check failed for asset " + corrupt + " (\"";
    EXPECT_EQ(failures[0].text.rfind(prefix, 0), 0u) << failures[0].text;
    bool named = false;
    // The log must carry the same wording under "Uploading DCP", checked only by its start.
    for (const auto& message : log.Messages(log4cplus::ERROR_LOG_LEVEL))
        named = named || message.rfind("Uploading DCP \"package\" failed: The store's integrity check failed for asset " +
                                           corrupt + " (\"",
                                       0) == 0;
    EXPECT_TRUE(named);
}

// A page with status 200 in place of the web service's registration of a CPL (a proxy's or portal's) is no
// registration: once, it is asked again and the job completes with the composition registered; when it lasts,
// the job fails naming the request and the page, and is never reported Completed.
TEST_F(LockerFailureTest, PageInPlaceOfTheCplRegistrationIsRetriedAndNeverTakenForIt)
{
    struct Case {
        const char* name;
        int pages;
        bool completes;
    };
    // "one page" gets one bad reply, after which real replies follow; "pages that last" gets
    // 100000, so no request to /v1/compositions gets a real one.
    for (const Case& c : {Case{"one page", 1, true}, Case{"pages that last", 100000, false}}) {
        SCOPED_TRACE(c.name);
        standIn.ClearFaults();
        progress.Clear();
        // Counts of registered compositions and store uploads are taken first, since the earlier
        // round also adds to them.
        const std::size_t registered = standIn.ReceivedCompositions().size();
        const auto uploads = Orvane::Test::StoreUploadIds(standIn);
        auto locker = MakeLocker();
        // The package name carries the page count, which is why the failure text names
        // "package-100000".
        const auto job = MakeJob(Package(std::string("package-") + std::to_string(c.pages)), 0x10);
        locker->AddJob(job);
        Orvane::Test::StandIn::FaultOptions options;
        options.service = "api";
        options.pathPrefix = "/v1/compositions";
        standIn.Fault("bad_reply", c.pages, options);
        RunQueue(*locker);

        const auto reports = ReportsOf(job.id);
        const bool completed = std::any_of(reports.begin(), reports.end(),
                                           [](const Report& report) { return report.status == Locker::Completed; });
        EXPECT_EQ(completed, c.completes);
        // A completed job registers exactly one composition; the bad reply must not have counted
        // as a second or as the only one.
        EXPECT_EQ(standIn.ReceivedCompositions().size() - registered, c.completes ? 1u : 0u);
        if (c.completes) {
            EXPECT_EQ(locker->GetJobs().front().flags, 0x20u);
            // The store must hold the whole package under the job's upload id.
            Orvane::Test::ExpectStoreHoldsPackage(standIn, job.sourcePath, locker->GetJobs().front().uploadId);
            continue;
        }
        EXPECT_EQ(locker->GetJobs().front().flags, 0x80u);
        const auto failures = Failures(job.id);
        ASSERT_EQ(failures.size(), 1u);
        // The text names the request, the reply's status and content type, and the page's own
        // body.
        EXPECT_EQ(failures[0].text, "DCP upload failed for DCP \"package-100000\": failed to upload CPL: unexpected "
                                    "HTTP 200 reply of type text/html: <html><body><h1>502 Bad Gateway</h1></body></html>");
        // Nothing was made at the store for it.
        EXPECT_EQ(Orvane::Test::StoreUploadIds(standIn), uploads);
    }
}

TEST_F(LockerFailureTest, PassingSigningFaultKeepsTheReWrapAndTheJobCompletes)
{
    auto locker = MakeLocker();
    const std::string source = Package("package");
    const std::string destination = temp / "out/package";
    const auto job = MakeJob(source, 0x05, destination);
    locker->AddJob(job);
    Orvane::Test::StandIn::FaultOptions options;
    options.service = "api";
    options.pathPrefix = "/v1/signer/jobs";
    options.status = 503;
    // A count of 1 makes only the first signing request fail with 503, so a later one gets
    // through.
    standIn.Fault("server_error", 1, options);
    RunQueue(*locker);

    // The job completes with no failure report, and the re-wrapped package is found at the
    // destination.
    EXPECT_TRUE(Failures(job.id).empty());
    EXPECT_EQ(locker->GetJobs().front().flags, 0x0Au);
    EXPECT_TRUE(fs::exists(destination + "/ASSETMAP.xml"));
    // front() is the first signing POST, the one that met the 503, so the job got past it.
    EXPECT_EQ(standIn.ReceivedRequests("POST", "/v1/signer/jobs").front().status, 503);
}

TEST_F(LockerFailureTest, ReportsOfFilesTheJobDoesNotListGoWithoutATask)
{
    // The folder holds another package by the time the job runs: its files are none of the job's tasks.
    auto locker = MakeLocker();
    const std::string folder = Package("package");
    const auto job = MakeJob(folder, 0x01);
    locker->AddJob(job);
    // The package is replaced after AddJob, so the job's tasks describe files that are no longer
    // there.
    fs::remove_all(folder);
    Orvane::Test::CopyTree(Orvane::Test::SharedPath("fixtures/dcp/interop-signed"), folder);
    Orvane::Test::LogCapture log("Locker");
    RunQueue(*locker);

    // The job ends with the same flags value as the good job of the first test.
    EXPECT_EQ(locker->GetJobs().front().flags, 0x02u);
    std::size_t assetReports = 0;
    for (const auto& report : ReportsOf(job.id)) {
        // Stage reports and reports of other statuses are skipped, leaving the per-file verifying
        // reports.
        if (Orvane::Test::IsStageReport(report) || report.status != Locker::Verifying)
            continue;
        ++assetReports;
        // These files belong to no task of the job, so their reports carry no task id, and their
        // byte counts must still be consistent.
        EXPECT_EQ(report.taskId, Uuid::NIL);
        EXPECT_LE(report.doneBytes, report.totalBytes);
    }
    EXPECT_GT(assetReports, 0u);
    // Logged once per file, not once per report.
    const auto warnings = log.Messages(log4cplus::WARN_LOG_LEVEL);
    // At least four warnings must be logged, but fewer than the per-file reports counted above.
    EXPECT_GE(warnings.size(), 4u);
    EXPECT_LT(warnings.size(), assetReports);
}
