// The encryption stage when things go wrong: service failures and faulty replies, a company certificate it
// must not use, stop requests, paths that would leave a folder, and destinations it must not write. Every
// case ends with the same promise: the temporary folder holding source, destination and their neighbours is
// exactly as it was (a destination's own files included), so nothing was written anywhere.

#include "support/EncrypterFixture.h"
#include "support/TestCertificateChain.h"

#include <LibLocker/DcpEncrypter.h>

#include <LibDcp/SafePath.h>

#include <CppUtils/OrvaneException.h>

#include <ProcessState.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>

#include <sys/resource.h>

namespace fs = std::filesystem;

using Orvane::CppUtils::OrvaneException;
using Orvane::LibLocker::DcpEncrypter;
using namespace Orvane::Test;

namespace {

const char* const SMPTE_PLAIN_CPL_FILE = "cpl_6affb8ee-0020-4dff-a53c-17652f6358ab.xml";
const char* const SMPTE_PLAIN_PKL_FILE = "pkl_d199d58b-5ef8-4d49-b270-07e590ccb280.xml";
const char* const SMPTE_PLAIN_CPL = "6affb8ee-0020-4dff-a53c-17652f6358ab";
const char* const SUBTITLE_FOLDER = "5a6b7c8d-9e0f-4a1b-8c2d-3e4f5a6b7c8d";

// Collects what EncryptFailing caught. thrown marks that anything was caught, message holds
// what(), and details keeps a copy of the OrvaneException so its info entries can be read after
// the catch. At most one of the three flags is set, naming the handler that matched.
struct Failure {
    bool thrown = false;
    std::string message;
    // Built with an empty message so that a Failure can exist before anything is caught; only
    // Capture replaces it.
    OrvaneException details{""};
    bool stopped = false;
    bool invalidParameter = false;
    bool ioError = false;
};

class DcpEncrypterFailureTest : public EncrypterFixture {
protected:
    // Each test gets a fresh copy of the smpte-plain package as "source" and an existing "out"
    // folder as the destination, so every case starts from the same tree.
    void SetUp() override
    {
        EncrypterFixture::SetUp();
        source = CopyFixtureDcp(temp, "smpte-plain", "source");
        destination = temp / "out";
        fs::create_directories(destination);
        // The destination already holds a user file, so the before/after snapshot proves that
        // existing content is neither removed nor changed, and FilesBelow checks can expect
        // exactly this one name.
        WriteFileText(destination + "/notes.txt", "the user's own file");
    }

    // Runs an encryption that must fail and checks that the temporary folder did not change.
    Failure EncryptFailing(const std::string& from, const std::string& to, StageReports* reports = nullptr,
                           const DcpEncrypter::Timing& timing = FastSigning(), bool unchanged = true)
    {
        // The snapshot covers the whole temporary folder (source, destination and neighbours) and
        // is taken after any case arrangement, so only the encryption's own effects are compared.
        const auto before = FolderSnapshot(temp.Path());
        Failure failure;
        try {
            Encrypt(from, to, reports, timing);
        } catch (const DcpEncrypter::EncryptionStoppedException& e) {
            failure = Capture(e);
            failure.stopped = true;
        } catch (const Orvane::CppUtils::InvalidParameterException& e) {
            failure = Capture(e);
            failure.invalidParameter = true;
        } catch (const Orvane::CppUtils::IoErrorException& e) {
            failure = Capture(e);
            failure.ioError = true;
        } catch (const OrvaneException& e) {
            failure = Capture(e);
        } catch (const std::exception& e) {
            failure.thrown = true;
            failure.message = e.what();
        }
        // When the call succeeds, the test is marked failed but goes on, and the returned Failure
        // has thrown false and an empty message.
        EXPECT_TRUE(failure.thrown) << "the encryption succeeded";
        // Callers pass false when a report callback alters the folder on purpose (permissions,
        // removal), since the snapshot could then never match.
        if (unchanged) {
            EXPECT_EQ(before, FolderSnapshot(temp.Path())) << failure.message;
        }
        return failure;
    }

    // Copies the caught exception into a fresh Failure; the caller then sets the flag for the type
    // it matched.
    static Failure Capture(const OrvaneException& e)
    {
        Failure failure;
        failure.thrown = true;
        failure.message = e.what();
        failure.details = e;
        return failure;
    }

    std::string source;
    std::string destination;
};

// Messages are checked by substring because their full text can include paths and other variable
// parts.
bool _Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST_F(DcpEncrypterFailureTest, ServiceFailuresAndFaultyRepliesFailTheStageWithNothingWritten)
{
    // A second certificate chain in its own folder; replies signed with it must be rejected as not
    // signed by the company certificate.
    TempDir otherSigner;
    WriteTestChain(otherSigner.Path(), TestChainOptions());
    StandIn::FaultOptions refusedSigning{"api", "/v1/signer/jobs", 400, "Document refused by the signer", 0};
    // Armed 1000 times, unlike the single refusals, so that repeated attempts against this path
    // keep failing.
    StandIn::FaultOptions failedSigning{"api", "/v1/signer/jobs/", 500, "Signing job failed", 0};
    StandIn::FaultOptions refusedKdm{"api", "/v1/dkdms", 400, "KDM refused", 0};
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        const char* infoKey;
        std::string infoValue;
    } cases[] = {
        {"no company certificate", [&] { standIn->SetCertificateGenerated(false); },
         "Unable to continue DCP Encryption - failed to obtain certificate", "", ""},
        {"refused signing job", [&] { standIn->Fault("server_error", 1, refusedSigning); },
         "Signing failed Document refused by the signer", "CplFileName", SMPTE_PLAIN_CPL_FILE},
        {"failed signing job", [&] { standIn->Fault("server_error", 1000, failedSigning); },
         "Signing failed Signing job failed", "CplFileName", SMPTE_PLAIN_CPL_FILE},
        {"refused KDM", [&] { standIn->Fault("server_error", 1, refusedKdm); },
         std::string("Failed to upload KDM for ") + SMPTE_PLAIN_CPL_FILE + " CPL: KDM refused", "", ""},
        {"empty signed CPL", [&] { standIn->SetSigningReply("empty", 1, "CPL"); },
         "Signing failed Orvane Vantel returned an empty signed CPL", "CplFileName", SMPTE_PLAIN_CPL_FILE},
        {"foreign signed PKL", [&] { standIn->SetSigningReply("foreign", 1, "PKL"); },
         "Signing failed Orvane Vantel returned the signed document", "PklFileName", SMPTE_PLAIN_PKL_FILE},
        {"unsigned CPL", [&] { standIn->SetSigningReply("unsigned", 1, "CPL"); },
         "Signing failed Orvane Vantel returned a CPL without signature", "CplFileName", SMPTE_PLAIN_CPL_FILE},
        {"CPL signed by another certificate",
         [&] { standIn->SetSigningReply("other-signer", 1, "CPL", otherSigner.Path()); },
         "Signing failed Orvane Vantel returned a CPL that is not signed with the company certificate", "CplFileName",
         SMPTE_PLAIN_CPL_FILE},
        {"empty signed KDM", [&] { standIn->SetSigningReply("empty", 1, "KDM"); },
         "Signing failed Orvane Vantel returned an empty signed KDM", "SourceFolderName", "source"},
        {"KDM signed by another certificate",
         [&] { standIn->SetSigningReply("other-signer", 1, "KDM", otherSigner.Path()); },
         "Signing failed Orvane Vantel returned a KDM that is not signed with the company certificate",
         "SourceFolderName", "source"},
    };
    // Each case resets the service, arranges one fault, runs a failing encryption and checks the
    // message, and also one info entry when the case names a key.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing faults and turning certificate generation back on undoes the previous case,
        // including the first case, which switches generation off.
        standIn->ClearFaults();
        standIn->SetCertificateGenerated(true);
        c.arrange();
        const Failure failure = EncryptFailing(source, destination);
        EXPECT_TRUE(_Contains(failure.message, c.message)) << failure.message;
        // Only the first character is tested, so an infoKey of "" skips the GetInfo check.
        if (*c.infoKey) {
            EXPECT_EQ(c.infoValue, failure.details.GetInfo(c.infoKey));
        }
    }
}

TEST_F(DcpEncrypterFailureTest, ExpiredAccessTokenIsRenewedDuringSigning)
{
    // A single 401 on the job submission path; the stage is expected to recover and finish.
    standIn->Fault("unauthorized", 1, StandIn::FaultOptions{"api", "/v1/signer/jobs", 0, "", 0});
    ASSERT_NO_THROW(Encrypt(source, destination));
    bool refused = false;
    bool acceptedAfterwards = false;
    // refused latches at the first 401. acceptedAfterwards is recomputed at each job POST, so it
    // ends true only if the last such POST returned 202 after a refusal. For statuses 401 then 202
    // both are true; for 202 then 401, acceptedAfterwards ends false.
    for (const auto& request : standIn->ReceivedRequests()) {
        if (request.method == "POST" && request.path == "/v1/signer/jobs") {
            refused = refused || request.status == 401;
            acceptedAfterwards = refused && request.status == 202;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_TRUE(acceptedAfterwards);
    // The asset map in the destination shows that the whole stage completed after the renewal.
    EXPECT_TRUE(fs::exists(destination + "/ASSETMAP.xml"));
}

TEST_F(DcpEncrypterFailureTest, CompanyCertificateThatCannotReceiveKdmsIsRefusedBeforeSigning)
{
    struct Case {
        const char* name;
        TestChainOptions options;
        const char* message;
    } cases[] = {
        {"expired", TestChainOptions{-30, -1, false, false}, "Recipient certificate expired on "},
        {"not yet valid", TestChainOptions{2, 365, false, false}, "Recipient certificate is not valid before "},
        {"foreign root", TestChainOptions{-1, 365, true, false}, "Recipient certificate chain does not verify to its root"},
    };
    // Each case writes its own chain and restarts the service with it, so the cases do not share a
    // certificate.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir certs;
        WriteTestChain(certs.Path(), c.options);
        StartStandIn(certs.Path());
        const Failure failure = EncryptFailing(source, destination);
        EXPECT_TRUE(failure.invalidParameter);
        EXPECT_TRUE(_Contains(failure.message, c.message)) << failure.message;
        // No signing request and no KDM reaching the service shows that the certificate was
        // refused before any signing began.
        EXPECT_TRUE(standIn->ReceivedSigningRequests().empty());
        EXPECT_TRUE(standIn->ReceivedKdms().empty());
    }
}

TEST_F(DcpEncrypterFailureTest, SigningWaitEndsOnStopOrAfterItsLimit)
{
    // So many pending polls that signing never completes on its own; the first run ends by a stop
    // and the second by the wait limit.
    standIn->SetSigningPendingPolls(100000);
    DcpEncrypter::Timing timing = FastSigning();
    // A 2 s poll pause checked every 50 ms lets a stop end the wait within one slice instead of
    // after the whole pause.
    timing.signingPoll = std::chrono::milliseconds(2000);
    timing.stopCheckInterval = std::chrono::milliseconds(50);

    // A stop asked for during the wait is seen within the wait's short slices, not after the whole pause.
    StageReports reports;
    int busyReports = 0;
    // busyReports grows only on reports with progress -1, because && short-circuits; the fifth
    // such report asks to stop.
    reports.stopWhen = [&](const StageReports::Report& r) { return r.progress == -1 && ++busyReports == 5; };
    const auto start = std::chrono::steady_clock::now();
    const Failure stopped = EncryptFailing(source, destination, &reports, timing);
    EXPECT_TRUE(stopped.stopped) << stopped.message;
    EXPECT_EQ("DCP Encryption stopped", stopped.message);
    // Five full 2 s pauses plus the work fit well under 20 s only if stops are honoured inside the
    // slices.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(5, busyReports); // nothing was reported after the stop

    // The second run polls every 50 ms with a 500 ms limit, which appears in the message formatted
    // as "0.50 seconds".
    timing.signingPoll = std::chrono::milliseconds(50);
    timing.signingWaitLimit = std::chrono::milliseconds(500);
    const Failure limited = EncryptFailing(source, destination, nullptr, timing);
    EXPECT_TRUE(_Contains(limited.message, "Signing failed Orvane Vantel has not signed CPL ")) << limited.message;
    EXPECT_TRUE(_Contains(limited.message, " within 0.50 seconds")) << limited.message;
    EXPECT_EQ(SMPTE_PLAIN_CPL_FILE, limited.details.GetInfo("CplFileName"));
}

TEST_F(DcpEncrypterFailureTest, StopDuringThePauseBeforeAskingTheServiceAgainEndsTheStage)
{
    // The web service keeps failing; the pause before each new attempt is long, its busy reports frequent.
    standIn->Fault("server_error", 100, StandIn::FaultOptions{"api", "/v1/signer/jobs", 503, "Signer busy", 0});
    DcpEncrypter::Timing timing = FastSigning();
    // With a two-minute pause, the 60 s bound below can hold only if the pause is cut into
    // stop-check slices.
    timing.signingPoll = std::chrono::minutes(2);
    timing.stopCheckInterval = std::chrono::milliseconds(50);
    StageReports reports;
    // Stops once the service has answered the first attempt, that is during the pause after it.
    reports.stopWhen = [&](const StageReports::Report& r) {
        // The predicate turns true at the first busy report after the service has received one job
        // POST, placing the stop inside the pause that follows it.
        return r.progress == -1 && !standIn->ReceivedRequests("POST", "/v1/signer/jobs").empty();
    };
    const auto start = std::chrono::steady_clock::now();
    const Failure failure = EncryptFailing(source, destination, &reports, timing);
    EXPECT_TRUE(failure.stopped) << failure.message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // Exactly one POST shows that no new attempt was made once the stop was seen.
    EXPECT_EQ(1u, standIn->ReceivedRequests("POST", "/v1/signer/jobs").size());
}

TEST_F(DcpEncrypterFailureTest, StopRequestEndsTheStageWhereverItComes)
{
    const std::string interop = CopyFixtureDcp(temp, "interop-signed", "interop");
    // The interop package gets an added subtitle, whose asset id the third case's predicate
    // matches.
    const InteropSubtitleIds subtitle = AddInteropSubtitle(interop, SUBTITLE_FOLDER);
    struct Case {
        const char* name;
        std::string source;
        std::function<bool(const StageReports::Report&)> stopWhen;
    } cases[] = {
        {"during a re-wrap", source, [](const StageReports::Report& r) { return r.progress > 10 && r.progress < 50; }},
        {"while a new file is hashed", source,
         [](const StageReports::Report& r) { return r.progress > 50 && r.progress < 100; }},
        {"while a subtitle is copied", interop,
         [&subtitle](const StageReports::Report& r) { return r.assetId == subtitle.subtitle; }},
        {"when a PKL's signing starts", source,
         [](const StageReports::Report& r) { return r.done == 3 && r.progress == -1; }},
    };
    // Each case stops at a different point; a fresh StageReports records all reports so the
    // stopping point can be checked.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageReports reports;
        reports.stopWhen = c.stopWhen;
        const Failure failure = EncryptFailing(c.source, destination, &reports);
        EXPECT_TRUE(failure.stopped) << failure.message;
        ASSERT_FALSE(reports.reports.empty());
        // The report that asked to stop is the last one: the stage ended right there.
        EXPECT_TRUE(c.stopWhen(reports.reports.back()));
        EXPECT_EQ(1, std::count_if(reports.reports.begin(), reports.reports.end(), c.stopWhen));
    }
}

// A re-wrapped file is hashed while the next one is re-wrapped. A stop, or a failure of that hash, ends the
// stage as it did when the hash came first: the stop report is the last report, the failure is that file's,
// and no thread is left behind.
TEST_F(DcpEncrypterFailureTest, StopOrHashFailureWhileTheNextFileIsRewrappedEndsTheStageAsBefore)
{
    // The picture track is lengthened to 240 frames so that its hashing overlaps the re-wrap of
    // the next file.
    LengthenPictureTrack(source + "/video.mxf", 240);
    auto isVideo = [this](const StageReports::Report& r) {
        // lastIds maps each source id to its new id; reports carry the new id, so the picture
        // asset is recognised by the new id of the source id given here.
        return r.assetId == lastIds.at(Orvane::CppUtils::Uuid("5407b210-4441-4e97-8b16-8bdc7c12da54")).ToString();
    };
    // The thread count before the run is compared after each part, proving that no worker thread
    // remains.
    const std::size_t threads = ThreadCount();
    {
        SCOPED_TRACE("a stop while the picture file is hashed");
        StageReports reports;
        // Progress strictly between 50 and 100 for the picture asset puts the stop inside its
        // hashing.
        reports.stopWhen = [&](const StageReports::Report& r) { return isVideo(r) && r.progress > 50 && r.progress < 100; };
        const Failure failure = EncryptFailing(source, destination, &reports);
        EXPECT_TRUE(failure.stopped) << failure.message;
        ASSERT_FALSE(reports.reports.empty());
        EXPECT_TRUE(reports.stopWhen(reports.reports.back()));
        EXPECT_EQ(1, std::count_if(reports.reports.begin(), reports.reports.end(), reports.stopWhen));
        EXPECT_EQ(threads, ThreadCount());
    }
    {
        SCOPED_TRACE("the finished picture file cannot be read");
        FileModesBind modes;
        StageReports reports;
        // At the last frame the file is still being written: it becomes write-only for everyone after.
        reports.onReport = [&](const StageReports::Report& r) {
            // Acts only at the picture asset's report with progress exactly 50.
            if (!isVideo(r) || r.progress != 50) {
                return;
            }
            for (const auto& entry : fs::recursive_directory_iterator(destination)) {
                // Only files inside subfolders are changed; files directly in the destination,
                // such as the user file, keep their modes.
                if (entry.is_regular_file() && entry.path().parent_path() != destination) {
                    // Owner write alone leaves the file unreadable, so hashing the finished
                    // picture file fails.
                    fs::permissions(entry.path(), fs::perms::owner_write);
                }
            }
        };
        const Failure failure = EncryptFailing(source, destination, &reports);
        EXPECT_FALSE(failure.stopped);
        // find returning 0 means the message starts with this text, including the destination
        // path.
        EXPECT_EQ(0u, failure.message.find("Failed to wrap video.mxf of source: Invalid file " + destination + "/"))
            << failure.message;
        // "/video.mxf" has 10 characters, so an rfind result of size minus 10 means the message
        // ends with it.
        EXPECT_EQ(failure.message.size() - 10, failure.message.rfind("/video.mxf")) << failure.message;
        EXPECT_EQ(threads, ThreadCount());
    }
}

TEST_F(DcpEncrypterFailureTest, PathsLeavingTheirFolderFailTheStage)
{
    const std::string interop = CopyFixtureDcp(temp, "interop-signed", "interop");
    AddInteropSubtitle(interop, SUBTITLE_FOLDER);
    // Real files are placed outside the package so that each escaping path resolves to something
    // that exists.
    fs::create_directories(temp / "elsewhere");
    fs::copy_file(source + "/video.mxf", temp / "elsewhere/video.mxf");
    fs::copy_file(interop + "/" + SUBTITLE_FOLDER + "/font.ttf", temp / "font.ttf");
    struct Case {
        const char* name;
        std::string package;
        std::function<void(const std::string&)> arrange;
        const char* message;
    } cases[] = {
        {"ASSETMAP path with ..", source, [&](const std::string& dcp) {
             EditFile(dcp + "/ASSETMAP.xml", "<Path>video.mxf</Path>", "<Path>../elsewhere/video.mxf</Path>");
         }, "Refused path"},
        {"absolute ASSETMAP path", source, [&](const std::string& dcp) {
             EditFile(dcp + "/ASSETMAP.xml", "<Path>video.mxf</Path>", "<Path>" + (temp / "elsewhere/video.mxf") + "</Path>");
         }, "Refused path"},
        {"track file linked outside", source, [&](const std::string& dcp) {
             fs::remove(dcp + "/video.mxf");
             fs::create_symlink(temp / "elsewhere/video.mxf", dcp + "/video.mxf");
         }, "Refused path"},
        {"subtitle font with ..", interop, [&](const std::string& dcp) {
             // From case/SUBTITLE_FOLDER, "../../font.ttf" resolves to the font copied directly
             // into the temporary folder.
             EditFile(dcp + "/" + SUBTITLE_FOLDER + "/subtitle.xml", "URI=\"font.ttf\"", "URI=\"../../font.ttf\"");
         }, "Refused path"},
        {"destination folder linked outside", interop, [&](const std::string&) {
             // The destination's subtitle folder becomes a link to a folder outside, so writing
             // the subtitle there would leave the destination.
             fs::create_symlink(temp / "elsewhere", destination + "/" + SUBTITLE_FOLDER);
         }, "Refused path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh copy at temp/case; the copy and any link in the destination are
        // removed afterwards so the next case starts clean.
        const std::string copy = temp / "case";
        CopyTree(c.package, copy);
        c.arrange(copy);
        const Failure failure = EncryptFailing(copy, destination);
        EXPECT_TRUE(_Contains(failure.message, c.message)) << failure.message;
        fs::remove_all(copy);
        fs::remove(destination + "/" + SUBTITLE_FOLDER);
    }
}

TEST_F(DcpEncrypterFailureTest, DestinationThatOverlapsTheSourceIsRefusedBeforeAnyWork)
{
    fs::create_directories(temp / "holder");
    // A link to the source, so the fourth case names the source by another path.
    fs::create_symlink(source, temp / "alias");
    struct Case {
        const char* name;
        std::string from;
        std::string to;
    } cases[] = {
        {"the source itself", source, source},
        {"inside the source", source, source + "/encrypted"},
        {"containing the source", temp / "holder/source", temp / "holder"},
        {"the source under another name", source, temp / "alias"},
    };
    // The holder copy is made before source/encrypted is created, so it lacks that folder; the
    // folder must exist for the "inside the source" case.
    CopyTree(source, temp / "holder/source");
    fs::create_directories(source + "/encrypted");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Failure failure = EncryptFailing(c.from, c.to);
        EXPECT_TRUE(failure.invalidParameter) << failure.message;
        EXPECT_TRUE(_Contains(failure.message, "must not be the DCP folder")) << failure.message;
    }
    // None of the four cases may reach signing.
    EXPECT_TRUE(standIn->ReceivedSigningRequests().empty());
}

TEST_F(DcpEncrypterFailureTest, DestinationThatCannotBeWrittenFailsWithNothingWritten)
{
    // Read and execute only, so nothing can be created in the destination.
    fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_exec);
    {
        FileModesBind modes;
        const Failure failure = EncryptFailing(source, destination);
        EXPECT_TRUE(failure.ioError) << failure.message;
        EXPECT_TRUE(_Contains(failure.message, "Unable to write into " + destination)) << failure.message;
    }
    // Full owner rights are restored so the temporary folder can be removed afterwards.
    fs::permissions(destination, fs::perms::owner_all);
}

TEST_F(DcpEncrypterFailureTest, DocumentThatCannotBeWrittenFailsTheStage)
{
    // Both faults strike when the first CPL's signing starts, after the track files were written.
    struct Case {
        const char* name;
        std::function<void()> strike;
        std::function<void()> heal;
        const char* message;
    } cases[] = {
        {"folder that refuses new files", [&] {
             for (const auto& entry : fs::directory_iterator(destination)) {
                 // rfind with position 0 tests whether the name begins with the given prefix; only
                 // such entries lose write permission.
                 if (entry.path().filename().string().rfind(".vantel-", 0) == 0) {
                     fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_exec);
                 }
             }
         }, [] {}, "Unable to open "},
        {"file that cannot grow", [] {
             // The file size limit would otherwise raise SIGXFSZ and end the process; ignored, the
             // write fails with an error that the stage must report.
             std::signal(SIGXFSZ, SIG_IGN);
             // A 100-byte soft limit makes the next larger document write fail while the hard
             // limit stays unlimited.
             const rlimit limit{100, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &limit);
         }, [] {
             // Lifting the limit again keeps later cases and tests unaffected.
             const rlimit limit{RLIM_INFINITY, RLIM_INFINITY};
             setrlimit(RLIMIT_FSIZE, &limit);
         }, "Unable to write "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageReports reports;
        bool struck = false;
        reports.onReport = [&](const StageReports::Report& r) {
            // struck makes the fault strike only once, at the first busy report after two items
            // are done.
            if (!struck && r.progress == -1 && r.done == 2) {
                struck = true;
                c.strike();
            }
        };
        Failure failure;
        {
            FileModesBind modes;
            failure = EncryptFailing(source, destination, &reports, FastSigning(), false);
        }
        // Healing happens before the checks, so a failed expectation does not leave the limit in
        // place.
        c.heal();
        EXPECT_TRUE(struck);
        EXPECT_TRUE(failure.ioError) << failure.message;
        EXPECT_TRUE(_Contains(failure.message, c.message)) << failure.message;
        // Only the user file is left, so the stage removed everything it had written before the
        // fault.
        EXPECT_EQ(std::vector<std::string>{"notes.txt"}, FilesBelow(destination));
    }
}

TEST_F(DcpEncrypterFailureTest, DestinationRemovedDuringTheStageIsReported)
{
    StageReports reports;
    reports.onReport = [&](const StageReports::Report& r) {
        // The destination is removed at the first busy report; the exists check keeps later
        // reports from acting again.
        if (r.progress == -1 && fs::exists(destination)) {
            fs::remove_all(destination);
        }
    };
    const Failure failure = EncryptFailing(source, destination, &reports, FastSigning(), false);
    // The exact message names the source folder and the removed destination path.
    EXPECT_EQ("Unable to save source to " + destination + ". The path no longer exists.", failure.message);
    EXPECT_FALSE(fs::exists(destination));
}

// A CPL that no longer matches its packing list is refused as it is read, before it is parsed: nothing is
// written, reported or sent for signing, whether the change keeps the document valid or not.
TEST_F(DcpEncrypterFailureTest, CplThatNoLongerMatchesItsPackingListIsRefusedBeforeAnythingIsSigned)
{
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    };
    const std::vector<Case> cases = {
        {"title", "<ContentTitleText>A Test DCP", "<ContentTitleText>A Changed DCP"},
        {"duration", "<Duration>24</Duration>", "<Duration>12</Duration>"},
        {"not a CPL", "<CompositionPlaylist", "<Changed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own fresh copy, named "edited", which is removed at the end of the
        // case.
        const std::string package = CopyFixtureDcp(temp, "smpte-plain", "edited");
        // The new ids come from the package as it was, as the engine takes them when the job is added.
        auto ids = NewIdsFor(package);
        EditFile(package + "/" + SMPTE_PLAIN_CPL_FILE, c.from, c.to);
        // The count is taken per case so that earlier requests do not affect the comparison.
        const std::size_t signingRequests = standIn->ReceivedSigningRequests().size();
        const auto before = FolderSnapshot(temp.Path());
        StageReports reports;
        try {
            DcpEncrypter encrypter;
            encrypter.SetStatusFunction(reports.Function());
            encrypter.SetTiming(FastSigning());
            // The encrypter is called directly so that the specific SourceIntegrityException type
            // and its info entries can be checked.
            encrypter.Encrypt(package, destination, *client, ids);
            ADD_FAILURE() << "the encryption succeeded";
        } catch (const DcpEncrypter::SourceIntegrityException& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("Integrity verification failed for \"") + SMPTE_PLAIN_CPL_FILE + "\" in DCP \"edited\"");
            EXPECT_EQ(e.GetInfo("AssetFileName"), SMPTE_PLAIN_CPL_FILE);
            EXPECT_EQ(e.GetInfo("SourceFolderName"), "edited");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "failed otherwise: " << e.what();
        }
        EXPECT_TRUE(before == FolderSnapshot(temp.Path())) << "something was written";
        // An empty report list shows that the refusal came before any progress was reported.
        EXPECT_TRUE(reports.reports.empty());
        EXPECT_EQ(standIn->ReceivedSigningRequests().size(), signingRequests);
        fs::remove_all(package);
    }
}

TEST_F(DcpEncrypterFailureTest, PackageThatCannotBeEncryptedFailsBeforeOrWhileWrapping)
{
    // An already encrypted package; its track files cannot be re-wrapped, so wrapping fails with
    // the package folder named.
    const std::string encrypted = CopyFixtureDcp(temp, "smpte-encrypted", "encrypted");
    // Already encrypted track files cannot be re-wrapped without their key.
    Failure failure = EncryptFailing(encrypted, destination);
    EXPECT_TRUE(_Contains(failure.message, "Failed to wrap ")) << failure.message;
    EXPECT_TRUE(_Contains(failure.message, " of encrypted: ")) << failure.message;

    // An id without a new id in the map ends the call before anything is written.
    const auto before = FolderSnapshot(temp.Path());
    auto ids = NewIdsFor(source);
    // Removing the CPL's entry leaves an asset without a new id, which must end the call.
    ids.erase(Orvane::CppUtils::Uuid(SMPTE_PLAIN_CPL));
    DcpEncrypter encrypter;
    StageReports reports;
    encrypter.SetStatusFunction(reports.Function());
    try {
        encrypter.Encrypt(source, destination, *client, ids);
        ADD_FAILURE() << "the encryption succeeded";
    } catch (const OrvaneException& e) {
        // The message names the source folder path, not the asset's file.
        EXPECT_EQ("New asset id not specified for asset at " + source, std::string(e.what()));
    }
    EXPECT_EQ(before, FolderSnapshot(temp.Path()));
    // No report shows that the missing id was found before any work started.
    EXPECT_TRUE(reports.reports.empty());
}

} // namespace
