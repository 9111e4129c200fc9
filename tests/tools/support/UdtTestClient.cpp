/*
 * Sends a test asset to a local server over UDT in one blocking exchange. It connects, sends the
 * header and reads one reply, and it streams the data only when that reply holds "ok". After
 * streaming it waits for UDT's send buffer to drain. Each exit, normal or through the failure
 * path, closes the socket and calls UDT::cleanup, matching the startup at the top.
 */
#include "UdtTestClient.h"

#include <udt/udt.h>

#include <arpa/inet.h>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace Orvane::Test {

std::string UdtSendAsset(int port, const std::string& header, const std::string& data) {
    UDT::startup();
    UDTSOCKET socket = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The error text is read before close and cleanup, so it describes the call that failed. The
    // throw then leaves the function.
    auto fail = [&](const std::string& what) {
        std::string message = what + ": " + UDT::getlasterror().getErrorMessage();
        UDT::close(socket);
        UDT::cleanup();
        throw std::runtime_error(message);
    };
    if (UDT::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == UDT::ERROR) {
        fail("connect");
    }
    if (UDT::send(socket, header.data(), static_cast<int>(header.size()), 0) == UDT::ERROR) {
        fail("send header");
    }
    // A single recv of at most 256 bytes is all the reply this reads. Nothing more from the server
    // is taken.
    char reply[256] = {};
    int received = UDT::recv(socket, reply, sizeof reply, 0);
    std::string text = received > 0 ? std::string(reply, received) : std::string();
    // Any reply containing "ok" in quotes starts the data. Any other reply, or none, returns at
    // once without sending data.
    if (text.find("\"ok\"") != std::string::npos) {
        size_t sent = 0;
        while (sent < data.size()) {
            // Chunks are capped at 65536 bytes. UDT may accept fewer bytes than offered, so the
            // loop advances by what send returned.
            int n = UDT::send(socket, data.data() + sent, static_cast<int>(std::min<size_t>(data.size() - sent, 65536)), 0);
            if (n == UDT::ERROR) {
                fail("send data");
            }
            sent += static_cast<size_t>(n);
        }
        // Delivered once the send buffer is empty.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            int pending = 0;
            int length = sizeof pending;
            // UDT_SNDDATA gives the bytes still waiting in the send buffer. The loop polls it
            // every millisecond and gives up after 20 s without failing.
            if (UDT::getsockopt(socket, 0, UDT_SNDDATA, &pending, &length) == UDT::ERROR) {
                fail("flush");
            }
            if (pending == 0 || std::chrono::steady_clock::now() > deadline) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    UDT::close(socket);
    UDT::cleanup();
    // The text is empty when recv returned 0 or an error.
    return text;
}

} // namespace Orvane::Test
