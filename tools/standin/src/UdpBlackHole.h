#pragma once

namespace Orvane::StandIn {

// A UDP port on 127.0.0.1 that takes every datagram and answers none, as a firewall that drops UDP would.
class UdpBlackHole {
public:
    UdpBlackHole();   // throws std::runtime_error
    ~UdpBlackHole();
    UdpBlackHole(const UdpBlackHole&) = delete;
    UdpBlackHole& operator=(const UdpBlackHole&) = delete;

    int Port() const { return _port; }

private:
    int _socket = -1;
    int _port = 0;
};

} // namespace Orvane::StandIn
