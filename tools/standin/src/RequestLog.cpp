/*
 * Keeps every answered request in memory and writes a one-line summary of each request, plus
 * free-form notes, to stderr and to a log file opened for appending. Add and Note take the same
 * mutex around their writes, so lines from concurrent requests never interleave. ToJson works on a
 * copy of the entries taken under that lock.
 */
#include "RequestLog.h"

#include "JsonText.h"

#include <iostream>

namespace Orvane::StandIn {

RequestLog::RequestLog(const std::string& logFilePath) : _file(logFilePath, std::ios::app) {}

void RequestLog::Add(const Entry& entry) {
    std::lock_guard<std::mutex> lock(_mutex);
    _entries.push_back(entry);
    // The summary carries service, method, path and status only; authorization and query stay in
    // memory.
    _Write(entry.service + " " + entry.method + " " + entry.path + " " + std::to_string(entry.status));
}

void RequestLog::Note(const std::string& text) {
    std::lock_guard<std::mutex> lock(_mutex);
    _Write(text);
}

void RequestLog::_Write(const std::string& line) {
    std::cerr << "orvane-standin: " << line << std::endl;
    // If the file could not be opened, lines still reach stderr.
    if (_file) {
        _file << line << std::endl;
    }
}

std::vector<RequestLog::Entry> RequestLog::Entries() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _entries;
}

std::string RequestLog::ToJson() const {
    std::vector<std::string> items;
    for (const auto& entry : Entries()) {
        // Milliseconds since this log was constructed; an entry made 1.5 s after start gives 1500.
        const auto receivedMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(entry.received - _started).count();
        items.push_back("{\"service\": " + JsonQuote(entry.service) + ", \"method\": " + JsonQuote(entry.method) +
                        ", \"path\": " + JsonQuote(entry.path) + ", \"status\": " + std::to_string(entry.status) +
                        ", \"authorization\": " + JsonQuote(entry.authorization) +
                        ", \"contentType\": " + JsonQuote(entry.contentType) +
                        ", \"query\": " + JsonQuote(entry.query) +
                        ", \"receivedMs\": " + std::to_string(receivedMs) + "}");
    }
    return JsonArray(items);
}

} // namespace Orvane::StandIn
