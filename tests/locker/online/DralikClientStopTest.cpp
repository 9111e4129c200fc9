// A client made from another with a stop condition: once the condition holds, its call ends wherever it waits (a
// request the account service holds, the pause before a renewal asks again, the turn of another caller's call),
// sends nothing more and throws CallStoppedException; the calls of the client it was made from go on.
#include "support/SignedInClient.h"

#include <LibLocker/DralikClient.h>

#include <StandIn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using Orvane::LibLocker::CallStoppedException;
using Orvane::LibLocker::DralikClient;
using Orvane::Test::StandIn;
using Clock = std::chrono::steady_clock;

namespace {

const char* const TOKEN_PATH = "/oauth/token";
// Generous for a loaded machine, and well below the client's 30 s request time-out.
constexpr auto PROMPT = std::chrono::seconds(10);

enum class Wait { RequestInFlight, PauseBeforeAskingAgain, TurnOfAnotherCall };

const char* WaitName(Wait wait)
{
    switch (wait) {
    case Wait::RequestInFlight:
        return "RequestInFlight";
    case Wait::PauseBeforeAskingAgain:
        return "PauseBeforeAskingAgain";
    case Wait::TurnOfAnotherCall:
        return "TurnOfAnotherCall";
    }
    return "?";
}

class DralikClientStopTest : public ::testing::Test {
protected:
    void SetUp() override { _standIn.ExportEnvironment(); }

    void FaultTheTokenRequests(const char* name, int count, int delayMs = 0)
    {
        StandIn::FaultOptions options;
        options.service = "account";
        options.pathPrefix = TOKEN_PATH;
        options.delayMs = delayMs;
        _standIn.Fault(name, count, options);
    }

    std::size_t HeldTokenRequests()
    {
        const auto held = _standIn.HeldRequests();
        return static_cast<std::size_t>(std::count_if(held.begin(), held.end(), [](const StandIn::RequestRecord& r) {
            return r.method == "POST" && r.path == TOKEN_PATH;
        }));
    }

    // Token requests answered, and held.
    std::size_t TokenRequests() { return _standIn.ReceivedRequests("POST", TOKEN_PATH).size() + HeldTokenRequests(); }

    static bool Eventually(const std::function<bool()>& condition)
    {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!condition() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    }

    StandIn _standIn;
};

} // namespace

TEST_F(DralikClientStopTest, StoppedCallEndsWhereverItWaitsAndTheSharedClientGoesOn)
{
    // The request held in flight goes on being held after its case: that case comes last.
    for (const Wait wait : {Wait::PauseBeforeAskingAgain, Wait::TurnOfAnotherCall, Wait::RequestInFlight}) {
        SCOPED_TRACE(WaitName(wait));
        _standIn.ClearFaults();
        auto shared = Orvane::Test::MakeSignedInClient(_standIn);
        shared->SetRenewalRetryPause(std::chrono::minutes(1));
        std::atomic<bool> stop{false};
        DralikClient stoppable(*shared, [&stop] { return stop.load(); });

        // What the stoppable call is to wait for; the shared client's own call, when it makes one.
        const std::size_t before = TokenRequests();
        std::future<std::string> other;
        if (wait == Wait::PauseBeforeAskingAgain) {
            FaultTheTokenRequests("server_error", 100);
        } else if (wait == Wait::RequestInFlight) {
            FaultTheTokenRequests("delay", 1, 60000);
        } else {
            FaultTheTokenRequests("delay", 1, 15000);
            other = std::async(std::launch::async, [&shared] { return shared->GetAuthHeader(); });
            ASSERT_TRUE(Eventually([&] { return HeldTokenRequests() == 1; }));
        }
        auto call = std::async(std::launch::async, [&stoppable] { return stoppable.GetAuthHeader(); });
        if (wait == Wait::RequestInFlight)
            ASSERT_TRUE(Eventually([&] { return HeldTokenRequests() == 1; }));
        if (wait == Wait::PauseBeforeAskingAgain)
            ASSERT_TRUE(Eventually([&] { return TokenRequests() > before; }));

        const std::size_t requests = TokenRequests();
        stop = true;
        ASSERT_EQ(call.wait_for(PROMPT), std::future_status::ready);
        EXPECT_THROW(call.get(), CallStoppedException);
        EXPECT_EQ(TokenRequests(), requests);
        if (wait != Wait::PauseBeforeAskingAgain)
            EXPECT_EQ(HeldTokenRequests(), 1u) << "the call ended before the service answered";

        // The shared client's calls go on, that in progress and later ones; the stopped client stays stopped.
        if (other.valid())
            EXPECT_EQ(other.get().rfind("Bearer ", 0), 0u);
        _standIn.ClearFaults();
        EXPECT_EQ(shared->GetAuthHeader().rfind("Bearer ", 0), 0u);
        EXPECT_THROW(stoppable.GetAuthHeader(), CallStoppedException);
    }
}
