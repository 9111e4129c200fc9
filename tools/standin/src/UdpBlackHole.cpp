/*
 * Opens a loopback UDP socket that is never read, so datagrams sent to it get no answer. Port
 * reports the port the system chose.
 */
#include "UdpBlackHole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace Orvane::StandIn {

UdpBlackHole::UdpBlackHole() {
    _socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port stays zero from value-initialisation, so bind picks a free port and getsockname
    // reads it back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (_socket < 0 || ::bind(_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (_socket >= 0) ::close(_socket);
        throw std::runtime_error("Cannot open a UDP port");
    }
    _port = ntohs(address.sin_port);
}

UdpBlackHole::~UdpBlackHole() { ::close(_socket); }

} // namespace Orvane::StandIn
