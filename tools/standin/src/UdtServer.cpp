/*
 * Serves UDT uploads on loopback. An accept thread polls a non-blocking listener and hands each
 * connection to _Serve on its own thread. _Serve reads a JSON header, applies any armed fault for
 * the path, opens the stream in StoreUploads and replies with one short JSON message. It then
 * writes every received byte at the growing offset. All loops watch _stopping, which Stop sets
 * before joining the accept thread and closing the listener. A connection that ends before its
 * header is read gets no RequestLog entry.
 */
#include "UdtServer.h"

#include "JsonText.h"

#include <udt/udt.h>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <arpa/inet.h>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Orvane::StandIn {

namespace {

// The header loop stops reading once this many bytes have arrived, complete or not.
constexpr int MAX_HEADER_BYTES = 4096;
// Receive timeout, so a blocked receive returns at least this often and a stop is seen within
// about this long.
constexpr int RECEIVE_TIMEOUT_MS = 200;
constexpr int UDT_ERROR_TIMEOUT = 6003;
constexpr int UDT_ERROR_ASYNC_RECEIVE = 6002;

// The header is complete once its braces balance.
bool _IsCompleteObject(const std::string& text) {
    // Counts braces outside strings, skipping the character after a backslash. It is true when the
    // first object closes, so {"a":"}"} is complete only at its last brace.
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

UdtServer::UdtServer(StoreUploads& uploads, FaultSwitches& faults, RequestLog& log)
    : _uploads(uploads), _faults(faults), _log(log) {
    // UDT::startup must come before any UDT socket. If opening the listener throws, cleanup keeps
    // startup and cleanup paired.
    UDT::startup();
    try {
        _OpenListener(0);
    } catch (...) {
        UDT::cleanup();
        throw;
    }
}

void UdtServer::_OpenListener(int port) {
    int listener = UDT::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (UDT::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == UDT::ERROR ||
        UDT::listen(listener, 16) == UDT::ERROR) {
        std::string message = UDT::getlasterror().getErrorMessage();
        UDT::close(listener);
        throw std::runtime_error("UDT server: " + message);
    }
    int length = sizeof address;
    UDT::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    // Accept without blocking, so that the loop can notice a stop.
    bool blocking = false;
    UDT::setsockopt(listener, 0, UDT_RCVSYN, &blocking, sizeof blocking);
    _listener = listener;
    _port = ntohs(address.sin_port);
}

UdtServer::~UdtServer() {
    Stop();
    UDT::cleanup();
}

void UdtServer::Start() { _acceptThread = std::thread([this] { _AcceptLoop(); }); }

void UdtServer::Stop() {
    // exchange makes a second Stop, such as the one from the destructor, return at once.
    if (_stopping.exchange(true)) {
        return;
    }
    if (_acceptThread.joinable()) {
        // Joining first means no new connection can start while the others are being stopped.
        _acceptThread.join();
    }
    // The per-socket callback does nothing: each _Serve sees _stopping itself within one receive
    // timeout and closes its own socket.
    _connections.StopAll([](const UDTSOCKET&) {});
    std::lock_guard<std::mutex> lock(_listenerMutex);
    if (_listener >= 0) {
        UDT::close(_listener);
        _listener = -1;
    }
}

void UdtServer::_AcceptLoop() {
    while (!_stopping) {
        sockaddr_in peer{};
        int length = sizeof peer;
        UDTSOCKET socket = UDT::INVALID_SOCK;
        {
            std::lock_guard<std::mutex> lock(_listenerMutex);
            if (_listener >= 0) {
                socket = UDT::accept(_listener, reinterpret_cast<sockaddr*>(&peer), &length);
            }
        }
        // A non-blocking accept yields an invalid socket when nothing is pending; the 10 ms sleep
        // keeps the loop from spinning.
        if (socket == UDT::INVALID_SOCK) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // When the connection threads refuse a new connection, its socket is closed and accepting
        // ends for good.
        if (!_connections.Start(socket, [this, socket] { _Serve(socket); })) {
            UDT::close(socket);
            return;
        }
    }
}

void UdtServer::_Reply(int socket, const std::string& json) {
    // One send of at most 256 bytes: the client reads the reply with one receive of that size.
    std::string reply = json.substr(0, 256);
    UDT::send(socket, reply.data(), static_cast<int>(reply.size()), 0);
}

void UdtServer::_Serve(int socket) {
    bool blocking = true;
    UDT::setsockopt(socket, 0, UDT_RCVSYN, &blocking, sizeof blocking);
    int timeout = RECEIVE_TIMEOUT_MS;
    UDT::setsockopt(socket, 0, UDT_RCVTIMEO, &timeout, sizeof timeout);

    RequestLog::Entry entry;
    entry.service = "udt";
    entry.method = "UDT";
    entry.path = "/udt";
    std::vector<char> buffer(64 * 1024);
    auto receive = [&](char* into, int size) -> int {
        // >0 bytes, 0 when the peer has gone, -1 when stopping.
        while (!_stopping) {
            int received = UDT::recv(socket, into, size, 0);
            if (received > 0) {
                return received;
            }
            int code = UDT::getlasterror().getErrorCode();
            // A timeout or the async-receive error retries and rechecks the stop flag. Any other
            // error counts as the peer having gone.
            if (received == UDT::ERROR && (code == UDT_ERROR_TIMEOUT || code == UDT_ERROR_ASYNC_RECEIVE)) {
                continue;
            }
            return 0;
        }
        return -1;
    };

    std::string header;
    // Reads 512-byte pieces until the braces balance. A peer gone or a stop closes the socket
    // without a log entry.
    while (!_IsCompleteObject(header) && header.size() < MAX_HEADER_BYTES) {
        int received = receive(buffer.data(), 512);
        if (received <= 0) {
            UDT::close(socket);
            return;
        }
        header.append(buffer.data(), received);
    }
    std::string uploadId, assetId;
    std::uint64_t offset = 0;
    try {
        boost::property_tree::ptree tree;
        // Everything after the last closing brace is dropped, so the client must wait for the
        // reply before sending data.
        std::istringstream stream(header.substr(0, header.rfind('}') + 1));
        boost::property_tree::read_json(stream, tree);
        uploadId = tree.get<std::string>("uploadId");
        assetId = tree.get<std::string>("assetId");
        // property_tree keeps values as text, so offset 5 and "5" both parse, and version 1 or "1"
        // both pass. A missing key throws, which is caught below as an invalid header with status
        // 400.
        offset = std::stoull(tree.get<std::string>("offset"));
        if (tree.get<std::string>("version") != "1") {
            throw std::invalid_argument("version");
        }
    } catch (const std::exception&) {
        _Reply(socket, "{\"status\": \"error\", \"message\": \"Invalid header\"}");
        entry.status = 400;
        _log.Add(entry);
        UDT::close(socket);
        return;
    }
    entry.path = "/udt/" + uploadId + "/" + assetId;
    // Take returns an armed fault for this path. A delay only pauses, in 20 ms steps that watch
    // the stop flag, and then serving goes on. Any other name ends the connection, with no reply
    // for a name other than the two below.
    if (auto fault = _faults.Take("udt", entry.path)) {
        if (fault->name == "delay") {
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(fault->delayMs);
            while (!_stopping && std::chrono::steady_clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        } else {
            if (fault->name == "server_error") {
                _Reply(socket, "{\"status\": \"error\", \"message\": " + JsonQuote(fault->message) + "}");
                entry.status = fault->status;
            } else if (fault->name == "bad_reply") {
                _Reply(socket, BAD_REPLY_PAGE);
                entry.status = 502;
            }
            _log.Add(entry);
            UDT::close(socket);
            return;
        }
    }
    try {
        _uploads.BeginStream(uploadId, assetId, offset);
    } catch (const StoreError& error) {
        _Reply(socket, "{\"status\": \"error\", \"message\": " + JsonQuote(error.what()) + "}");
        entry.status = error.status;
        _log.Add(entry);
        UDT::close(socket);
        return;
    }
    _Reply(socket, "{\"status\": \"ok\"}");
    entry.status = 200;
    // start keeps the first offset so the note below can report offset minus start as the bytes
    // received.
    std::uint64_t start = offset;
    for (;;) {
        int received = receive(buffer.data(), static_cast<int>(buffer.size()));
        if (received <= 0) {
            break;
        }
        try {
            // Each piece is written at the current offset. The first StoreError ends the stream,
            // and its status replaces 200 in the log entry.
            _uploads.WriteStream(uploadId, assetId, offset, buffer.data(), static_cast<size_t>(received));
        } catch (const StoreError& error) {
            _log.Note("udt " + uploadId + "/" + assetId + ": " + error.what());
            entry.status = error.status;
            break;
        }
        offset += static_cast<std::uint64_t>(received);
    }
    _log.Add(entry);
    _log.Note("udt received " + std::to_string(offset - start) + " bytes from offset " + std::to_string(start));
    UDT::close(socket);
}

} // namespace Orvane::StandIn
