#pragma once

#include <StandIn.h>

#include <LibLocker/DralikClient.h>

#include <memory>
#include <string>

namespace Orvane::Test {

// Points the service clients at the stand-in and signs a user in through the browser flow.
// Returns the refresh token the client then holds.
std::string SignIn(StandIn& standIn, LibLocker::DralikClient& client);

// A new client for the stand-in (its environment exported first), signed in.
std::unique_ptr<LibLocker::DralikClient> MakeSignedInClient(StandIn& standIn, long requestTimeoutMs = 30000);

} // namespace Orvane::Test
