// Faults of the account service's token renewal, the busiest request of a run (it comes before the company
// certificate, the encryption's signing and every upload), at each moment of a run: a fault that passes leaves
// the job to complete; one that lasts stops the run or fails the job with words that name the account service.
#include "support/LockerFixture.h"

#include <LibLocker/Locker.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

using Orvane::CppUtils::Uuid;
using Orvane::LibLocker::Locker;
using Orvane::Test::LockerFixture;
using Orvane::Test::Report;
using Orvane::Test::StandIn;

namespace {

const char* const TOKEN_PATH = "/oauth/token";

// When the renewal meets the fault: the run's check of the company certificate, the encryption's, the
// uploader's first renewal, or the renewal after a 401 of the store while the upload is set up.
enum class Moment { QueueStart, AfterVerified, AfterEncrypted, DuringUpload };

const char* MomentName(Moment moment)
{
    switch (moment) {
    case Moment::QueueStart:
        return "QueueStart";
    case Moment::AfterVerified:
        return "AfterVerified";
    case Moment::AfterEncrypted:
        return "AfterEncrypted";
    case Moment::DuringUpload:
        return "DuringUpload";
    }
    return "?";
}

// A fault of the stand-in on the token request, its status (0: the fault's default), the status the request is
// then answered with (0: no reply), and how many requests one such failure of the renewal takes: the HTTP
// library sends a request once more by itself when a kept connection dies without a reply, so a dropped
// connection takes two.
struct TokenFault {
    const char* name;
    const char* label;
    int status;
    int answer;
    int requests;
};

const std::vector<TokenFault> FAULTS = {{"server_error", "Status503", 503, 503, 1},
                                        {"server_error", "Status429", 429, 429, 1},
                                        {"bad_reply", "HtmlPage", 0, 200, 1},
                                        {"drop", "Drop", 0, 0, 2}};

void PrintTo(Moment moment, std::ostream* out) { *out << MomentName(moment); }

class LockerRenewalFaultTest : public LockerFixture, public ::testing::WithParamInterface<Moment> {
protected:
    // A verify, encrypt and upload job of its own package queued in a fresh engine and run, the fault armed for
    // `count` token requests at the test's moment.
    void RunWithFault(const TokenFault& fault, int count)
    {
        const Moment moment = GetParam();
        standIn.ClearFaults();
        progress.Clear();
        _locker = MakeLocker();
        _job = MakeJob(Package(fault.label), 0x15, temp / (std::string("out/") + fault.label));
        _locker->AddJob(_job);
        const auto arm = [this, fault, count](bool expireAccessTokens) {
            _armedAt = standIn.ReceivedRequests("POST", TOKEN_PATH).size();
            // The store's next request is refused as expired, so that the upload renews the token there.
            if (expireAccessTokens)
                standIn.ExpireAccessTokens();
            StandIn::FaultOptions options;
            options.service = "account";
            options.pathPrefix = TOKEN_PATH;
            options.status = fault.status;
            standIn.Fault(fault.name, count, options);
        };
        if (moment == Moment::QueueStart) {
            arm(false);
        } else {
            const Locker::JobStatus after = moment == Moment::AfterVerified    ? Locker::Verified
                                            : moment == Moment::AfterEncrypted ? Locker::Encrypted
                                                                               : Locker::UploadStarted;
            auto armed = std::make_shared<std::atomic<bool>>(false);
            progress.SetAction([after, arm, armed, moment](const Report& report) {
                if (report.status == after && !armed->exchange(true))
                    arm(moment == Moment::DuringUpload);
            });
        }
        RunQueue(*_locker);
        progress.SetAction(nullptr);
    }

    // The statuses the token requests were answered with since the fault was armed (0: no reply).
    std::vector<int> TokenAnswers()
    {
        std::vector<int> statuses;
        const auto requests = standIn.ReceivedRequests("POST", TOKEN_PATH);
        for (std::size_t i = _armedAt; i < requests.size(); ++i)
            statuses.push_back(requests[i].status);
        return statuses;
    }

    // The texts of the reports of that status about the job (nil: the run).
    std::vector<std::string> Texts(const Uuid& jobId, Locker::JobStatus status)
    {
        std::vector<std::string> texts;
        for (const auto& report : ReportsOf(jobId))
            if (report.status == status)
                texts.push_back(report.text);
        return texts;
    }

    std::unique_ptr<Locker> _locker;
    Locker::Job _job;
    std::size_t _armedAt = 0;
};

} // namespace

// One fault that passes is asked again: the run goes on and the job completes.
TEST_P(LockerRenewalFaultTest, PassingFaultLeavesTheJobToComplete)
{
    for (const TokenFault& fault : FAULTS) {
        SCOPED_TRACE(fault.label);
        RunWithFault(fault, fault.requests);
        EXPECT_TRUE(Texts(Uuid::NIL, Locker::ServiceError).empty());
        EXPECT_EQ(Texts(Uuid::NIL, Locker::QueueFinished).size(), 1u);
        EXPECT_TRUE(Texts(_job.id, Locker::Failed).empty()) << Texts(_job.id, Locker::Failed).front();
        EXPECT_EQ(_locker->GetJobs().front().flags, 0x2Au);
        // The fault's answers, then the service's own.
        std::vector<int> expected(static_cast<std::size_t>(fault.requests), fault.answer);
        expected.push_back(200);
        std::vector<int> answers = TokenAnswers();
        answers.resize(expected.size(), -1);
        EXPECT_EQ(answers, expected);
    }
}

// A fault that lasts ends what needed the renewal, after four attempts, with words that name the account
// service: at the start the run stops and leaves the job as it was, later the job fails naming the call.
TEST_P(LockerRenewalFaultTest, LastingFaultStopsTheRunOrFailsTheJobNamingTheAccountService)
{
    for (const TokenFault& fault : FAULTS) {
        SCOPED_TRACE(fault.label);
        RunWithFault(fault, 100);
        // Four attempts; a dropped kept connection is sent once more by the HTTP library.
        const std::vector<int> answers = TokenAnswers();
        EXPECT_GE(answers.size(), 4u);
        EXPECT_LE(answers.size(), static_cast<std::size_t>(3 + fault.requests));
        EXPECT_EQ(answers, std::vector<int>(answers.size(), fault.answer));
        if (GetParam() == Moment::QueueStart) {
            EXPECT_EQ(Texts(Uuid::NIL, Locker::ServiceError),
                      std::vector<std::string>({"Unable to connect with Orvane Account"}));
            EXPECT_EQ(_locker->GetJobs().front().flags, 0x15u);
            continue;
        }
        const std::vector<std::string> failures = Texts(_job.id, Locker::Failed);
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_NE(failures[0].find("Orvane Account service did not renew the sign-in: POST /oauth/token"),
                  std::string::npos)
            << failures[0];
        EXPECT_EQ(_locker->GetJobs().front().flags, 0x80u);
    }
}

INSTANTIATE_TEST_SUITE_P(Moments, LockerRenewalFaultTest,
                         ::testing::Values(Moment::QueueStart, Moment::AfterVerified, Moment::AfterEncrypted,
                                           Moment::DuringUpload),
                         [](const ::testing::TestParamInfo<Moment>& info) { return MomentName(info.param); });
