/*
 * Captures log4cplus records in memory for tests. A LogCapture hooks a private Sink appender onto
 * one named logger, or onto the root logger when the name is empty, and lowers that logger's level
 * to TRACE so every record reaches the sink. The destructor removes the appender and restores the
 * level the logger had before. Records and Clear go to the sink, whose mutex lets the logger
 * append from any thread while a test reads.
 */
#include "LogCapture.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace Orvane::Test {

// Appender that keeps level, logger name and message of each event it is given, in arrival order,
// under its own mutex.
class LogCapture::Sink : public log4cplus::Appender {
public:
    // log4cplus appenders call destructorImpl from their own destructor so the appender is closed
    // while the derived object still exists.
    ~Sink() override { destructorImpl(); }
    void close() override {}

    std::vector<Record> Records() const
    {
        std::lock_guard<std::mutex> lock(_recordsMutex);
        return _records;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(_recordsMutex);
        _records.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(_recordsMutex);
        _records.push_back({event.getLogLevel(), event.getLoggerName(), event.getMessage()});
    }

private:
    mutable std::mutex _recordsMutex;
    std::vector<Record> _records;
};

// _appender takes the sink in a shared pointer; _sink stays a plain pointer into the same object
// and is valid while _appender holds it.
LogCapture::LogCapture(const std::string& loggerName) : _loggerName(loggerName), _sink(new Sink())
{
    _appender = log4cplus::SharedAppenderPtr(_sink);
    log4cplus::Logger logger =
        _loggerName.empty() ? log4cplus::Logger::getRoot() : log4cplus::Logger::getInstance(_loggerName);
    _previousLevel = logger.getLogLevel();
    // With TRACE every record of this logger reaches the sink; the old level is kept so the
    // destructor can put it back.
    logger.setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    logger.addAppender(_appender);
}

LogCapture::~LogCapture()
{
    log4cplus::Logger logger =
        _loggerName.empty() ? log4cplus::Logger::getRoot() : log4cplus::Logger::getInstance(_loggerName);
    logger.removeAppender(_appender);
    logger.setLogLevel(_previousLevel);
}

std::vector<LogCapture::Record> LogCapture::Records() const
{
    return _sink->Records();
}

// Compares levels exactly, so asking for a level does not also return records of higher levels.
std::vector<std::string> LogCapture::Messages(int level) const
{
    std::vector<std::string> messages;
    for (const Record& record : Records())
        if (record.level == level)
            messages.push_back(record.message);
    return messages;
}

void LogCapture::Clear()
{
    _sink->Clear();
}

} // namespace Orvane::Test
