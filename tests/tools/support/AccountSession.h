#pragma once

#include "StandIn.h"

#include <string>

namespace Orvane::Test {

// Signs in at the stand-in with curl as the desktop client would and returns an "Authorization" value.
std::string SignInForAuthorization(StandIn& standIn);

} // namespace Orvane::Test
