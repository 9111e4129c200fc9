#pragma once

#include <string>

namespace Orvane::Test {

// Sends one header and, when the server answers "ok", the data over UDT to 127.0.0.1:port, waits until UDT
// has delivered everything and closes. Returns the server's reply (empty when it sent none).
std::string UdtSendAsset(int port, const std::string& header, const std::string& data);

} // namespace Orvane::Test
