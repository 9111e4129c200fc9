#include "LogRecorder.h"

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

namespace Orvane::Test {

class LogRecorder::Appender : public log4cplus::Appender {
public:
    explicit Appender(std::shared_ptr<Shared> shared)
        : _shared(std::move(shared))
    {
        setName(LOG4CPLUS_TEXT("test-recorder"));
    }
    ~Appender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        const std::lock_guard<std::mutex> lock(_shared->mutex);
        _shared->records.push_back(Record{event.getMessage(), event.getLogLevel(), std::this_thread::get_id()});
    }

private:
    std::shared_ptr<Shared> _shared;
};

LogRecorder::LogRecorder()
    : _shared(std::make_shared<Shared>())
    , _appender(new Appender(_shared))
    , _guiThread(std::this_thread::get_id())
{
    log4cplus::Logger::getRoot().addAppender(_appender);
}

LogRecorder::~LogRecorder()
{
    log4cplus::Logger::getRoot().removeAppender(_appender);
}

std::vector<LogRecorder::Record> LogRecorder::Find(const std::string& prefix) const
{
    std::vector<Record> found;
    for (const Record& record : All())
        if (record.message.rfind(prefix, 0) == 0)
            found.push_back(record);
    return found;
}

std::vector<LogRecorder::Record> LogRecorder::All() const
{
    const std::lock_guard<std::mutex> lock(_shared->mutex);
    return _shared->records;
}

} // namespace Orvane::Test
