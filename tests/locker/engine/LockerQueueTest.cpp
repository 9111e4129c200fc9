// The job model, the queue operations and the saved state of the engine, on real package folders and a
// stand-in sign-in; no stage runs here.
#include "support/LockerFixture.h"
#include "support/LogCapture.h"
#include "support/EncrypterFixture.h"
#include "support/TestPackages.h"

#include <LibLocker/EvpCrypto.h>
#include <LibLocker/Locker.h>

#include <CppUtils/OrvaneException.h>

#include <log4cplus/loglevel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::LogCapture;
using Orvane::Test::Report;

namespace {

// The exact text that every call needing a sign-in raises. The tests compare it whole through
// what(), so a change to the engine's wording must be made here as well.
const char* const NOT_SIGNED_IN = "You are not signed in to Orvane Account. Please sign-in to continue.";

// Adds only the path escaping that the exact-text checks of SaveState need. Engines, package
// folders, jobs, the progress capture and temp come from LockerFixture, as they are used below.
class LockerQueueTest : public LockerFixture {
protected:
    // Puts a backslash before each '/', the way the saved state writes paths. For example,
    // "/tmp/a" becomes "\/tmp\/a". Quotes, backslashes and other characters pass through
    // unchanged, so expected text built with it holds only for paths that contain none of them.
    static std::string Escaped(const std::string& path)
    {
        std::string text;
        for (char c : path) {
            if (c == '/')
                text += '\\';
            text += c;
        }
        return text;
    }
};

// Gathers the task paths in the order of job.tasks, so that a test can compare one whole ordered
// list rather than a set. A job with no tasks gives an empty vector.
std::vector<std::string> TaskPaths(const Locker::Job& job)
{
    std::vector<std::string> paths;
    for (const auto& task : job.tasks)
        paths.push_back(task.path);
    return paths;
}

} // namespace

// Two default-built jobs are compared so that the id is shown to be drawn for each object, not
// shared. The test expects flags to start at 1, with empty paths, no upload id and no tasks.
TEST(LockerJobTest, NewJobAsksForVerificationUnderAFreshId)
{
    const Locker::Job first;
    const Locker::Job second;
    EXPECT_EQ(first.flags, 1u);
    EXPECT_TRUE(first.sourcePath.empty() && first.destinationPath.empty() && first.uploadId.empty());
    EXPECT_TRUE(first.tasks.empty());
    EXPECT_NE(first.id, Uuid::NIL);
    EXPECT_NE(first.id, second.id);
}

// An engine built with an empty token is signed out. Start and GetDralikUserInfo throw the sign-in
// message, while GetEncryptedToken and GetJobStatus answer "" and None without throwing. No
// progress report is sent by any of these calls.
TEST_F(LockerQueueTest, SignedOutEngineRefusesToStartAndIsIdle)
{
    Locker locker("");
    locker.SetProgressFunction(progress.Function());
    try {
        locker.Start("Company");
        FAIL() << "started while signed out";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_STREQ(error.what(), NOT_SIGNED_IN);
    }
    std::string email, company;
    try {
        locker.GetDralikUserInfo(email, company);
        FAIL() << "user information while signed out";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_STREQ(error.what(), NOT_SIGNED_IN);
    }
    EXPECT_EQ(locker.GetEncryptedToken(), "");
    // No job runs: None rather than an exception.
    EXPECT_EQ(locker.GetJobStatus(), Locker::None);
    EXPECT_TRUE(progress.Reports().empty());
}

TEST_F(LockerQueueTest, StoredTokenSignsInWithTheKeyItWasStoredWith)
{
    const std::string key = "0123456789abcdef-installation";
    const std::string iv = "fedcba9876543210-installation";
    std::string defaultToken;
    std::string ownToken;
    {
        // The fixture's engine is signed in, and its token is encrypted under the default key.
        // Reading the user information proves that the token works.
        auto locker = MakeLocker();
        defaultToken = locker->GetEncryptedToken();
        ASSERT_FALSE(defaultToken.empty());
        std::string email, company;
        locker->GetDralikUserInfo(email, company);
        EXPECT_FALSE(email.empty());
        // The same refresh token under the installation's own key.
        Orvane::LibLocker::EvpCrypto defaultCipher;
        Orvane::LibLocker::EvpCrypto ownCipher(key, iv);
        // The default cipher decrypts the token and the installation's cipher encrypts it again.
        // This gives the same refresh token in a second form, which must differ from the first.
        ownToken = ownCipher.GetEncryptedValue(defaultCipher.GetDecryptedValue(defaultToken));
        ASSERT_FALSE(ownToken.empty());
        EXPECT_NE(ownToken, defaultToken);
    }
    struct Case {
        std::string token;
        bool ownKey;
        bool signedIn;
    };
    // There are four starts. The default token with the default key signs in. The re-encrypted
    // token with its own key signs in. The re-encrypted token with the default key fails, and so
    // does a string that neither cipher made. Each failure must log "Invalid Refresh Token"
    // exactly once and leave no token.
    for (const Case& c : {Case{defaultToken, false, true}, Case{ownToken, true, true}, Case{ownToken, false, false},
                          Case{"bm90IGEgdG9rZW4=", false, false}}) {
        // The capture is made before the engine, because the warning is logged while the engine is
        // being constructed.
        LogCapture log("Locker");
        auto locker = c.ownKey ? std::make_unique<Locker>(c.token, key, iv) : std::make_unique<Locker>(c.token);
        const auto warnings = log.Messages(log4cplus::WARN_LOG_LEVEL);
        EXPECT_EQ(std::count(warnings.begin(), warnings.end(), "Invalid Refresh Token"), c.signedIn ? 0 : 1);
        EXPECT_EQ(locker->GetEncryptedToken().empty(), !c.signedIn);
        if (c.ownKey && c.signedIn) {
            // With its own key, the engine gives back the token under that same key, not under the
            // default one.
            EXPECT_EQ(locker->GetEncryptedToken(), ownToken);
        }
    }
}

TEST_F(LockerQueueTest, AddJobListsTheFilesInTaskOrder)
{
    auto locker = MakeLocker();
    const std::string smpte = Package("smpte");
    // The Interop package is built by support code into temp, not taken from Package.
    const std::string interop = temp / "interop";
    Orvane::Test::MakeInteropSubtitlePackage(interop);
    locker->AddJob(MakeJob(smpte, 1));
    locker->AddJob(MakeJob(interop, 1));
    const auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 2u);

    // ASSETMAP and PKL as on disk; CPL and track files as the PKL declares them.
    EXPECT_EQ(TaskPaths(jobs[0]),
              (std::vector<std::string>{"ASSETMAP.xml", "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml",
                                        "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml", "video.mxf", "audio.mxf"}));
    // Each task is sized from the file on disk at add time, and nothing is counted as done yet.
    for (const auto& task : jobs[0].tasks) {
        EXPECT_EQ(task.totalBytes, fs::file_size(smpte + "/" + task.path)) << task.path;
        EXPECT_EQ(task.doneBytes, 0u);
    }
    // The Interop subtitle's font and image travel with it and get no task of their own.
    const auto interopPaths = TaskPaths(jobs[1]);
    EXPECT_EQ(interopPaths.front(), "ASSETMAP");
    const std::string subtitleDir = "sub/5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d/";
    EXPECT_NE(std::find(interopPaths.begin(), interopPaths.end(), subtitleDir + "subtitle.xml"), interopPaths.end());
    EXPECT_EQ(std::find(interopPaths.begin(), interopPaths.end(), subtitleDir + "font.ttf"), interopPaths.end());
    EXPECT_EQ(std::find(interopPaths.begin(), interopPaths.end(), subtitleDir + "image.png"), interopPaths.end());
    // The Interop package has six tasks in all, since the font and the image add none.
    EXPECT_EQ(interopPaths.size(), 6u);

    // Task ids must be unique across both jobs. insert().second is false on a repeat, which fails
    // the check.
    std::set<Uuid> taskIds;
    for (const auto& job : jobs)
        for (const auto& task : job.tasks)
            EXPECT_TRUE(taskIds.insert(task.id).second);
}

TEST_F(LockerQueueTest, AssetThatNoPklListsIsSizedFromTheDisk)
{
    auto locker = MakeLocker();
    const std::string folder = Package("unlisted");
    // An extra file in the ASSETMAP that no PKL describes.
    {
        // "twelve bytes" is 12 characters, which is the 12 that the task's totalBytes must show.
        std::ofstream(folder + "/notes.txt") << "twelve bytes";
        std::ifstream in(folder + "/ASSETMAP.xml");
        std::string text((std::istreambuf_iterator<char>(in)), {});
        const std::string entry = "<Asset><Id>urn:uuid:0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d</Id><ChunkList><Chunk>"
                                  "<Path>notes.txt</Path></Chunk></ChunkList></Asset>";
        // The new entry goes just before </AssetList>, so it becomes the last asset of the map.
        text.insert(text.find("</AssetList>"), entry);
        std::ofstream(folder + "/ASSETMAP.xml", std::ios::trunc) << text;
    }
    locker->AddJob(MakeJob(folder, 1));
    const auto job = locker->GetJobs().front();
    const auto notes = std::find_if(job.tasks.begin(), job.tasks.end(), [](const auto& t) { return t.path == "notes.txt"; });
    ASSERT_NE(notes, job.tasks.end());
    EXPECT_EQ(notes->totalBytes, 12u);

    // Without the file the listing fails clearly and queues nothing.
    fs::remove(folder + "/notes.txt");
    // Once the file is gone, AddJob throws. The message names the file and the SourceFolderName
    // info names the folder, and the queue keeps only the job added earlier.
    try {
        locker->AddJob(MakeJob(folder, 1));
        FAIL() << "queued a package with a missing file";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_NE(std::string(error.what()).find("notes.txt"), std::string::npos) << error.what();
        EXPECT_EQ(error.GetInfo("SourceFolderName"), folder);
    }
    EXPECT_EQ(locker->GetJobs().size(), 1u);
}

TEST_F(LockerQueueTest, AddJobOfAFolderWithoutAssetmapFailsAndQueuesNothing)
{
    auto locker = MakeLocker();
    const std::string folder = temp / "empty";
    fs::create_directories(folder);
    // The capture must exist before AddJob, which logs exactly one error: "Failed to add DCP from
    // <folder>. " followed by the exception's message.
    LogCapture log("Locker");
    try {
        locker->AddJob(MakeJob(folder, 1));
        FAIL() << "queued a folder without ASSETMAP";
    } catch (const Orvane::CppUtils::OrvaneException& error) {
        EXPECT_STREQ(error.what(), "Neither ASSETMAP nor ASSETMAP.xml file found");
        EXPECT_EQ(error.GetInfo("SourceFolderName"), folder);
    }
    EXPECT_TRUE(locker->GetJobs().empty());
    const auto errors = log.Messages(log4cplus::ERROR_LOG_LEVEL);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Failed to add DCP from " + folder + ". Neither ASSETMAP nor ASSETMAP.xml file found");
}

TEST_F(LockerQueueTest, PauseResumeAndRemoveOfWaitingJobs)
{
    auto locker = MakeLocker();
    const auto first = MakeJob(Package("first"), 0x11);
    const auto second = MakeJob(Package("second"), 0x11);
    locker->AddJob(first);
    locker->AddJob(second);

    // The test expects pause to turn flags 0x11 into 0x51, with the 0x40 bit added. Removal leaves
    // 0x100, and the removed job keeps its row in GetJobs.
    locker->Pause(second.id);
    locker->RemoveJob(first.id);
    auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].flags, 0x100u);
    EXPECT_EQ(jobs[1].flags, 0x51u);
    // The paused job keeps IsUploadJobPending true, because its upload has not run.
    EXPECT_TRUE(locker->IsUploadJobPending()); // a paused job still waits for its upload

    // Each call sends exactly one report, Paused then Cancelled in call order. Neither report has
    // a task id or any byte counts.
    const auto reports = progress.Reports();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, Locker::Paused);
    EXPECT_EQ(reports[0].text, "Paused");
    EXPECT_EQ(reports[0].jobId, second.id);
    EXPECT_EQ(reports[1].status, Locker::Cancelled);
    EXPECT_EQ(reports[1].text, "Cancelled");
    for (const auto& report : reports) {
        EXPECT_EQ(report.taskId, Uuid::NIL);
        EXPECT_EQ(report.doneBytes, 0);
        EXPECT_EQ(report.totalBytes, 0);
        EXPECT_EQ(report.progress, 0);
    }

    // An unknown id is refused in two forms. Pause and RemoveJob throw NotFoundException with the
    // id in the message. Resume throws a plain runtime_error saying "job not found", so each catch
    // must name its own type.
    const Uuid unknown = Uuid::Generate();
    try {
        locker->Pause(unknown);
        FAIL();
    } catch (const Orvane::CppUtils::NotFoundException& error) {
        EXPECT_EQ(std::string(error.what()), "Job identifier " + unknown.ToString() + " not found in Locker");
    }
    EXPECT_THROW(locker->RemoveJob(unknown), Orvane::CppUtils::NotFoundException);
    try {
        locker->Resume(unknown);
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "job not found");
    }

    // Resuming moves the job to the front and runs the queue: it uploads and completes; the cancelled job
    // never runs.
    locker->Resume(second.id);
    // WaitForStatus returns false if QueueFinished never comes. After that, the resumed job is
    // first, with flags 0x22, and the removed job has no report beyond its Cancelled.
    ASSERT_TRUE(progress.WaitForStatus(Locker::QueueFinished));
    jobs = locker->GetJobs();
    EXPECT_EQ(jobs[0].id, second.id);
    EXPECT_EQ(jobs[0].flags, 0x22u);
    EXPECT_EQ(jobs[1].flags, 0x100u);
    EXPECT_TRUE(ReportsOf(first.id).size() == 1);
    EXPECT_FALSE(locker->IsUploadJobPending());
}

TEST_F(LockerQueueTest, SaveStateWritesTheQueueInItsExactForm)
{
    auto locker = MakeLocker();
    // An empty queue saves as an empty string, not as an empty object.
    EXPECT_EQ(locker->SaveState(), "");
    // Flags are written in decimal: 0x15 is saved as "21" and 0x16 as "22". The job with flags
    // 0x80 is left out of the saved text altogether.
    auto plain = MakeJob(Package("plain"), 0x15);
    auto uploading = MakeJob(Package("uploading"), 0x16, temp / "out/uploading");
    uploading.uploadId = "upload-7.x_Y";
    auto failed = MakeJob(Package("failed"), 0x80);
    locker->AddJob(plain);
    locker->AddJob(failed);
    locker->AddJob(uploading);

    // An in-place encryption carries the random token that the markers of its replacement will name; an
    // encryption into a destination, the nearest folder of the destination's path that existed when it was added.
    const std::string saved = locker->SaveState();
    std::smatch token;
    // The token is random, so it is captured by its form (32 lowercase hex digits) and spliced
    // into the expected text. Only the plain job carries one.
    ASSERT_TRUE(std::regex_search(saved, token, std::regex("\"replaceToken\": \"([0-9a-f]{32})\"")));
    // Four spaces of indent per level, ending with a newline. The destination job has no
    // replaceToken. Instead, its encryption block names temp as the existing folder, and its state
    // block holds the upload id.
    const std::string expected = "{\n"
                                 "    \"jobs\": [\n"
                                 "        {\n"
                                 "            \"id\": \"" + plain.id.ToString() + "\",\n"
                                 "            \"sourcePath\": \"" + Escaped(plain.sourcePath) + "\",\n"
                                 "            \"flags\": \"21\",\n"
                                 "            \"replaceToken\": \"" + token[1].str() + "\"\n"
                                 "        },\n"
                                 "        {\n"
                                 "            \"id\": \"" + uploading.id.ToString() + "\",\n"
                                 "            \"sourcePath\": \"" + Escaped(uploading.sourcePath) + "\",\n"
                                 "            \"flags\": \"22\",\n"
                                 "            \"encryption\": {\n"
                                 "                \"destinationPath\": \"" + Escaped(uploading.destinationPath) + "\",\n"
                                 "                \"existingFolder\": \"" + Escaped(temp.Path()) + "\"\n"
                                 "            },\n"
                                 "            \"state\": {\n"
                                 "                \"uploadId\": \"upload-7.x_Y\"\n"
                                 "            }\n"
                                 "        }\n"
                                 "    ]\n"
                                 "}\n";
    EXPECT_EQ(saved, expected);
}

TEST_F(LockerQueueTest, LoadStateRestoresEachJobOnItsOwn)
{
    auto first = MakeJob(Package("first"), 0x55);
    auto missing = MakeJob(temp / "missing", 0x11);
    auto last = MakeJob(Package("last"), 0x11, temp / "destination");
    last.uploadId = "abc";
    // The flags text is inserted raw, so each caller picks a quoted string or a bare number. Paths
    // are inserted without escaping.
    const auto entry = [](const Locker::Job& job, const std::string& flags, const std::string& extra = "") {
        return "{\"id\": \"" + job.id.ToString() + "\", \"sourcePath\": \"" + job.sourcePath + "\", \"flags\": " + flags +
               extra + "}";
    };
    const Uuid duplicateId = first.id;
    auto badBits = MakeJob(Package("badbits"), 0x11);
    auto noDestination = MakeJob(Package("nodestination"), 0x14);
    auto inPlace = MakeJob(Package("inplace"), 0x14);
    // There are eight entries. The first has "85" (0x55). The next has bare 17 (0x11) for an
    // absent folder. Then come a malformed id, a second use of first's id, and "4113" (0x1011).
    // After those are "20" (0x14) with an empty encryption block, a padded " 20 ", and "17" with a
    // destination and an upload id.
    const std::string state =
        "{\"jobs\": [" + entry(first, "\"85\"") + ", " + entry(missing, "17") + ", " +
        "{\"id\": \"not-an-id\", \"sourcePath\": \"/x\", \"flags\": \"1\"}, " +
        "{\"id\": \"" + duplicateId.ToString() + "\", \"sourcePath\": \"" + first.sourcePath + "\", \"flags\": \"1\"}, " +
        entry(badBits, "\"4113\"") + ", " + entry(noDestination, "\"20\"", ", \"encryption\": {}") + ", " +
        entry(inPlace, "\" 20 \"") + ", " +
        entry(last, "\"17\"", ", \"encryption\": {\"destinationPath\": \"" + last.destinationPath +
                                  "\"}, \"state\": {\"uploadId\": \"abc\"}") +
        "]}";

    LogCapture log("Locker");
    auto locker = MakeLocker();
    // Failures of single entries do not throw. Only the three loadable jobs are queued.
    locker->LoadState(state);

    // The loadable jobs come back whole and in order, the bare-number and padded flags included.
    const auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[0].id, first.id);
    EXPECT_EQ(jobs[0].flags, 0x55u);
    EXPECT_EQ(jobs[1].id, inPlace.id);
    EXPECT_EQ(jobs[1].flags, 0x14u);
    EXPECT_EQ(jobs[1].destinationPath, "");
    EXPECT_EQ(jobs[2].id, last.id);
    EXPECT_EQ(jobs[2].destinationPath, last.destinationPath);
    EXPECT_EQ(jobs[2].uploadId, "abc");
    // A saved state without "announced" loads as announced.
    EXPECT_TRUE(jobs[2].uploadAnnounced);
    EXPECT_FALSE(jobs[2].tasks.empty());

    // Every other entry is reported and logged: the missing folder, a malformed id, a duplicate id, unknown
    // flag bits and an encryption without a destination (never turned into an in-place encryption).
    std::vector<Report> failures;
    for (const auto& report : progress.Reports())
        if (report.status == Locker::Failed)
            failures.push_back(report);
    // The five Failed reports come in entry order. The malformed id and the duplicate carry the
    // nil job id.
    ASSERT_EQ(failures.size(), 5u);
    EXPECT_EQ(failures[0].jobId, missing.id);
    EXPECT_NE(failures[0].text.find("\"missing\""), std::string::npos) << failures[0].text;
    EXPECT_EQ(failures[1].jobId, Uuid::NIL);
    EXPECT_EQ(failures[2].jobId, Uuid::NIL); // the queued job of that id keeps its row
    EXPECT_EQ(failures[3].jobId, badBits.id);
    EXPECT_EQ(failures[4].jobId, noDestination.id);
    // This is at least five, because other errors may also be logged.
    EXPECT_GE(log.Messages(log4cplus::ERROR_LOG_LEVEL).size(), 5u);

    // ... and kept in the saved text, so that nothing is lost; a later start loads the missing job once its
    // folder is back.
    const std::string saved = locker->SaveState();
    for (const auto& id : {missing.id, badBits.id, noDestination.id})
        EXPECT_NE(saved.find(id.ToString()), std::string::npos) << id.ToString();
    EXPECT_NE(saved.find("not-an-id"), std::string::npos);
    // The refused duplicate is not kept: its queued job is saved once, so nothing runs that job again once it
    // has finished.
    std::size_t firstEntries = 0;
    // The search restarts one past each match, counting every occurrence of first's id in the
    // text.
    for (auto at = saved.find(first.id.ToString()); at != std::string::npos; at = saved.find(first.id.ToString(), at + 1))
        ++firstEntries;
    EXPECT_EQ(firstEntries, 1u);
    // The missing folder is filled with a plain package. A new engine then queues the three
    // earlier jobs plus this one, four in all.
    Orvane::Test::CopyTree(Orvane::Test::SharedPath("fixtures/dcp/smpte-plain"), missing.sourcePath);
    progress.Clear();
    auto restarted = MakeLocker();
    restarted->LoadState(saved);
    const auto restored = restarted->GetJobs();
    EXPECT_TRUE(std::any_of(restored.begin(), restored.end(), [&](const auto& job) { return job.id == missing.id; }));
    EXPECT_EQ(restored.size(), 4u);

    // Whole-text failures still propagate.
    EXPECT_THROW(locker->LoadState(""), std::runtime_error);
    EXPECT_THROW(locker->LoadState("{\"queue\": []}"), std::runtime_error);
    locker->LoadState("{\"jobs\": []}");
}

// A saved job whose folder is gone is not queued but kept in the saved text; RemoveJob takes it out of the
// text for good (reported Cancelled), and the other jobs stay as they were.
TEST_F(LockerQueueTest, SavedJobThatCannotBeLoadedIsRemovedByItsId)
{
    const auto kept = MakeJob(Package("kept"), 0x11);
    // This job has flags 0x15 and a destination, so its saved entry differs from that of the kept
    // job.
    const auto missing = MakeJob(Package("missing"), 0x15, temp / "out");
    std::string saved;
    {
        auto first = MakeLocker();
        first->AddJob(kept);
        first->AddJob(missing);
        saved = first->SaveState();
    }
    // The folder is deleted after saving, so the next load fails for this one entry.
    fs::remove_all(missing.sourcePath);

    auto locker = MakeLocker();
    locker->LoadState(saved);
    ASSERT_EQ(locker->GetJobs().size(), 1u);
    // The entry is not in GetJobs, but it is still in the saved text.
    ASSERT_NE(locker->SaveState().find(missing.id.ToString()), std::string::npos);

    progress.Clear();
    // Removal by id works on an entry that only the saved text holds. It sends one Cancelled
    // report with that id, drops the entry from later saves, and leaves the kept job's flags as
    // they were.
    ASSERT_NO_THROW(locker->RemoveJob(missing.id));
    const auto reports = progress.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].status, Locker::Cancelled);
    EXPECT_EQ(reports[0].text, "Cancelled");
    EXPECT_EQ(reports[0].jobId, missing.id);
    saved = locker->SaveState();
    EXPECT_EQ(saved.find(missing.id.ToString()), std::string::npos) << saved;
    EXPECT_NE(saved.find(kept.id.ToString()), std::string::npos) << saved;
    const auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].flags, 0x11u);

    // Gone: a second removal is refused like that of any unknown id.
    try {
        locker->RemoveJob(missing.id);
        FAIL() << "removed twice";
    } catch (const Orvane::CppUtils::NotFoundException& error) {
        EXPECT_EQ(std::string(error.what()), "Job identifier " + missing.id.ToString() + " not found in Locker");
    }
}

TEST_F(LockerQueueTest, SaveAndLoadRoundTrip)
{
    // The folder name holds quotes and a non-ASCII letter, so the round trip covers string
    // escaping as well as paths.
    auto paused = MakeJob(Package("dir with \"quotes\" and é"), 0x55);
    auto uploading = MakeJob(Package("uploading"), 0x16, temp / "out");
    uploading.uploadId = "u-1";
    // An upload the web service has not yet been told of keeps that mark.
    auto unannounced = MakeJob(Package("upload-two"), 0x10);
    unannounced.uploadId = "u-2";
    unannounced.uploadAnnounced = false;
    std::string saved;
    {
        auto locker = MakeLocker();
        locker->AddJob(paused);
        locker->AddJob(uploading);
        locker->AddJob(unannounced);
        saved = locker->SaveState();
    }
    // The exact indentation is checked: "announced": "false" follows the upload id inside the
    // state block.
    EXPECT_NE(saved.find("\"state\": {\n                \"uploadId\": \"u-2\",\n                \"announced\": \"false\"\n"),
              std::string::npos)
        << saved;
    // find equals rfind, so "announced" appears once. Jobs that are announced never write it.
    EXPECT_EQ(saved.find("\"announced\""), saved.rfind("\"announced\"")) << saved;
    auto locker = MakeLocker();
    locker->LoadState(saved);
    const auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& original = i == 0 ? paused : i == 1 ? uploading : unannounced;
        EXPECT_EQ(jobs[i].id, original.id);
        EXPECT_EQ(jobs[i].sourcePath, original.sourcePath);
        EXPECT_EQ(jobs[i].flags, original.flags);
        EXPECT_EQ(jobs[i].destinationPath, original.destinationPath);
        EXPECT_EQ(jobs[i].uploadId, original.uploadId);
        EXPECT_EQ(jobs[i].uploadAnnounced, original.uploadAnnounced);
    }
    // Saving the loaded state gives byte-for-byte the same text, so a load followed by a save
    // loses nothing.
    EXPECT_EQ(locker->SaveState(), saved);
}

TEST_F(LockerQueueTest, SamePackageQueuedTwiceReportsToEachJobsOwnTasks)
{
    auto locker = MakeLocker();
    const std::string folder = Package("package");
    const auto first = MakeJob(folder, 0x01);
    const auto second = MakeJob(folder, 0x01);
    locker->AddJob(first);
    locker->AddJob(second);
    // RunQueue takes both jobs from 0x01 to 0x02.
    RunQueue(*locker);
    const auto jobs = locker->GetJobs();
    ASSERT_EQ(jobs.size(), 2u);
    for (const auto& job : jobs) {
        EXPECT_EQ(job.flags, 0x02u);
        std::set<Uuid> own;
        for (const auto& task : job.tasks)
            own.insert(task.id);
        std::size_t fileReports = 0;
        for (const auto& report : ReportsOf(job.id)) {
            // Stage reports and job-level reports with a nil task id are skipped. Every other
            // report must name a task of its own job, and each job needs at least one.
            if (Orvane::Test::IsStageReport(report) || report.taskId == Uuid::NIL)
                continue;
            ++fileReports;
            EXPECT_EQ(own.count(report.taskId), 1u);
        }
        EXPECT_GT(fileReports, 0u);
    }
}
