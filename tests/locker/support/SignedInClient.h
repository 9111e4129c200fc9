#pragma once

#include <StandIn.h>

#include <LibLocker/DralikClient.h>

#include <memory>
#include <string>

namespace Orvane::Test {

// A request time-out short enough to provoke in a test, yet long enough that a loaded machine running
// sanitized tests in parallel never reaches it on a normal exchange; a stalled reply outlasts it well.
constexpr long SHORT_TIMEOUT_MS = 4000;
constexpr long STALL_MS = 9000;

// Points the service clients at the stand-in and signs a user in through the browser flow.
// Returns the refresh token the client then holds.
std::string SignIn(StandIn& standIn, LibLocker::DralikClient& client);

// A new client for the stand-in (its environment exported first), signed in.
std::unique_ptr<LibLocker::DralikClient> MakeSignedInClient(StandIn& standIn, long requestTimeoutMs = 30000);

} // namespace Orvane::Test
