#include "SignedInClient.h"

#include <stdexcept>

namespace Orvane::Test {

std::string SignIn(StandIn& standIn, LibLocker::DralikClient& client)
{
    client.GetLoginUrl();
    standIn.ApproveSignIn();
    if (!client.IsAuthenticated())
        throw std::runtime_error("the approved sign-in still reads as pending");
    return client.GetToken();
}

std::unique_ptr<LibLocker::DralikClient> MakeSignedInClient(StandIn& standIn, long requestTimeoutMs)
{
    standIn.ExportEnvironment();
    auto client = std::make_unique<LibLocker::DralikClient>("", requestTimeoutMs);
    SignIn(standIn, *client);
    return client;
}

} // namespace Orvane::Test
