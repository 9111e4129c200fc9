/*
 * Runs a loopback HTTP server on a port the kernel picks, with one background thread that takes
 * connections one at a time. For each it reads until the head and the body its Content-Length
 * announces are in, stores the raw text under the mutex, sends the fixed reply and closes.
 * Requests() returns a copy of what was stored so far. The destructor shuts the listener down so
 * that accept fails and the thread ends.
 */
#include "CapturingHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <strings.h>

namespace Orvane::Test {

namespace {

// Skips the request line and checks each header line after a CRLF for a case-insensitive
// Content-Length, then parses its decimal value; 0 when there is none.
std::size_t _ContentLength(const std::string& head)
{
    std::size_t position = 0;
    while ((position = head.find("\r\n", position)) != std::string::npos) {
        position += 2;
        if (strncasecmp(head.c_str() + position, "Content-Length:", 15) == 0)
            return std::strtoul(head.c_str() + position + 15, nullptr, 10);
    }
    return 0;
}

} // namespace

CapturingHttpServer::CapturingHttpServer(std::string reply) : _reply(std::move(reply))
{
    _listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0 so the kernel picks a free one, which getsockname reads back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (_listener < 0 || bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(_listener, 8) != 0)
        throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof(address);
    getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    _thread = std::thread([this] { _Serve(); });
}

CapturingHttpServer::~CapturingHttpServer()
{
    // Shutting the listener down unblocks the pending accept in _Serve, so join can return.
    shutdown(_listener, SHUT_RDWR);
    close(_listener);
    _thread.join();
}

std::vector<std::string> CapturingHttpServer::Requests() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _requests;
}

void CapturingHttpServer::_Serve()
{
    for (;;) {
        const int connection = accept(_listener, nullptr, nullptr);
        if (connection < 0)
            return;
        std::string request;
        char buffer[4096];
        std::size_t headEnd = std::string::npos;
        // Stops when the peer closes, on an error, or when head and body are complete; a head
        // ending at offset 100 with Content-Length 20 needs 124 bytes.
        for (;;) {
            const ssize_t received = recv(connection, buffer, sizeof(buffer), 0);
            if (received <= 0)
                break;
            request.append(buffer, static_cast<std::size_t>(received));
            if (headEnd == std::string::npos)
                headEnd = request.find("\r\n\r\n");
            if (headEnd != std::string::npos &&
                request.size() >= headEnd + 4 + _ContentLength(request.substr(0, headEnd + 2)))
                break;
        }
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _requests.push_back(request);
        }
        // With MSG_NOSIGNAL, a client that has already gone makes send fail instead of raising
        // SIGPIPE.
        send(connection, _reply.data(), _reply.size(), MSG_NOSIGNAL);
        close(connection);
    }
}

} // namespace Orvane::Test
