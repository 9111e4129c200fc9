#pragma once

#include <log4cplus/appender.h>

#include <mutex>
#include <string>
#include <vector>

namespace Orvane::Test {

// Collects the records of one log4cplus logger (and its children) while the object lives.
class LogCapture {
public:
    struct Record {
        int level;
        std::string logger;
        std::string message;
    };

    explicit LogCapture(const std::string& loggerName = std::string());
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<Record> Records() const;
    // Messages of records at exactly that level.
    std::vector<std::string> Messages(int level) const;
    void Clear();

private:
    class Sink;
    std::string _loggerName;
    log4cplus::SharedAppenderPtr _appender;
    Sink* _sink;
    int _previousLevel;
};

} // namespace Orvane::Test
