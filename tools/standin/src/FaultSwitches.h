#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// Faults that the tests arm through the control channel; each fires for a number of matching requests.
//   "unauthorized": 401 {"message": "Unauthorized"} (by default only where a token is checked)
//   "delay": the reply is held back delayMs (default 35000) before the request is answered normally
//   "server_error": status (default 503) with a JSON "message"
//   "drop": the connection is closed without a reply
//   "bad_reply": an answer that is not JSON (HTTP: an HTML page with the status, default 200; UDT: such a page
//   as the reply)
// The page a "bad_reply" fault answers with.
inline constexpr const char* BAD_REPLY_PAGE = "<html><body><h1>502 Bad Gateway</h1></body></html>";

class FaultSwitches {
public:
    struct Fault {
        std::string name;
        int remaining = 1;
        std::string service;     // empty: any service
        std::string pathPrefix;  // empty: any path
        int status = 503;        // server_error; bad_reply: 200 unless named
        std::string message = "Service temporarily unavailable";
        int delayMs = 35000;
    };

    static bool IsKnown(const std::string& name);

    void Add(const Fault& fault);
    void Clear();
    // Takes one firing of the first armed fault that matches the request, if any.
    std::optional<Fault> Take(const std::string& service, const std::string& path);

private:
    std::mutex _mutex;
    std::vector<Fault> _faults;
};

} // namespace Orvane::StandIn
