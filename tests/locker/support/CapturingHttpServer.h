#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Orvane::Test {

// A plain-HTTP loopback server that records each raw request and answers every one with the same
// canned reply. For checking what the client puts on the wire.
class CapturingHttpServer {
public:
    explicit CapturingHttpServer(std::string reply);
    ~CapturingHttpServer();
    CapturingHttpServer(const CapturingHttpServer&) = delete;
    CapturingHttpServer& operator=(const CapturingHttpServer&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(_port); }
    std::vector<std::string> Requests() const;

private:
    void _Serve();

    std::string _reply;
    int _listener = -1;
    int _port = 0;
    std::thread _thread;
    mutable std::mutex _mutex;
    std::vector<std::string> _requests;
};

} // namespace Orvane::Test
