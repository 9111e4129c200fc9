#pragma once

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane::StandIn {

// Every request the services answered, for the log and for the tests.
class RequestLog {
public:
    struct Entry {
        std::string service;        // "account", "api", "store", "chunks", "udt"
        std::string method;
        std::string path;           // without the query: queries may carry tokens
        int status = 0;
        std::string authorization;  // the header as received; kept in memory only, never written to the log
        std::string contentType;
        std::string query;          // as received; in memory only, like the authorization
        // When the request was taken up (made with the entry), so that tests can check the gaps between requests.
        std::chrono::steady_clock::time_point received = std::chrono::steady_clock::now();
    };

    // Log lines go to stderr and to the given file.
    explicit RequestLog(const std::string& logFilePath);

    void Add(const Entry& entry);
    void Note(const std::string& text);
    std::vector<Entry> Entries() const;
    std::string ToJson() const;

private:
    void _Write(const std::string& line);

    mutable std::mutex _mutex;
    const std::chrono::steady_clock::time_point _started = std::chrono::steady_clock::now();
    std::ofstream _file;
    std::vector<Entry> _entries;
};

} // namespace Orvane::StandIn
